// The EQE measurement runs: single steps, sweeps, stop, export and clear,
// over injected instrument, spectrometer and file calls so that a run can be
// followed call by call. Whatever happens inside a run, it ends by setting the
// source to 0 V and switching the output off.

import { formatMetric } from "../../colorimetry/metricFormat";
import {
  computeEqePoint,
  readingProblem,
  sweepLevelCount,
  sweepLevels,
  SWEEP_LEVEL_LIMIT,
} from "../../processing/eqeMath";
import type { SpectrumFrame } from "../../services/deviceService";
import type { LogErrorOptions } from "../../services/logService";
import { joinPath } from "../../utils/paths";
import {
  exportName,
  makeRecord,
  NO_DATA_FOLDER_MESSAGE,
  pointLabel,
  writeEqeCsv,
  writeEqePowerCsv,
  type EqeRecord,
  type PointSpectrum,
} from "./eqeFiles";
import { pointPower, type PowerContext } from "./eqePower";
import {
  AREA_REFUSED,
  MAX_STABLE_TIME_MS,
  type EqeSettings,
} from "./eqeSettings";
import type {
  Addressing,
  SourceMeterCalls,
  SourceMeterResult,
} from "./sourceMeterCalls";

export const SOURCE_CHANNEL = "smua";
export const COMPLIANCE_MA = 20;
export const SOURCE_RANGE = "auto";
export const INSTRUMENT: Addressing = {
  modelId: "keithley2450",
  protocolId: "keithley2450-scpi",
  commType: "usb",
  resource: "USB0::0x05E6::0x2450::04501234::INSTR",
};

export const READY_STATUS = "EQE module ready";
export const STEP_FAILED = "EQE 单步测量失败";
export const SWEEP_FAILED = "EQE 连续测量失败";

/** What a run's end message adds when readings were marked. */
export const markedPoints = (count: number) =>
  `；${count} 个点读数异常，已在表中标出`;

export const sweepTooLong = (count: number) =>
  `扫描被拒绝：需要 ${count} 个电压点，最多允许 ${SWEEP_LEVEL_LIMIT} 个；` +
  `请增大步长或缩小范围。`;

export interface RunDeps {
  source: SourceMeterCalls;
  acquire(): Promise<SpectrumFrame>;
  powerContext(): PowerContext;
  projectPath(): string;
  stopAcquisition(): void;
  writeDataFile(path: string, content: string): Promise<void>;
  logError(options: LogErrorOptions): Promise<void>;
  sleep(ms: number): Promise<void>;
  now(): Date;
  /** Milliseconds of a monotonic clock. */
  clock(): number;
}

export interface RunSnapshot {
  busy: boolean;
  sweeping: boolean;
  outputOn: boolean;
  currentLevel: number;
  nextIndex: number;
  protocolId: string;
  records: EqeRecord[];
  spectra: PointSpectrum[];
  status: string;
  notice: string;
  error: string;
}

class PointFailure extends Error {}

const round12 = (v: number) => Math.round(v * 1e12) / 1e12;

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : String(error);
}

// Runs of every EQE view in this page, one after another: a view left during
// a sweep still finishes its safe off before a new view may drive the source.
let instrumentQueue: Promise<unknown> = Promise.resolve();
function exclusive<T>(body: () => Promise<T>): Promise<T> {
  const run = instrumentQueue.then(body, body);
  instrumentQueue = run.catch(() => undefined);
  return run;
}

export class EqeRunner {
  private s: RunSnapshot = {
    busy: false,
    sweeping: false,
    outputOn: false,
    currentLevel: 0,
    nextIndex: 1,
    protocolId: INSTRUMENT.protocolId,
    records: [],
    spectra: [],
    status: READY_STATUS,
    notice: "",
    error: "",
  };
  private stopRequested = false;
  private disposed = false;
  private outputOnAtRunStart = false;
  /** The program holds the run open: leaving it switches the channel off. */
  private runOpen = false;
  /** Ends a settle wait under way at once. */
  private wakeSettle: (() => void) | null = null;

  constructor(
    private readonly deps: RunDeps,
    private readonly onChange: (snapshot: RunSnapshot) => void = () => {},
  ) {}

  snapshot(): RunSnapshot {
    return { ...this.s };
  }

  private set(patch: Partial<RunSnapshot>) {
    this.s = { ...this.s, ...patch };
    if (!this.disposed) this.onChange(this.snapshot());
  }

  private addressing(): Addressing {
    return { ...INSTRUMENT, protocolId: this.s.protocolId };
  }

  private checked<T>(result: SourceMeterResult<T>): T {
    if (result.kind !== "success") throw new PointFailure(result.message);
    return result.data;
  }

