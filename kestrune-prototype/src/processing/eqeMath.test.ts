import { describe, expect, it } from "vitest";
import {
  computeEqePoint,
  readingProblem,
  sweepLevelCount,
  sweepLevels,
  type EqePointInput,
} from "./eqeMath";

function point(patch: Partial<EqePointInput>): EqePointInput {
  return {
    wavelengths: [],
    powersUwPerNm: [],
    counts: [],
    voltageV: 3,
    currentMa: 1,
    emittingAreaMm2: 1,
    wavelengthRange: { min: 380, max: 780 },
    peakThresholdCounts: 0,
    ...patch,
  };
}

describe("computeEqePoint against physics", () => {
  it("counts photons per electron: 1 mW at 500 nm from 1 mA is about 40.33 %", () => {
    // N_ph / N_e = (P λ / h c) / (I / e) = 1e-3 W · 500e-9 m · e / (h c · 1e-3 A).
    const r = computeEqePoint(
      point({ wavelengths: [499, 500], powersUwPerNm: [1000, 1000] }),
    );
    expect(r.totalPowerUw).toBeCloseTo(1000, 9);
    expect(r.eqePercent).toBeCloseTo(40.3277, 3);
    expect(r.peakWavelengthNm).toBe(500);
  });

  it("gives luminance and current efficiency of 1 mW at 555 nm on 1 mm²", () => {
    // L = 683 lm/W · 1e-3 W / (π · 1e-6 m²); J = 1 mA / 0.01 cm² = 100 mA/cm².
    const r = computeEqePoint(
      point({ wavelengths: [554, 555], powersUwPerNm: [1000, 1000] }),
    );
    expect(r.luminanceCdM2 / 2.174e5).toBeCloseTo(1, 3);
    expect(r.currentDensityMaCm2).toBeCloseTo(100, 9);
    expect(r.currentEfficiencyCdA).toBeCloseTo(217.4, 1);
    // x̄, ȳ, z̄ at 555 nm: 0.51205, 1, 0.00575.
    expect(r.chromaticity.x).toBeCloseTo(0.33736, 4);
    expect(r.chromaticity.y).toBeCloseTo(0.65884, 4);
  });

  it("keeps the current's sign but takes its size for the density", () => {
    const r = computeEqePoint(point({ currentMa: -2, emittingAreaMm2: 4 }));
    expect(r.currentMa).toBe(-2);
    expect(r.currentDensityMaCm2).toBe(50);
  });

  it.each([
    ["zero", 0],
    ["not finite", Number.NaN],
  ])("gives EQE and CE 0 for a current that is %s", (_, currentMa) => {
    const r = computeEqePoint(
      point({ wavelengths: [554, 555], powersUwPerNm: [1, 1], currentMa }),
    );
    expect(r.currentMa).toBe(0);
    expect([r.eqePercent, r.currentEfficiencyCdA]).toEqual([0, 0]);
    expect(r.luminanceCdM2).toBeGreaterThan(0);
  });

  it.each([0, -1, Number.NaN])(
    "takes 1 mm² for an emitting area of %s",
    (emittingAreaMm2) => {
      const r = computeEqePoint(point({ emittingAreaMm2 }));
      expect(r.currentDensityMaCm2).toBe(100);
    },
  );
});

describe("computeEqePoint integration band", () => {
  it("integrates inclusively and never counts the interval before the first pixel", () => {
    const r = computeEqePoint(
      point({
        wavelengths: [379, 380, 381, 782],
        powersUwPerNm: [5, 7, 11, 13],
      }),
    );
    // 379 lies outside; 380 and 381 stand for 1 nm each; 782 lies outside.
    expect(r.totalPowerUw).toBe(18);
  });

  it("swaps a reversed band and fills a non-finite bound with the default", () => {
    const base = {
      wavelengths: [500, 600, 700, 800],
      powersUwPerNm: [1, 1, 1, 1],
    };
    const reversed = computeEqePoint(
      point({ ...base, wavelengthRange: { min: 650, max: 550 } }),
    );
    expect(reversed.totalPowerUw).toBe(100);
    const open = computeEqePoint(
      point({ ...base, wavelengthRange: { min: Number.NaN, max: Infinity } }),
    );
    expect(open.totalPowerUw).toBe(200);
  });

  it("counts negative and broken powers as 0", () => {
    const r = computeEqePoint(
      point({
        wavelengths: [500, 501, 502, 503],
        powersUwPerNm: [9, -4, Number.NaN, 3],
      }),
    );
    expect(r.totalPowerUw).toBe(3);
    expect(r.peakWavelengthNm).toBe(503);
  });
});

