import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SpectrumFrame } from "../../services/deviceService";
import {
  AutoSaveRun,
  countLimit,
  deadlineOf,
  intervalMs,
  remainingText,
  startProblem,
  type RunConfig,
  type RunProgress,
} from "./autoSaveRun";

describe("auto-save fields", () => {
  it.each([
    ["5", "s", 5000],
    ["0.1", "s", 200],
    ["43200", "min", 86400000],
    ["-1", "s", 5000],
    ["abc", "min", 5000],
    ["1.5", "min", 90000],
  ] as const)("interval %s %s is %i ms", (text, unit, ms) => {
    expect(intervalMs(text, unit)).toBe(ms);
  });

  it("reads counts, deadlines and remaining time", () => {
    expect([countLimit("3.4"), countLimit("0"), countLimit("")]).toEqual([
      3, 100, 100,
    ]);
    const now = new Date(2024, 0, 1, 12, 0).getTime();
    expect(deadlineOf("2024-01-01T13:00", now)).toBe(now + 3600000);
    expect(deadlineOf("2024-01-01T11:00", now)).toBeNull();
    expect(deadlineOf("soon", now)).toBeNull();
    expect(remainingText(59.5 * 60000, 5000)).toBe(
      "剩余 1 小时 0 分钟 · 预计 714 次",
    );
    expect(remainingText(90_000, 600_000)).toBe("剩余 2 分钟");
    expect(remainingText((1440 + 61) * 60000, 1e12)).toBe(
      "剩余 1 天 1 小时 1 分钟",
    );
  });
});

describe("auto-save start check", () => {
  const now = new Date(2024, 0, 1, 12, 0).getTime();
  const fields = {
    projectPath: "/data/p",
    stopKind: "count" as const,
    deadline: "2024-01-01T13:00",
    count: "10",
    interval: "5",
  };
  const device = { min: 200, max: 1100 };

  it.each([
    ["a usable set-up", {}, {}, ""],
    ["no project", { projectPath: "" }, {}, "请先新建或打开项目"],
    [
      "a past deadline",
      { stopKind: "deadline", deadline: "2024-01-01T11:00" },
      {},
      "截止时间格式无效",
    ],
    ["a zero count", { count: "0" }, {}, "测量次数需为正整数"],
    ["a negative interval", { interval: "-2" }, {}, "测量间隔需为正数"],
    [
      "a reversed range",
      {},
      { wlRangeMin: 800, wlRangeMax: 400 },
      "起始波长大于结束波长",
    ],
    [
      "a start beyond the device's end",
      {},
      { wlRangeMin: 1200 },
      "起始波长大于结束波长",
    ],
    [
      "an interval too fine for the device's range",
      {},
      { wlInterval: 0.001 },
      "波长间隔过小",
    ],
    [
      "a fine interval over a narrow range",
      {},
      { wlRangeMin: 400, wlRangeMax: 401, wlInterval: 0.001 },
      "",
    ],
  ] as const)("%s", (_name, changed, options, problem) => {
    const text = startProblem({ ...fields, ...changed }, options, device, now);
    if (problem) expect(text).toContain(problem);
    else expect(text).toBe("");
  });
});