  private async detectProtocol() {
    const answer = await this.deps.source.query({
      ...this.addressing(),
      command: "*LANG?",
    });
    if (answer.kind !== "success") return;
    const reply = String(answer.data?.response ?? "")
      .trim()
      .toUpperCase();
    if (reply.includes("TSP")) this.set({ protocolId: "keithley2450-tsp" });
    else if (reply.includes("SCPI")) {
      this.set({ protocolId: "keithley2450-scpi" });
    }
  }

  private async measurePoint(level: number, settings: EqeSettings) {
    const { source } = this.deps;
    this.set({
      currentLevel: level,
      status: `Setting voltage ${level.toFixed(6)} V`,
    });
    const channel = { ...this.addressing(), channel: SOURCE_CHANNEL };
    this.checked(
      await source.applySource({
        ...channel,
        sourceMode: "voltage",
        sourceLevel: level,
        compliance: COMPLIANCE_MA,
        sourceRange: SOURCE_RANGE,
      }),
    );
    if (!this.outputOnAtRunStart) {
      this.checked(await source.setOutput({ ...channel, enabled: true }));
      this.set({ outputOn: true });
    }
    const woken = new Promise<void>((wake) => (this.wakeSettle = wake));
    await Promise.race([
      this.deps.sleep(
        Math.min(MAX_STABLE_TIME_MS, Math.max(0, settings.stableTimeMs)),
      ),
      woken,
    ]);
    this.wakeSettle = null;
    // A stop in the settle time measures nothing more: the source goes off now.
    if (this.stopRequested) return;
    const reading = this.checked(
      await source.readOnce({
        ...channel,
        sourceMode: "voltage",
        sourceLevel: level,
        measureFunction: "vi",
      }),
    );
    const frame = await this.deps.acquire();
    const { trace, counts } = pointPower(
      frame,
      this.deps.powerContext(),
      this.deps.now(),
    );
    const suspect = readingProblem(
      level,
      Number(reading?.voltage),
      Number(reading?.currentMa),
    );
    const result = computeEqePoint({
      wavelengths: trace.wavelengths,
      powersUwPerNm: trace.values,
      counts,
      voltageV: Number(reading?.voltage),
      currentMa: Number(reading?.currentMa),
      emittingAreaMm2: settings.emittingAreaMm2,
      wavelengthRange: { min: settings.rangeStartNm, max: settings.rangeEndNm },
      peakThresholdCounts: settings.peakThresholdCounts,
    });
    const index = this.s.nextIndex;
    this.set({
      nextIndex: index + 1,
      records: [
        ...this.s.records,
        makeRecord(index, this.deps.now(), result, suspect),
      ],
      spectra: [
        ...this.s.spectra,
        {
          label: pointLabel(level),
          wavelengths: trace.wavelengths,
          powersUwPerNm: trace.values,
        },
      ],
      status: `Point ${index} complete: EQE ${formatMetric(result.eqePercent, 4)}%`,
    });
  }

  private async openRun() {
    this.checked(
      await this.deps.source.markRun({
        ...this.addressing(),
        channel: SOURCE_CHANNEL,
        sourceMode: "voltage",
        running: true,
      }),
    );
    this.runOpen = true;
  }

  private async safeOff() {
    const { source } = this.deps;
    const channel = { ...this.addressing(), channel: SOURCE_CHANNEL };
    await source.applySource({
      ...channel,
      sourceMode: "voltage",
      sourceLevel: 0,
      compliance: COMPLIANCE_MA,
      sourceRange: SOURCE_RANGE,
    });
    const off = await source.setOutput({ ...channel, enabled: false });
    if (off.kind === "success") this.set({ outputOn: false });
    else this.set({ error: off.message });
    // Held open while the output may still be on, so leaving still switches it off.
    if (off.kind === "success" && this.runOpen) {
      this.runOpen = false;
      await source.markRun({
        ...channel,
        sourceMode: "voltage",
        running: false,
      });
    }
  }

  /** Refuses settings no run can use; true when the run may go on. */
  private usable(settings: EqeSettings): boolean {
    if (settings.emittingAreaMm2 > 0) return true;
    this.set({ error: AREA_REFUSED, notice: "" });
    return false;
  }

  private beginRun(patch: Partial<RunSnapshot>) {
    this.stopRequested = false;
    this.outputOnAtRunStart = this.s.outputOn;
    this.set({ busy: true, error: "", notice: "", ...patch });
    this.deps.stopAcquisition();
    return this.deps.clock();
  }

  private elapsed(started: number) {
    return (this.deps.clock() - started).toFixed(2);
  }

  private async fail(error: unknown, message: string) {
    this.set({ error: errorMessage(error) });
    await this.deps.logError({
      projectPath: this.deps.projectPath(),
      category: "eqe",
      message,
      error,
    });
  }

