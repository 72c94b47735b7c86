import { describe, expect, it } from "vitest";
import type {
  RadiometricCalibration,
  SpectrumRecord,
} from "../services/spectrumRecordTypes";
import {
  computeFwhm,
  findLocalPeak,
  findPeaksAboveBaseline,
  nearestPointIndex,
  type ChartPoint,
} from "./peaks";
import {
  computePowerTrace,
  interpolateTrace,
  processSpectrum,
  smoothForDisplay,
  stitchPowerTraces,
  type PowerTrace,
  type StitchOptions,
} from "./spectrumProcessing";
import { finiteExtent } from "../utils/axisRange";

function record(
  intensities: number[],
  ms = 10,
  wavelengths = intensities.map((_, i) => 400 + i),
): SpectrumRecord {
  return {
    wavelengths,
    intensities,
    params: { integrationTimeMs: ms, averageCount: 1, smoothingCount: 1 },
    vendor: null,
    model: "",
    serial: "S1",
    capturedAt: "2024-01-01T00:00:00.000Z",
  };
}

describe("processSpectrum", () => {
  const dark = record([100, 100, 100, 100]);
  const white = record([1100, 1100, 100, 50]);
  const sample = record([600, 200, 300, 100]);

  it("gives transmittance, reflectance and absorbance of known ratios", () => {
    // (S - D) / (R - D): 0.5 and 0.1 at the first two pixels; no white signal after that.
    const trans = processSpectrum({
      mode: "trans",
      sample,
      dark,
      reference: white,
    });
    expect(trans.warning).toBeNull();
    expect(trans.values.slice(0, 2)).toEqual([50, 10]);
    expect(trans.values.slice(2).every(Number.isNaN)).toBe(true);
    const ref = processSpectrum({
      mode: "ref",
      sample,
      dark,
      reference: white,
    });
    expect(ref.values.slice(0, 2)).toEqual([50, 10]);
    const abs = processSpectrum({
      mode: "abs",
      sample,
      dark,
      reference: white,
    });
    expect(abs.values[0]).toBeCloseTo(Math.log10(2), 12);
    expect(abs.values[1]).toBeCloseTo(1, 12);
  });

  it("gives no infinite absorbance where the sample equals the dark", () => {
    const abs = processSpectrum({
      mode: "abs",
      sample: record([100, 1100]),
      dark: record([100, 100]),
      reference: record([1100, 1100]),
    });
    expect(abs.values[0]).toBeNaN();
    expect(abs.values[1]).toBeCloseTo(0, 12);
  });

  it("scales a dark taken at another integration time; a dark of 0 ms unscaled", () => {
    const at20 = record([200, 200], 20);
    const s = record([500, 500], 10);
    expect(
      processSpectrum({ mode: "dark", sample: s, dark: at20 }).values,
    ).toEqual([400, 400]);
    const at0 = record([200, 200], 0);
    expect(
      processSpectrum({ mode: "dark", sample: s, dark: at0 }).values,
    ).toEqual([300, 300]);
  });

  it.each([
    ["dark", {}, "需要先采集暗背景"],
    ["trans", { dark: record([1, 1]) }, "需要先采集暗背景和白参考"],
    ["abs", { reference: record([1, 1]) }, "需要先采集暗背景和白参考"],
    ["power", {}, "需要先采集暗背景"],
    ["dark", { dark: record([1, 1, 1]) }, "暗背景波长数组与当前光谱不一致"],
    [
      "trans",
      { dark: record([1, 1]), reference: record([1, 1], 10, [700, 701]) },
      "白参考波长数组与当前光谱不一致",
    ],
    ["power", { dark: record([0, 0]) }, "光功率需要先完成辐射定标"],
  ])(
    "mode %s with %o warns %s and keeps the raw counts",
    (mode, extra, warning) => {
      const s = record([7, 8]);
      const result = processSpectrum({ mode, sample: s, ...extra });
      expect(result).toEqual({ values: [7, 8], warning });
    },
  );

  it("matches axes off by 0.4 nm everywhere", () => {
    const shifted = record([1, 1], 10, [400.4, 401.4]);
    const result = processSpectrum({
      mode: "dark",
      sample: record([5, 5]),
      dark: shifted,
    });
    expect(result).toEqual({ values: [4, 4], warning: null });
  });

  it("turns counts into power per second of exposure, zero outside the response range", () => {
    const result = processSpectrum({
      mode: "power",
      sample: record([110, 210, 310, 410], 500),
      dark: record([10, 10, 10, 10], 500),
      responseCoefficients: [2, Number.NaN, 1, 1],
      responseWavelengthRange: { min: 400, max: 402 },
    });
    expect(result).toEqual({ values: [400, 0, 600, 0], warning: null });
  });

  it("refuses a coefficient list one shorter than the sample", () => {
    const result = processSpectrum({
      mode: "power",
      sample: record([1, 2]),
      dark: record([0, 0]),
      responseCoefficients: [1],
    });
    expect(result.warning).toBe("光功率需要先完成辐射定标");
  });
});

