import { describe, expect, it } from "vitest";
import { TimeSeriesLoop, type LoopTiming } from "./timeSeriesLoop";
import {
  addMonitorPoint,
  appendSample,
  changeIntervalUnit,
  commitIntervalText,
  effectiveIntervalMs,
  modeRefusal,
  POINT_COLORS,
  sampleAt,
  sanitizePrefix,
  seriesCsv,
  seriesFileName,
  type MonitorPoint,
  type Sample,
} from "./timeSeriesModel";

describe("sampling interval", () => {
  it("never runs faster than one exposure series plus 10 ms", () => {
    expect(effectiveIntervalMs(500, 200, 5)).toBe(1010);
    expect(effectiveIntervalMs(2000, 200, 5)).toBe(2000);
  });

  it.each([
    ["0.5", "ms", 1, "1"],
    ["2", "min", 120000, "2"],
    ["100", "min", 3600000, "60"],
    ["1.23456", "s", 1235, "1.235"],
    ["-3", "s", 1, "0.001"],
    ["abc", "s", 700, "0.7"],
    ["", "ms", 700, "700"],
  ] as const)("%s %s gives %d ms", (text, unit, ms, shown) => {
    expect(commitIntervalText(text, unit, 700)).toEqual({
      intervalMs: ms,
      text: shown,
    });
  });

  it("reads the typed value in the old unit when the unit changes", () => {
    expect(changeIntervalUnit("2", "s", "ms", 700)).toEqual({
      intervalMs: 2000,
      text: "2000",
    });
    expect(changeIntervalUnit("x", "s", "min", 90000)).toEqual({
      intervalMs: 90000,
      text: "1.5",
    });
  });
});

describe("monitor points", () => {
  const range = { min: 200, max: 1100 };
  const add = (points: MonitorPoint[], text: string) =>
    addMonitorPoint(points, text, range, 1000);

  it("refuses a point within 0.0005 nm of one already there", () => {
    const first = add([], "500");
    expect(first).toMatchObject({ kind: "added" });
    const points = [(first as { point: MonitorPoint }).point];
    expect(add(points, "500.0004")).toEqual({
      kind: "refused",
      message: "监测点 500.000 nm 已存在",
    });
    expect(add(points, "500.001")).toMatchObject({
      kind: "added",
      point: { wavelength: 500.001 },
    });
  });

  it("ignores what is not a number and refuses what lies outside the range", () => {
    expect(add([], "abc")).toEqual({ kind: "ignored" });
    expect(add([], "  ")).toEqual({ kind: "ignored" });
    expect(add([], "1100.5")).toEqual({
      kind: "refused",
      message: "监测点需在 200 ~ 1100 nm 范围内",
    });
  });

  it("rounds to three decimals and takes the colours in turn", () => {
    const points: MonitorPoint[] = [];
    for (let i = 0; i < 11; i += 1) {
      const result = add(points, String(300 + i + 0.12345));
      if (result.kind !== "added") throw new Error(result.kind);
      points.push(result.point);
    }
    expect(points[0]).toEqual({
      id: "point-1000-0",
      wavelength: 300.123,
      visible: true,
      color: POINT_COLORS[0],
    });
    expect(points[9].color).toBe("#4f46e5");
    expect(points[10].color).toBe(POINT_COLORS[0]);
  });
});

describe("samples", () => {
  const p = (id: string, wavelength: number): MonitorPoint => ({
    id,
    wavelength,
    visible: true,
    color: "#000",
  });

  it("takes the nearest pixel, the first of two equally near, and null for gaps", () => {
    const sample = sampleAt(
      [p("a", 501), p("b", 502.5), p("c", 504)],
      [500, 502, 503, 504],
      [1, 2, 3, Number.NaN],
      7,
    );
    expect(sample).toEqual({ t: 7, values: { a: 1, b: 2, c: null } });
  });

  it("keeps only the last minute", () => {
    let samples: Sample[] = [];
    for (const t of [0, 30000, 60000, 60001]) {
      samples = appendSample(samples, { t, values: {} });
    }
    expect(samples.map((s) => s.t)).toEqual([30000, 60000, 60001]);
  });
});

describe("mode checks", () => {
  const none = { hasDark: false, hasReference: false, hasCalibration: false };
  it.each([
    ["counts", none, null],
    ["dark", none, "未发现暗背景数据，请先在光谱模块采集暗背景"],
    [
      "power",
      { hasDark: true, hasReference: false, hasCalibration: true },
      "未发现白参考数据，请先在光谱模块采集白参考",
    ],
    [
      "power",
      { hasDark: true, hasReference: true, hasCalibration: false },
      "未发现辐射校准系数，请先完成辐射定标",
    ],
    ["abs", { hasDark: true, hasReference: true, hasCalibration: false }, null],
  ] as const)("%s with %o", (mode, stored, message) => {
    expect(modeRefusal(mode, stored)).toBe(message);
  });
});