  singleStep(settings: EqeSettings): Promise<void> {
    if (this.s.busy || this.disposed || !this.usable(settings)) {
      return Promise.resolve();
    }
    const started = this.beginRun({});
    return exclusive(async () => {
      try {
        await this.detectProtocol();
        await this.openRun();
        const { startLevel, stopLevel } = settings;
        const current = this.s.currentLevel;
        const level =
          Math.abs(current) < 1e-12 && Math.abs(startLevel) >= 1e-12
            ? startLevel
            : current;
        await this.measurePoint(level, settings);
        const step = Math.abs(settings.stepLevel);
        if (step !== 0) {
          const next =
            startLevel <= stopLevel
              ? Math.min(level + step, stopLevel)
              : Math.max(level - step, stopLevel);
          this.set({ currentLevel: round12(next) });
        }
        const suspect = this.s.records[this.s.records.length - 1]?.suspect;
        this.set({
          status:
            `单步完成，用时 ${this.elapsed(started)} ms` +
            (suspect ? `；读数异常：${suspect}` : ""),
        });
      } catch (error) {
        await this.fail(error, STEP_FAILED);
      } finally {
        await this.safeOff();
        this.set({ busy: false });
      }
    });
  }

  sweep(settings: EqeSettings): Promise<void> {
    if (this.s.busy || this.disposed || !this.usable(settings)) {
      return Promise.resolve();
    }
    const { startLevel, stopLevel, stepLevel } = settings;
    // A cut-short sweep would jump from its last walked level straight to the
    // stop level on the instrument; refuse it before anything is driven.
    const needed = sweepLevelCount(startLevel, stopLevel, stepLevel);
    if (needed > SWEEP_LEVEL_LIMIT) {
      this.set({ error: sweepTooLong(needed), notice: "" });
      return Promise.resolve();
    }
    const levels = sweepLevels(startLevel, stopLevel, stepLevel);
    const started = this.beginRun({
      records: [],
      spectra: [],
      nextIndex: 1,
      sweeping: true,
    });
    return exclusive(async () => {
      try {
        await this.detectProtocol();
        await this.openRun();
        for (const level of levels) {
          if (this.stopRequested) break;
          await this.measurePoint(level, settings);
        }
        const word = this.stopRequested ? "停止" : "完成";
        const marked = this.s.records.filter((r) => r.suspect).length;
        this.set({
          currentLevel: startLevel,
          status:
            `连续测量${word}，用时 ${this.elapsed(started)} ms` +
            (marked > 0 ? markedPoints(marked) : ""),
        });
      } catch (error) {
        await this.fail(error, SWEEP_FAILED);
      } finally {
        await this.safeOff();
        this.set({ sweeping: false, busy: false });
      }
    });
  }

  /** Ends the sweep before its next point; a settle wait under way ends at once. */
  stop() {
    if (!this.s.sweeping) return;
    this.stopRequested = true;
    this.wakeSettle?.();
    this.set({ status: "Stop requested" });
  }

  /**
   * The view is going away. A run under way ends after its current point
   * (at once when it is settling) and switches the source off as always; an output left on by a failed
   * switch-off gets one more attempt.
   */
  dispose(): Promise<void> {
    this.stopRequested = true;
    this.wakeSettle?.();
    const idle = !this.s.busy;
    this.disposed = true;
    if (idle && this.s.outputOn) return exclusive(() => this.safeOff());
    return Promise.resolve();
  }

  async exportFiles(settings: EqeSettings, dataRoot: string | null) {
    if (this.s.busy || this.s.records.length === 0) return;
    this.set({ busy: true, error: "" });
    try {
      if (dataRoot === null) throw new Error(NO_DATA_FOLDER_MESSAGE);
      const name = exportName(
        settings.filePrefixEnabled,
        settings.filePrefix,
        settings.probePosition,
        this.deps.now(),
      );
      await this.deps.writeDataFile(
        joinPath(dataRoot, `${name}.csv`),
        writeEqeCsv(this.s.records),
      );
      await this.deps.writeDataFile(
        joinPath(dataRoot, `${name}-power.csv`),
        writeEqePowerCsv(this.s.spectra),
      );
      this.set({ notice: `Saved ${name}.csv and ${name}-power.csv` });
    } catch (error) {
      this.set({ error: errorMessage(error) });
    } finally {
      this.set({ busy: false });
    }
  }

  clear() {
    if (this.s.busy) return;
    this.set({ records: [], spectra: [], nextIndex: 1, notice: "", error: "" });
  }

  setStatus(status: string) {
    this.set({ status });
  }

  /** A message about the view's own fields: an error, or a notice. */
  tell(kind: "error" | "notice", message: string) {
    this.set(
      kind === "error"
        ? { error: message, notice: "" }
        : { error: "", notice: message },
    );
  }
}