function calibration(
  extra: Partial<RadiometricCalibration> = {},
): RadiometricCalibration {
  return {
    deviceSerial: "CAL",
    deviceModel: "",
    wavelengths: [400, 401, 402],
    responseCoefficients: [1, 2, 3],
    standardLampFile: "",
    capturedAt: "",
    params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
    ...extra,
  };
}

describe("computePowerTrace", () => {
  it("prefers the calibration's own dark and keeps its range", () => {
    const { trace, warning } = computePowerTrace({
      sample: record([110, 110, 110], 100),
      calibration: calibration({
        darkSpectrum: record([10, 10, 10], 100),
        validWavelengthRange: { min: 400, max: 401 },
      }),
      dark: record([100, 100, 100], 100),
      label: "UV",
    });
    expect(warning).toBeNull();
    expect(trace).toMatchObject({
      serial: "CAL",
      label: "UV",
      values: [1000, 2000, 0],
      validWavelengthRange: { min: 400, max: 401 },
    });
  });

  it.each([
    [null, record([1, 1, 1]), "光功率需要先完成辐射定标"],
    [calibration(), record([1, 1]), "光功率定标系数与当前光谱长度不一致"],
    [
      calibration({ wavelengths: [500, 501, 502] }),
      record([1, 1, 1]),
      "光功率定标系数波长数组与当前光谱不一致",
    ],
    [
      calibration({ darkSpectrum: record([1, 1]) }),
      record([1, 1, 1]),
      "辐射定标暗背景波长数组与当前光谱不一致",
    ],
    [calibration(), record([1, 1, 1], 0), "光功率计算积分时间异常"],
  ])("fails with a warning (%#)", (cal, sample, warning) => {
    expect(computePowerTrace({ sample, calibration: cal, label: "" })).toEqual({
      trace: null,
      warning,
    });
  });
});

function trace(min: number, max: number, value: number): PowerTrace {
  const wavelengths: number[] = [];
  for (let w = min; w <= max; w += 5) wavelengths.push(w);
  return {
    serial: "",
    label: "",
    wavelengths,
    values: wavelengths.map(() => value),
  };
}

describe("stitchPowerTraces", () => {
  const at = (s: { wavelengths: number[]; values: number[] }, w: number) =>
    s.values[s.wavelengths.indexOf(w)];

  it("blends over 50 nm below the preferred stitch point at 1000 nm", () => {
    const s = stitchPowerTraces([trace(900, 1700, 20), trace(200, 1100, 10)]);
    expect(s.warning).toBeNull();
    expect(at(s, 900)).toBe(10);
    expect(at(s, 950)).toBe(10);
    expect(at(s, 975)).toBeCloseTo(15, 12);
    expect(at(s, 990)).toBeCloseTo(18, 12);
    expect(at(s, 1000)).toBe(20);
    expect(at(s, 1700)).toBe(20);
    // The axis is the union of both traces, once each.
    expect(s.wavelengths.length).toBe(new Set(s.wavelengths).size);
    expect(s.wavelengths[0]).toBe(200);
  });

  it("stitches at the midpoint of an overlap that misses 1000 nm", () => {
    const s = stitchPowerTraces([trace(200, 990, 10), trace(900, 1700, 20)]);
    // P = 945, v = min(50, 945 - 900) = 45: the blend runs 900..945.
    expect(at(s, 900)).toBe(10);
    expect(at(s, 925)).toBeCloseTo(10 + (10 * 25) / 45, 12);
    expect(at(s, 945)).toBe(20);
  });

  it("merges samples that share six decimals, keeping the one met first", () => {
    const flat = (wavelengths: number[]): PowerTrace => ({
      serial: "",
      label: "",
      wavelengths,
      values: wavelengths.map(() => 1),
    });
    // The trace that starts lower is met first.
    const s = stitchPowerTraces([
      flat([500.0000004, 500.000001, 600, 699.9999996]),
      flat([499.9999996, 500.0000021, 599.9999998, 700.0000004, Number.NaN]),
    ]);
    // "500.000000", "600.000000" and "700.000000" are each shared; 500.000001
    // and 500.0000021 differ in the sixth decimal.
    expect(s.wavelengths).toEqual([
      499.9999996, 500.000001, 500.0000021, 599.9999998, 700.0000004,
    ]);
  });

  it("interpolates between samples and stays at zero where no trace reaches", () => {
    const a: PowerTrace = {
      serial: "",
      label: "",
      wavelengths: [0, 10],
      values: [0, 10],
    };
    const b: PowerTrace = {
      serial: "",
      label: "",
      wavelengths: [20, 24],
      values: [1, 1],
    };
    const s = stitchPowerTraces([a, b]);
    expect(s.wavelengths).toEqual([0, 10, 20, 24]);
    expect(s.values).toEqual([0, 10, 1, 1]);
    expect(stitchPowerTraces([a, b], { transitionWidthNm: -5 }).values).toEqual(
      [0, 10, 1, 1],
    );
  });

  it("warns without usable traces and copies a single one", () => {
    expect(stitchPowerTraces([])).toEqual({
      wavelengths: [],
      values: [],
      warning: "没有可用于光功率拼接的有效定标数据",
    });
    const one = trace(400, 410, 3);
    expect(stitchPowerTraces([one])).toEqual({
      wavelengths: one.wavelengths,
      values: one.values,
      warning: null,
    });
  });
});

