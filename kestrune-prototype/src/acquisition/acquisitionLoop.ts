// The engine of continuous acquisition, apart from React so that its timing
// can be driven by a test clock. One request is in flight at a time; the
// pause counts from the end of an acquisition, so a slow device lowers the
// frame rate instead of piling up requests.

import type {
  AcquisitionParams,
  DeviceParams,
  SpectrumFrame,
} from "../services/deviceService";

export const FAST_PAUSE_MS = 16;
export const SLOW_PAUSE_MS = 250;
export const LONG_EXPOSURE = 1000;
export const FRAME_GATE_MS = 100;
export const FAILURE_THRESHOLD = 3;
export const PREVIEW_POLL_MS = 500;
const MIN_COUNT = 1;
const MAX_COUNT = 1000;

export interface LoopDevice {
  isDualMode(): boolean;
  normalizeIntegrationTimeMs(value: unknown): number;
  applyAcquisitionParams(
    integrationTimeMs: unknown,
    averageCount: number,
    smoothCount: number,
  ): Promise<void>;
  acquireSpectrum(options: { publish: boolean }): Promise<SpectrumFrame>;
  acquireMultiSpectrum(
    list: DeviceParams[],
    options: { publish: boolean },
  ): Promise<SpectrumFrame[]>;
  getWavelengthRange(): { min: number; max: number };
}

export interface LoopInputs extends AcquisitionParams {
  isRunning: boolean;
  devices: DeviceParams[];
  onSpectrum: (frame: SpectrumFrame) => void;
  onSpectra?: (frames: SpectrumFrame[]) => void;
  /**
   * Each failed acquisition with its error, and the first success after one
   * with null: until then every spectrum the shell holds is older than a
   * failure, so none of them is a new measurement.
   */
  onOutcome?: (failure: string | null) => void;
}

export interface LoopOutputs {
  preview: (frame: SpectrumFrame) => void;
  error: (text: string | null) => void;
}

/** Rounded and held to 1..1000; anything that is not a number counts as 1. */
export function normalizeCount(value: unknown): number {
  const n = typeof value === "number" ? value : Number.NaN;
  if (!Number.isFinite(n)) return MIN_COUNT;
  return Math.min(MAX_COUNT, Math.max(MIN_COUNT, Math.round(n)));
}

export function normalizeParams(
  device: Pick<LoopDevice, "normalizeIntegrationTimeMs">,
  params: AcquisitionParams,
): AcquisitionParams {
  return {
    integrationTime: device.normalizeIntegrationTimeMs(params.integrationTime),
    averageCount: normalizeCount(params.averageCount),
    smoothCount: normalizeCount(params.smoothCount),
  };
}

const valuesKey = (p: AcquisitionParams) =>
  `${p.integrationTime}:${p.averageCount}:${p.smoothCount}`;

export function singleKey(params: AcquisitionParams): string {
  return valuesKey(params);
}

export function dualKey(list: DeviceParams[]): string {
  return list.map((p) => `${p.id}:${valuesKey(p)}`).join("|");
}

/** Long exposures (ms x averages, each the largest over the devices) get the slow pause. */
export function pauseFor(list: AcquisitionParams[]): number {
  const e = Math.max(...list.map((p) => p.integrationTime));
  const a = Math.max(...list.map((p) => p.averageCount));
  return e * a >= LONG_EXPOSURE ? SLOW_PAUSE_MS : FAST_PAUSE_MS;
}

/** A flat frame over [min, max] for the chart before the first spectrum. */
export function zeroPlaceholder(min: number, max: number): SpectrumFrame {
  const step = max - min > 1000 ? 2 : 1;
  const wavelengths: number[] = [];
  for (let w = min; w <= max; w += step) wavelengths.push(w);
  return { wavelengths, intensities: wavelengths.map(() => 0) };
}

export function zeroAxis(wavelengths: number[]): SpectrumFrame {
  return {
    wavelengths: wavelengths.slice(),
    intensities: wavelengths.map(() => 0),
  };
}