describe("CSV export", () => {
  it("leaves the cells of a point added later empty", () => {
    const at = (h: number, m: number, s: number) =>
      new Date(2026, 5, 28, h, m, s).getTime();
    const points = [
      { id: "a", wavelength: 500, visible: true, color: "" },
      { id: "b", wavelength: 650.25, visible: false, color: "" },
    ];
    const samples: Sample[] = [
      { t: at(9, 5, 7), values: { a: 1.23456 } },
      { t: at(9, 5, 8), values: { a: null, b: -0.0004 } },
      { t: at(14, 30, 0), values: { a: 2, b: 1234.5675 } },
    ];
    expect(seriesCsv(points, samples)).toBe(
      "time_stamp,500.000_nm,650.250_nm\r\n" +
        "09:05:07,1.235,\r\n" +
        "09:05:08,,0.000\r\n" +
        "14:30:00,2.000,1234.568",
    );
  });

  it("names the file by prefix, local time and mode", () => {
    expect(seriesFileName("A1", new Date(2026, 5, 8, 4, 3, 2), "trans")).toBe(
      "A1_260608_040302_trs.csv",
    );
    expect(sanitizePrefix('  a<b>:"c/d\\e|f?g*h\u0001 i  j ')).toBe(
      "a_b_c_d_e_f_g_h__i_j",
    );
    expect(sanitizePrefix(" \t ")).toBe("");
  });
});

describe("sampling loop", () => {
  // A hand-wound clock: timers fire when the test moves time on.
  function harness(stepMs: number[], effectiveMs = 1010) {
    let now = 0;
    const timers: { at: number; run: () => void; id: number }[] = [];
    let nextId = 1;
    const timings: LoopTiming[] = [];
    const starts: number[] = [];
    let stepIndex = 0;
    const failures: unknown[] = [];
    const loop = new TimeSeriesLoop({
      step: async () => {
        starts.push(now);
        now += stepMs[Math.min(stepIndex, stepMs.length - 1)];
        stepIndex += 1;
      },
      effectiveMs: () => effectiveMs,
      onTiming: (t) => timings.push(t),
      onFailure: (e) => failures.push(e),
      now: () => now,
      setTimer: (run, ms) => {
        const id = nextId++;
        timers.push({ at: now + ms, run, id });
        return id;
      },
      clearTimer: (id) => {
        const i = timers.findIndex((t) => t.id === id);
        if (i >= 0) timers.splice(i, 1);
      },
    });
    const advance = async (until: number) => {
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > until) break;
        timers.shift();
        now = Math.max(now, next.at);
        next.run();
        await Promise.resolve();
        await Promise.resolve();
      }
      now = Math.max(now, until);
    };
    return {
      loop,
      timings,
      starts,
      advance,
      failures,
      pending: () => timers.length,
    };
  }

  it("spaces steps by the effective interval and counts a late step once", async () => {
    const h = harness([100, 1300, 100, 100]);
    h.loop.start();
    await h.advance(4000);
    // 0, then 1010 later; the 1300 ms step leaves nothing to wait; then 1010 again.
    expect(h.starts.slice(0, 4)).toEqual([0, 1010, 2310, 3320]);
    expect(h.timings.slice(0, 4)).toEqual([
      { effectiveMs: 1010, actualMs: null, overruns: 0 },
      { effectiveMs: 1010, actualMs: 1010, overruns: 0 },
      { effectiveMs: 1010, actualMs: 1300, overruns: 1 },
      { effectiveMs: 1010, actualMs: 1010, overruns: 1 },
    ]);
  });

  it("starts afresh on restart and stops on a failed step", async () => {
    const h = harness([1300]);
    h.loop.start();
    await h.advance(1400);
    expect(h.timings.at(-1)?.overruns).toBe(1);
    const before = h.timings.length;
    h.loop.restart();
    await h.advance(6000);
    expect(h.timings[before]).toEqual({
      effectiveMs: 1010,
      actualMs: null,
      overruns: 0,
    });
    h.loop.stop();
    expect(h.loop.running).toBe(false);
    expect(h.pending()).toBe(0);

    const failing = new TimeSeriesLoop({
      step: () => Promise.reject(new Error("unplugged")),
      effectiveMs: () => 10,
      onTiming: () => undefined,
      onFailure: (e) => h.failures.push(e),
      setTimer: (run) => {
        run();
        return 0;
      },
      clearTimer: () => undefined,
    });
    failing.start();
    await Promise.resolve();
    await Promise.resolve();
    expect(failing.running).toBe(false);
    expect(String(h.failures[0])).toContain("unplugged");
  });
});