/**
 * The stitching rule read literally, with none of the shortcuts the live code
 * takes: a set of six-decimal keys, a sort, and a search per point and trace.
 */
function literalStitch(traces: PowerTrace[], options: StitchOptions = {}) {
  const preferred = options.preferredStitchWavelengthNm ?? 1000;
  const width = options.transitionWidthNm ?? 50;
  const usable = traces
    .filter((t) => t.wavelengths.length > 0 && t.values.length > 0)
    .map((trace) => ({
      trace,
      range: trace.validWavelengthRange ?? finiteExtent(trace.wavelengths),
    }))
    .filter((u) => u.range !== null)
    .map((u) => ({ trace: u.trace, range: u.range! }))
    .sort((a, b) => a.range.min - b.range.min);
  if (usable.length === 0) {
    return {
      wavelengths: [],
      values: [],
      warning: "没有可用于光功率拼接的有效定标数据",
    };
  }
  if (usable.length === 1) {
    const { wavelengths, values } = usable[0].trace;
    return {
      wavelengths: [...wavelengths],
      values: [...values],
      warning: null,
    };
  }
  const keys = new Set<string>();
  const axis: number[] = [];
  for (const { trace } of usable) {
    for (const w of trace.wavelengths) {
      if (!Number.isFinite(w) || keys.has(w.toFixed(6))) continue;
      keys.add(w.toFixed(6));
      axis.push(w);
    }
  }
  axis.sort((x, y) => x - y);
  const values = axis.map((w) => {
    const [a, b] = usable
      .filter(({ range }) => w >= range.min && w <= range.max)
      .map(({ trace, range }) => ({ range, y: interpolateTrace(trace, w) }))
      .filter(({ y }) => Number.isFinite(y));
    if (!a) return 0;
    if (!b) return a.y;
    const lo = Math.max(a.range.min, b.range.min);
    const hi = Math.min(a.range.max, b.range.max);
    if (lo > hi) return a.y;
    const stitch = preferred > lo && preferred < hi ? preferred : (lo + hi) / 2;
    const span = Math.min(Math.max(width, 0), stitch - lo);
    if (span <= 0 || w <= stitch - span) return a.y;
    if (w >= stitch) return b.y;
    const share = (w - (stitch - span)) / span;
    return a.y * (1 - share) + b.y * share;
  });
  return { wavelengths: axis, values, warning: null };
}