describe("AutoSaveRun", () => {
  let progress: RunProgress;
  let saves: number;
  let failNext: boolean;
  let frame: { wavelengths: number[]; intensities: number[] } | null;
  let deviceOk: boolean;
  let refusals: number;
  let run: AutoSaveRun;
  let outcomes: (string | null)[];
  const config: RunConfig = {
    intervalMs: 1000,
    stop: { kind: "count", limit: 3 },
    options: { prefix: "A1" },
  };

  beforeEach(() => {
    vi.useFakeTimers();
    saves = 0;
    failNext = false;
    frame = { wavelengths: [1], intensities: [2] };
    deviceOk = true;
    refusals = 0;
    outcomes = [];
    progress = undefined as never;
    run = new AutoSaveRun({
      latest: () => null,
      liveFailure: () => null,
      nextLive: async () => null,
      acquire: async () => frame,
      save: async (_f, options) => {
        if (failNext) {
          failNext = false;
          throw new Error("[write_calibration_file] TransportError");
        }
        saves += 1;
        return `file-${options.index}-of-${options.total}.csv`;
      },
      now: () => Date.now(),
      report: (p) => (progress = p),
      guard: () => deviceOk || ((refusals += 1), false),
      outcome: (failure) => outcomes.push(failure),
    });
  });
  afterEach(() => vi.useRealTimers());

  it("takes four steps for three saves when one fails", async () => {
    failNext = true;
    run.start(config);
    await vi.advanceTimersByTimeAsync(0);
    expect(progress.message).toBe(
      "保存失败: [write_calibration_file] TransportError",
    );
    await vi.advanceTimersByTimeAsync(3000);
    expect(saves).toBe(3);
    expect(progress).toMatchObject({
      saved: 3,
      failed: 1,
      running: false,
      lastFile: "file-3-of-3.csv",
      message: "自动保存完成：共保存 3 次，失败 1 次",
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toBe(3);
    expect(outcomes).toEqual([
      "[write_calibration_file] TransportError",
      null,
      null,
      null,
    ]);
  });

  it("counts an empty spectrum or a missing project as a failure", async () => {
    frame = { wavelengths: [], intensities: [] };
    await run.step(config, true);
    expect(progress.lastError).toBe("未获取到光谱数据，请检查设备连接");
    frame = { wavelengths: [1], intensities: [1] };
    run = new AutoSaveRun({
      latest: () => null,
      liveFailure: () => null,
      nextLive: async () => null,
      acquire: async () => frame,
      save: async () => null,
      now: () => 0,
      report: (p) => (progress = p),
      guard: () => true,
      outcome: () => undefined,
    });
    await run.step(config, true);
    expect(progress).toMatchObject({
      failed: 1,
      message: "保存失败: 保存失败：项目路径未设置",
    });
  });

  it("stops with a summary and takes no further step", async () => {
    run.start({ ...config, stop: { kind: "count", limit: 100 } });
    await vi.advanceTimersByTimeAsync(1500);
    run.stop();
    expect(progress.message).toBe("自动保存已停止：共保存 2 次，失败 0 次");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toBe(2);
  });

  it("saves nothing while the device check refuses: start, save once and each step", async () => {
    deviceOk = false;
    expect(run.start(config)).toBe(false);
    await run.saveOnce(config);
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toBe(0);
    expect(refusals).toBe(2);
    expect(progress).toBeUndefined();

    deviceOk = true;
    expect(run.start(config)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    deviceOk = false; // the device goes away during the run
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves).toBe(1);
    expect(progress).toMatchObject({
      saved: 1,
      failed: 1,
      running: true,
      message: "保存失败: 设备未连接，请检查光谱仪",
    });
  });
});

describe("AutoSaveRun beside a running acquisition", () => {
  const TIMEOUT = "[acquire_active_spectrum] Timeout";
  const spectrum = (n: number) => ({ wavelengths: [500], intensities: [n] });
  let latest: SpectrumFrame;
  let failure: string | null;
  let next: () => Promise<SpectrumFrame | null>;
  let saved: number[];
  let progress: RunProgress;
  let outcomes: (string | null)[];
  let run: AutoSaveRun;
  const config: RunConfig = {
    intervalMs: 1000,
    stop: { kind: "count", limit: 5 },
    options: {},
  };

  beforeEach(() => {
    vi.useFakeTimers();
    latest = spectrum(1);
    failure = null;
    next = async () => null;
    saved = [];
    outcomes = [];
    run = new AutoSaveRun({
      latest: () => latest,
      liveFailure: () => failure,
      nextLive: () => next(),
      acquire: async () => {
        throw new Error("the running acquisition is the only source");
      },
      save: async (f, options) => {
        saved.push(f.intensities[0]);
        return `m-${options.index}.csv`;
      },
      now: () => Date.now(),
      report: (p) => (progress = p),
      guard: () => true,
      outcome: (f) => outcomes.push(f),
    });
  });
  afterEach(() => vi.useRealTimers());

  it("counts a step without a new spectrum as failed, with the acquisition's error", async () => {
    run.start(config);
    await vi.advanceTimersByTimeAsync(0);
    latest = spectrum(2);
    await vi.advanceTimersByTimeAsync(1000);
    // Every acquisition fails from here on; the shell keeps showing the last good one.
    failure = TIMEOUT;
    next = async () => {
      throw new Error(TIMEOUT);
    };
    await vi.advanceTimersByTimeAsync(3000);
    expect(saved).toEqual([1, 2]);
    expect(progress).toMatchObject({
      saved: 2,
      failed: 3,
      lastError: TIMEOUT,
      message: `保存失败: ${TIMEOUT}`,
    });
    expect(outcomes).toEqual([null, null, TIMEOUT, TIMEOUT, TIMEOUT]);

    // The device answers again: the next step waits for its new spectrum.
    failure = null;
    next = async () => spectrum(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saved).toEqual([1, 2, 3]);
  });

  it.each([
    ["the spectrum the step before saved", () => undefined],
    [
      "a new spectrum after which an acquisition failed",
      () => {
        latest = spectrum(7);
        failure = TIMEOUT;
      },
    ],
  ])("takes the next spectrum in place of %s", async (_name, change) => {
    await run.step(config, false);
    change();
    next = async () => spectrum(9);
    await run.step(config, false);
    expect(saved).toEqual([1, 9]);
  });
});
