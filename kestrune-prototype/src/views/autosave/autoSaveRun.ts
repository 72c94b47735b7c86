// The timed auto-save: its field rules and the run that saves one
// measurement per interval until a count or a deadline is reached.

import type { SpectrumFrame } from "../../services/deviceService";
import {
  autoSaveRangeProblem,
  type AutoSaveFrameOptions,
} from "../../services/spectrumFiles";
import { DEVICE_MISSING_BANNER } from "../../toolbar/toolbarActions";

export const MIN_INTERVAL_MS = 200;
export const MAX_INTERVAL_MS = 86400000;
export const DEFAULT_INTERVAL_MS = 5000;
export const DEFAULT_COUNT = 100;
export const NO_DATA_MESSAGE = "未获取到光谱数据，请检查设备连接";
export const NO_PROJECT_MESSAGE = "保存失败：项目路径未设置";

export function intervalMs(text: string, unit: "s" | "min"): number {
  const value = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(value) || value <= 0) {
    return DEFAULT_INTERVAL_MS;
  }
  const ms = Math.round(value * (unit === "min" ? 60000 : 1000));
  return Math.min(MAX_INTERVAL_MS, Math.max(MIN_INTERVAL_MS, ms));
}

export function countLimit(text: string): number {
  const n = Math.round(Number(text.trim()));
  return text.trim() !== "" && Number.isFinite(n) && n > 0 ? n : DEFAULT_COUNT;
}

/** A local date-time field's moment, or null when it does not parse or is past. */
export function deadlineOf(text: string, now: number): number | null {
  const t = new Date(text).getTime();
  return text.trim() !== "" && Number.isFinite(t) && t > now ? t : null;
}

/** A bound field: blank or not a number leaves the bound open. */
export function optionalNumber(text: string): number | undefined {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) ? n : undefined;
}

export function remainingText(remainingMs: number, interval: number): string {
  const m = Math.ceil(Math.max(0, remainingMs) / 60000);
  let text: string;
  if (m < 60) text = `剩余 ${m} 分钟`;
  else if (m < 1440) text = `剩余 ${Math.floor(m / 60)} 小时 ${m % 60} 分钟`;
  else {
    text = `剩余 ${Math.floor(m / 1440)} 天 ${Math.floor((m % 1440) / 60)} 小时 ${m % 60} 分钟`;
  }
  const n = Math.floor(remainingMs / interval);
  return n > 0 ? `${text} · 预计 ${n} 次` : text;
}

export interface StartFields {
  projectPath: string;
  stopKind: "count" | "deadline";
  deadline: string;
  count: string;
  interval: string;
}

/**
 * What "开始" refuses, in the order the operator reads the panel, or "".
 * The wavelength fields are checked as each step would lay them out (a blank
 * bound stands for the device's range): a range that fails there would fail
 * every step, and a reversed one would give files of header lines only.
 */
export function startProblem(
  fields: StartFields,
  options: RunConfig["options"],
  deviceRange: { min: number; max: number },
  now: number,
): string {
  if (!fields.projectPath) return "请先新建或打开项目，自动保存需要项目路径";
  if (
    fields.stopKind === "deadline" &&
    deadlineOf(fields.deadline, now) === null
  )
    return "截止时间格式无效，请输入日期时间";
  if (
    fields.stopKind === "count" &&
    !(Math.round(Number(fields.count.trim())) > 0)
  )
    return "测量次数需为正整数";
  if (!(Number(fields.interval.trim()) > 0)) return "测量间隔需为正数";
  return rangeProblem(options, deviceRange);
}

/** The wavelength fields' check alone, for "立即保存一次". */
export function rangeProblem(
  options: RunConfig["options"],
  deviceRange: { min: number; max: number },
): string {
  return autoSaveRangeProblem(
    options.wlRangeMin ?? deviceRange.min,
    options.wlRangeMax ?? deviceRange.max,
    options.wlInterval,
  );
}

export interface RunConfig {
  intervalMs: number;
  stop: { kind: "count"; limit: number } | { kind: "deadline"; at: number };
  options: Omit<AutoSaveFrameOptions, "index" | "total" | "intervalMs">;
}

export interface RunProgress {
  saved: number;
  failed: number;
  lastFile: string;
  lastError: string;
  message: string;
  running: boolean;
}