/** Small seeded generator so a failing case can be replayed by its number. */
function seeded(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Traces of the shapes devices and files give: overlapping, disjoint and
 * shared grids, samples millionths of a nanometre apart, unsorted lists,
 * holes of NaN, empty traces, explicit valid ranges.
 */
function randomTraces(seed: number): {
  traces: PowerTrace[];
  options: StitchOptions;
} {
  const r = seeded(seed);
  const count = Math.floor(r() * 4);
  const traces: PowerTrace[] = [];
  for (let t = 0; t < count; t += 1) {
    let wavelengths: number[];
    const first = traces[0]?.wavelengths;
    const shape = r();
    if (first && shape < 0.2) {
      wavelengths = first.slice();
    } else if (first && shape < 0.4) {
      // Samples a few millionths of a nanometre off the other device's, so
      // that some share a six-decimal key and some sit across a rounding edge.
      wavelengths = first.map((w) => w + (Math.floor(r() * 9) - 4) * 4e-7);
    } else {
      const n = r() < 0.1 ? 0 : 1 + Math.floor(r() * 60);
      let w = 200 + Math.floor(r() * 1200) + r();
      wavelengths = [];
      for (let i = 0; i < n; i += 1) {
        wavelengths.push(w);
        w += r() < 0.1 ? 0 : 0.5 + r() * 30;
      }
    }
    if (r() < 0.15) wavelengths.sort(() => r() - 0.5);
    if (r() < 0.15) wavelengths[Math.floor(r() * wavelengths.length)] = NaN;
    const values = wavelengths.map(() => (r() < 0.05 ? NaN : r() * 100));
    if (r() < 0.1) values.length = Math.floor(values.length / 2);
    const trace: PowerTrace = { serial: "", label: "", wavelengths, values };
    if (r() < 0.2) {
      // Ranges come from calibration files: some are narrower than the data,
      // some upside down, some unreadable.
      const min = 200 + r() * 1200;
      const max = min + r() * 700 - 100;
      const broken = r();
      trace.validWavelengthRange = {
        min: broken < 0.1 ? NaN : min,
        max: broken > 0.9 ? NaN : max,
      };
    }
    traces.push(trace);
  }
  const options: StitchOptions = {};
  if (r() < 0.5) options.preferredStitchWavelengthNm = 700 + r() * 600;
  if (r() < 0.5) options.transitionWidthNm = r() * 200 - 20;
  return { traces, options };
}

describe("stitchPowerTraces against the literal rule", () => {
  it("agrees on a table of random cases", () => {
    for (let seed = 0; seed < 400; seed += 1) {
      const { traces, options } = randomTraces(seed);
      expect(stitchPowerTraces(traces, options), `case ${seed}`).toEqual(
        literalStitch(traces, options),
      );
    }
  });

  it("agrees on full 4096-pixel frames, one a hair off another's grid", () => {
    const grid = Array.from({ length: 4096 }, (_, i) => 200 + i * 0.22);
    const r = seeded(7);
    const traces = [0, 700, 0.0000004].map((shift) => ({
      serial: "",
      label: "",
      wavelengths: grid.map((w) => w + shift),
      values: grid.map(() => r() * 1e4),
    }));
    expect(stitchPowerTraces(traces)).toEqual(literalStitch(traces));
  });
});

describe("smoothForDisplay", () => {
  it("weights 1,2,3,2,1 inside and renormalises at the ends", () => {
    const out = smoothForDisplay([0, 0, 9, 0, 0]);
    expect(out[2]).toBeCloseTo(3, 12);
    expect(out[1]).toBeCloseTo(18 / 8, 12);
    expect(out[0]).toBeCloseTo(9 / 6, 12);
    expect(smoothForDisplay([1, 5], 5)).toEqual([1, 5]);
    expect(smoothForDisplay([0, 6, 0], 4)).toEqual(
      smoothForDisplay([0, 6, 0], 5),
    );
  });
});

describe("peaks", () => {
  const gaussian = (
    sigma: number,
    centre: number,
    step: number,
  ): ChartPoint[] => {
    const points: ChartPoint[] = [];
    for (let x = centre - 8 * sigma; x <= centre + 8 * sigma; x += step) {
      points.push({
        x,
        y: 1000 * Math.exp(-((x - centre) ** 2) / (2 * sigma * sigma)),
      });
    }
    return points;
  };

  it("measures the width of a Gaussian as 2·sqrt(2 ln 2)·sigma", () => {
    const points = gaussian(4, 550, 0.05);
    const peak = findLocalPeak(points, nearestPointIndex(points, 549), 200)!;
    expect(peak.x).toBeCloseTo(550, 6);
    const fwhm = computeFwhm(points, peak)!;
    expect(fwhm.width).toBeCloseTo(2 * Math.sqrt(2 * Math.LN2) * 4, 3);
    expect(fwhm.halfHeight).toBeCloseTo(500, 6);
  });

  it("has no width when a flank never falls below half height", () => {
    const points = [0, 10, 8, 7, 6].map((y, x) => ({ x, y }));
    expect(computeFwhm(points, { ...points[1], index: 1 })).toBeNull();
    expect(computeFwhm(points, { ...points[0], index: 0 })).toBeNull();
  });

  it("keeps the local window inside the list", () => {
    const points = [5, 1, 2, 3, 9, 4].map((y, x) => ({ x, y }));
    expect(findLocalPeak(points, 0, 3)).toEqual({ x: 0, y: 5, index: 0 });
    expect(findLocalPeak(points, 5, 3)).toEqual({ x: 4, y: 9, index: 4 });
    expect(findLocalPeak(points, 9)).toBeNull();
    expect(nearestPointIndex([], 3)).toBe(-1);
  });

  it("finds one peak per run above the baseline", () => {
    const ys = [0, 5, 7, 5, 0, NaN, 3, 3, 0, 9];
    const points = ys.map((y, x) => ({ x, y }));
    expect(findPeaksAboveBaseline(points, 1).map((p) => p.index)).toEqual([
      2, 6, 9,
    ]);
    expect(findPeaksAboveBaseline(points, NaN)).toEqual([]);
  });
});