/** About seventeen samples within 0.01 nm: enough to tell a device's axis from another. */
export function samePreviewAxis(a: number[], b: number[]): boolean {
  if (a.length !== b.length) return false;
  if (a.length === 0) return true;
  const step = Math.max(1, Math.floor(a.length / 16));
  const close = (i: number) => Math.abs(a[i] - b[i]) <= 0.01;
  for (let i = 0; i < a.length; i += step) if (!close(i)) return false;
  return close(a.length - 1);
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

interface FrameWaiter {
  resolve: (frame: SpectrumFrame | null) => void;
  reject: (error: unknown) => void;
}

export class AcquisitionLoop {
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private busy = false;
  private failures = 0;
  private lastFrameAt: number | null = null;
  private key: string | null = null;
  private pause = FAST_PAUSE_MS;
  /** When the last acquisition ended, answered or failed; the pause counts from there. */
  private endedAt: number | null = null;
  private waiting: FrameWaiter[] = [];
  private failing = false;

  constructor(
    private readonly device: LoopDevice,
    private readonly inputs: () => LoopInputs,
    private readonly outputs: LoopOutputs,
    private readonly now: () => number = () => performance.now(),
  ) {}

  private dualList(): DeviceParams[] | null {
    const { devices } = this.inputs();
    if (!this.device.isDualMode() || devices.length < 2) return null;
    return devices.map((d) => ({
      id: d.id,
      ...normalizeParams(this.device, d),
    }));
  }

  private live(generation: number): boolean {
    return this.inputs().isRunning && generation === this.generation;
  }

  async start(): Promise<void> {
    const inputs = this.inputs();
    const single = normalizeParams(this.device, inputs);
    const dual = this.dualList();
    this.pause = pauseFor(dual ?? [single]);
    this.generation += 1;
    const generation = this.generation;
    this.busy = false;
    this.lastFrameAt = null;
    this.endedAt = null;
    this.key = dual ? dualKey(dual) : null;
    if (!dual) {
      try {
        await this.device.applyAcquisitionParams(
          single.integrationTime,
          single.averageCount,
          single.smoothCount,
        );
        this.key = singleKey(single);
      } catch {
        // The first tick applies them again and counts a failure there.
      }
    }
    if (generation !== this.generation) return;
    this.cancelTimer();
    await this.run(generation);
  }

  stop(): void {
    this.generation += 1;
    this.cancelTimer();
    this.failures = 0;
    this.outputs.error(null);
    this.waiting.splice(0).forEach((w) => w.resolve(null));
  }

  /**
   * The first frame of an acquisition that starts after this call, past the
   * frame gate; null when the loop is not running or stops first. A frame
   * already being exposed may predate what the operator just changed (a
   * shutter closed for a dark), so it is never the answer.
   */
  nextFrame(): Promise<SpectrumFrame | null> {
    if (!this.inputs().isRunning) return Promise.resolve(null);
    return new Promise((resolve, reject) =>
      this.waiting.push({ resolve, reject }),
    );
  }

  /** A spectrum arrived from elsewhere: the device answers again. */
  published(): void {
    this.failures = 0;
    this.outputs.error(null);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(generation: number): Promise<void> {
    await this.tick(generation);
    if (!this.live(generation)) return;
    // Drawing the frame it brought is not part of the pause.
    const since = this.endedAt === null ? 0 : this.now() - this.endedAt;
    this.timer = setTimeout(
      () => {
        this.timer = null;
        void this.run(generation);
      },
      Math.max(0, this.pause - since),
    );
  }

  private async tick(generation: number): Promise<void> {
    if (!this.live(generation) || this.busy) return;
    this.busy = true;
    let served: FrameWaiter[] = [];
    try {
      const dual = this.dualList();
      if (dual) {
        const key = dualKey(dual);
        if (key !== this.key) {
          this.key = key;
          this.lastFrameAt = null;
        }
        served = this.waiting.splice(0);
        const frames = await this.device.acquireMultiSpectrum(dual, {
          publish: false,
        });
        this.endedAt = this.now();
        const live = this.live(generation);
        served.forEach((w) => w.resolve(live ? (frames[0] ?? null) : null));
        if (live) {
          this.deliverDual(frames);
          this.succeeded();
        }
      } else {
        const params = normalizeParams(this.device, this.inputs());
        const key = singleKey(params);
        if (key !== this.key) {
          this.lastFrameAt = null;
          await this.device.applyAcquisitionParams(
            params.integrationTime,
            params.averageCount,
            params.smoothCount,
          );
          // Only parameters the device took count as applied; a failed apply is tried again.
          this.key = key;
        }
        served = this.waiting.splice(0);
        const frame = await this.device.acquireSpectrum({ publish: false });
        this.endedAt = this.now();
        const live = this.live(generation);
        served.forEach((w) => w.resolve(live ? frame : null));
        if (live) {
          this.deliverSingle(frame);
          this.succeeded();
        }
      }
    } catch (error) {
      this.endedAt = this.now();
      const live = this.live(generation);
      served.forEach((w) => (live ? w.reject(error) : w.resolve(null)));
      if (live) this.failed(error);
    } finally {
      if (generation === this.generation) this.busy = false;
    }
  }

  private gateOpen(): boolean {
    const t = this.now();
    if (this.lastFrameAt !== null && t - this.lastFrameAt < FRAME_GATE_MS) {
      return false;
    }
    this.lastFrameAt = t;
    return true;
  }

  private deliverSingle(frame: SpectrumFrame): void {
    if (!this.gateOpen()) return;
    this.outputs.preview(frame);
    this.inputs().onSpectrum(frame);
  }

  private deliverDual(frames: SpectrumFrame[]): void {
    if (!this.gateOpen()) return;
    const range = this.device.getWavelengthRange();
    this.outputs.preview(frames[0] ?? zeroPlaceholder(range.min, range.max));
    this.inputs().onSpectra?.(frames);
  }

  private succeeded(): void {
    this.failures = 0;
    this.outputs.error(null);
    if (this.failing) {
      this.failing = false;
      this.inputs().onOutcome?.(null);
    }
  }

  private failed(error: unknown): void {
    this.failures += 1;
    this.failing = true;
    const text = messageOf(error) || "设备无响应";
    this.inputs().onOutcome?.(text);
    if (this.failures >= FAILURE_THRESHOLD) {
      this.outputs.error(`采集故障: ${text}`);
    }
  }
}

/**
 * The preview after a poll of the device: kept while it already lies on the
 * device's axis, else a flat frame on that axis.
 */
export function polledPreview(
  preview: SpectrumFrame,
  axis: number[],
  dualAxes: number[][] | null,
): SpectrumFrame {
  if (dualAxes) {
    let min = Infinity;
    let max = -Infinity;
    for (const list of dualAxes) {
      for (const w of list) {
        if (w < min) min = w;
        if (w > max) max = w;
      }
    }
    if (!Number.isFinite(min) || !Number.isFinite(max) || max <= min) {
      return preview;
    }
    const shown = preview.wavelengths;
    if (shown.length > 1 && shown[0] <= min && shown[shown.length - 1] >= max) {
      return preview;
    }
    return zeroPlaceholder(Math.floor(min), Math.ceil(max));
  }
  if (axis.length === 0 || samePreviewAxis(preview.wavelengths, axis)) {
    return preview;
  }
  return zeroAxis(axis);
}
