// The sampling loop of the time-series view: one step at a time, each waiting
// what is left of the effective interval, with the real spacing measured and
// late steps counted. The clock and timers are injected so the timing can be
// checked without waiting.

import { OVERRUN_SLACK_MS } from "./timeSeriesModel";

export interface LoopTiming {
  effectiveMs: number;
  /** Spacing from the previous step's start; null before the second step. */
  actualMs: number | null;
  overruns: number;
}

export interface LoopHooks {
  /** Acquires and records one sample; a rejection ends the run. */
  step: () => Promise<void>;
  /** Read again before every wait, so a new interval applies at once. */
  effectiveMs: () => number;
  onTiming: (timing: LoopTiming) => void;
  onFailure: (error: unknown) => void;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export class TimeSeriesLoop {
  private generation = 0;
  private timer: unknown = null;
  private previousStart: number | null = null;
  private overruns = 0;
  private readonly now: () => number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly hooks: LoopHooks) {
    this.now = hooks.now ?? (() => performance.now());
    this.setTimer = hooks.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer =
      hooks.clearTimer ??
      ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  get running(): boolean {
    return this.generation % 2 === 1;
  }

  /** Starts afresh: the first step runs at once and the timing starts over. */
  start(): void {
    if (this.running) this.stop();
    this.generation += 1;
    this.previousStart = null;
    this.overruns = 0;
    this.schedule(this.generation, 0);
  }

  /** Cancels the pending step; a step in flight finishes but records nothing further. */
  stop(): void {
    if (!this.running) return;
    this.generation += 1;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  restart(): void {
    if (this.running) this.start();
  }

  private schedule(generation: number, ms: number): void {
    this.timer = this.setTimer(() => {
      this.timer = null;
      void this.runStep(generation);
    }, ms);
  }

  private async runStep(generation: number): Promise<void> {
    if (generation !== this.generation) return;
    const started = this.now();
    try {
      await this.hooks.step();
    } catch (error) {
      if (generation !== this.generation) return;
      this.stop();
      this.hooks.onFailure(error);
      return;
    }
    if (generation !== this.generation) return;
    const effectiveMs = this.hooks.effectiveMs();
    let actualMs: number | null = null;
    if (this.previousStart !== null) {
      actualMs = started - this.previousStart;
      if (actualMs > effectiveMs + OVERRUN_SLACK_MS) this.overruns += 1;
    }
    this.previousStart = started;
    this.hooks.onTiming({ effectiveMs, actualMs, overruns: this.overruns });
    const took = this.now() - started;
    this.schedule(generation, Math.max(0, this.hooks.effectiveMs() - took));
  }
}