export interface RunDeps {
  /** The shell's latest spectrum while continuous acquisition runs, else null. */
  latest: () => SpectrumFrame | null;
  /** The running acquisition's error when its latest acquisition failed, else null. */
  liveFailure: () => string | null;
  /**
   * The running acquisition's next spectrum; rejects with that acquisition's
   * error, null when the acquisition stops first.
   */
  nextLive: () => Promise<SpectrumFrame | null>;
  acquire: () => Promise<SpectrumFrame | null>;
  save: (
    frame: SpectrumFrame,
    options: AutoSaveFrameOptions,
  ) => Promise<string | null>;
  now: () => number;
  report: (progress: RunProgress) => void;
  /**
   * The toolbar's device check: without it a program with no spectrometer
   * would save the simulated device's spectra as measurements. It shows its
   * own notice when it refuses.
   */
  guard: () => boolean;
  /** Each step's outcome for the shell's readouts: null when it saved, else why not. */
  outcome: (failure: string | null) => void;
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

export class AutoSaveRun {
  private progress: RunProgress = {
    saved: 0,
    failed: 0,
    lastFile: "",
    lastError: "",
    message: "",
    running: false,
  };
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The spectrum the step before took, so that no step takes it again. */
  private previous: SpectrumFrame | null = null;

  constructor(private readonly deps: RunDeps) {}

  private set(change: Partial<RunProgress>) {
    this.progress = { ...this.progress, ...change };
    this.deps.report(this.progress);
  }

  private summary(): string {
    return `共保存 ${this.progress.saved} 次，失败 ${this.progress.failed} 次`;
  }

  /**
   * The spectrum a step saves: the running acquisition's latest when it was
   * taken since the step before and nothing has failed after it; else that
   * acquisition's next one, whose failure fails the step with its error.
   * Without a running acquisition (or with `fresh`) one is acquired.
   */
  private async frameFor(fresh: boolean): Promise<SpectrumFrame | null> {
    const latest = fresh ? null : this.deps.latest();
    if (!latest || latest.intensities.length === 0) return this.deps.acquire();
    if (latest !== this.previous && this.deps.liveFailure() === null) {
      return latest;
    }
    return (await this.deps.nextLive()) ?? this.deps.acquire();
  }

  /** One measurement; `fresh` always acquires instead of taking the latest frame. */
  async step(config: RunConfig, fresh: boolean): Promise<void> {
    try {
      const frame = await this.frameFor(fresh);
      this.previous = frame;
      if (!frame || frame.intensities.length === 0) {
        throw new Error(NO_DATA_MESSAGE);
      }
      const name = await this.deps.save(frame, {
        ...config.options,
        intervalMs: config.intervalMs,
        index: this.progress.saved + 1,
        total: config.stop.kind === "count" ? config.stop.limit : 0,
      });
      if (name === null) throw new Error(NO_PROJECT_MESSAGE);
      this.set({
        saved: this.progress.saved + 1,
        lastFile: name,
        message: `已保存 ${name}`,
      });
      this.deps.outcome(null);
    } catch (error) {
      this.stepFailed(messageOf(error));
    }
  }

  private stepFailed(message: string): void {
    this.set({
      failed: this.progress.failed + 1,
      lastError: message || "保存失败",
      message: `保存失败: ${message || "未知错误"}`,
    });
    this.deps.outcome(message || "未知错误");
  }

  /** "立即保存一次": a fresh spectrum, saved like a step of a run. */
  async saveOnce(config: RunConfig): Promise<void> {
    if (!this.deps.guard()) return;
    await this.step(config, true);
  }

  /** False when the device check refused the start. */
  start(config: RunConfig): boolean {
    if (!this.deps.guard()) return false;
    this.cancel();
    this.set({
      saved: 0,
      failed: 0,
      lastFile: "",
      lastError: "",
      message: "自动保存已开始",
      running: true,
    });
    void this.loop(config, this.generation);
    return true;
  }

  private async loop(config: RunConfig, generation: number): Promise<void> {
    const began = this.deps.now();
    if (this.deps.guard()) await this.step(config, false);
    else this.stepFailed(DEVICE_MISSING_BANNER);
    if (generation !== this.generation) return;
    const { stop } = config;
    if (stop.kind === "count" && this.progress.saved >= stop.limit) {
      this.finish(`自动保存完成：${this.summary()}`);
      return;
    }
    if (stop.kind === "deadline" && this.deps.now() >= stop.at) {
      this.finish(`自动保存完成（到达截止时间）：${this.summary()}`);
      return;
    }
    const wait = Math.max(0, config.intervalMs - (this.deps.now() - began));
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.loop(config, generation);
    }, wait);
  }

  private finish(message: string): void {
    this.cancel();
    this.set({ running: false, message });
  }

  stop(): void {
    this.finish(`自动保存已停止：${this.summary()}`);
  }

  /** Ends a run without a word, as closing the panel does. */
  cancel(): void {
    this.generation += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.progress.running)
      this.progress = { ...this.progress, running: false };
  }
}