describe("computeEqePoint counts peak", () => {
  const spectrum = {
    wavelengths: [500, 510, 520, 530],
    powersUwPerNm: [0, 40, 10, 0],
  };

  it("dims a point whose counts peak stays below the threshold, keeping the peak", () => {
    const r = computeEqePoint(
      point({
        ...spectrum,
        counts: [1, 5, 8, 8],
        peakThresholdCounts: 10,
      }),
    );
    expect(r.peakIntensityCounts).toBe(8);
    expect(r.peakWavelengthNm).toBe(520);
    expect([r.totalPowerUw, r.luminanceCdM2, r.eqePercent]).toEqual([0, 0, 0]);
    expect(r.currentEfficiencyCdA).toBe(0);
    expect(r.chromaticity).toEqual({ x: null, y: null });
  });

  it("lets a peak at the threshold emit, and its wavelength replaces the power peak's", () => {
    const r = computeEqePoint(
      point({ ...spectrum, counts: [1, 5, 10, 2], peakThresholdCounts: 10 }),
    );
    expect(r.peakIntensityCounts).toBe(10);
    expect(r.peakWavelengthNm).toBe(520);
    expect(r.totalPowerUw).toBe(500);
  });

  it("without counts emits and reports the first integrated pixel when all is dark", () => {
    const r = computeEqePoint(
      point({
        wavelengths: [300, 400, 410],
        powersUwPerNm: [0, 0, 0],
        peakThresholdCounts: 1e9,
      }),
    );
    expect(r.peakIntensityCounts).toBeNull();
    expect(r.peakWavelengthNm).toBe(400);
    expect(r.chromaticity).toEqual({ x: null, y: null });
  });

  it("looks for the counts peak only inside the band", () => {
    const r = computeEqePoint(
      point({
        wavelengths: [370, 400, 410],
        powersUwPerNm: [0, 1, 1],
        counts: [900, Number.NaN, 20],
      }),
    );
    expect(r.peakIntensityCounts).toBe(20);
    expect(r.peakWavelengthNm).toBe(410);
  });
});

describe("sweepLevels", () => {
  const tenths = Array.from({ length: 51 }, (_, i) =>
    Number((i / 10).toFixed(1)),
  );

  it.each([
    ["upwards in tenths", 0, 5, 0.1, tenths],
    ["downwards", 5, 0, -0.1, [...tenths].reverse()],
    ["downwards with a positive step", 5, 0, 0.1, [...tenths].reverse()],
    ["ending on the stop level", 0, 1, 0.3, [0, 0.3, 0.6, 0.9, 1]],
    ["with a zero step", 0, 1, 0, [0]],
    ["with a broken step", 2, 1, Number.NaN, [2]],
    ["with a broken stop", 0, Infinity, 0.1, []],
  ])("walks %s", (_, start, stop, step, expected) => {
    expect(sweepLevels(start, stop, step)).toEqual(expected);
  });

  it("keeps a 2001-level sweep whole and counts what a longer one would need", () => {
    const levels = sweepLevels(0, 20, 0.01);
    expect(levels).toHaveLength(2001);
    expect(levels.slice(-2)).toEqual([19.99, 20]);
    expect(sweepLevelCount(0, 20, 0.01)).toBe(2001);
    expect(sweepLevelCount(0, 20.005, 0.01)).toBe(2002);
    expect(sweepLevelCount(0, 1e6, 1)).toBe(1000001);
    expect(sweepLevelCount(5, 0, 0.1)).toBe(51);
    expect(sweepLevelCount(0, 1, 0.3)).toBe(5);
    expect(sweepLevelCount(0, 1, 0)).toBe(1);
  });
});

describe("readingProblem", () => {
  it.each([
    // level, read voltage, read current, marked
    [1, 1, 2, false],
    [1, 1.0199, 2, false],
    [1, 0.9801, 2, false],
    [1, 1.0201, 2, true],
    [1, 0.98, 2, false],
    [-5, -5.059, -2, false],
    [-5, -5.061, -2, true],
    [0, 0.0099, 0, false],
    [0, 0.0101, 0, true],
    [0, 0, 0, false],
    // What an output that never followed reads: nothing at all.
    [3, 0, 0, true],
    [0.005, 0.005, 0, true],
    [3, 3, 0, true],
    [3, 3, -1e-9, false],
    [3, Number.NaN, 1, true],
    [3, 3, Number.NaN, true],
  ])(
    "at %f V set, %f V and %f mA read: marked %s",
    (level, voltage, current, marked) => {
      expect(readingProblem(level, voltage, current) !== null).toBe(marked);
    },
  );

  it("names what is wrong", () => {
    expect(readingProblem(3, 0, 0)).toBe(
      "读取电压 0.000000 V 与设定电压 3.000000 V 不符",
    );
    expect(readingProblem(3, 3, 0)).toBe("设定电压 3.000000 V 时读取电流为 0");
  });
});
