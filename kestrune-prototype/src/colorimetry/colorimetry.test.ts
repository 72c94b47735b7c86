import { describe, expect, it } from "vitest";
import {
  cieTables,
  colorMatchingAt,
  computePhotometry,
  mccamyCct,
  parseCmfTable,
  preparePowerSamples,
  WARN_APERTURE,
  WARN_EMITTING_AREA,
  WARN_SOLID_ANGLE,
  WARN_TOO_FEW,
  type PhotometryInput,
} from "./colorimetry";
import { formatMetric, roundMetric } from "./metricFormat";

const range = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => from + i);

/** 1 mW/nm at `nm`, nothing at the neighbouring whole nanometres. */
function line(nm: number, extra: Partial<PhotometryInput> = {}) {
  return computePhotometry({
    wavelengths: [nm - 1, nm, nm + 1],
    powersMwPerNm: [0, 1, 0],
    ...extra,
  });
}

describe("cieTables", () => {
  it("holds 471 contiguous rows per observer, 360 to 830 nm", () => {
    for (const table of Object.values(cieTables)) {
      expect(table).toHaveLength(471);
      expect(table.every((row, k) => row.wavelength === 360 + k)).toBe(true);
    }
  });

  // Rows as the CIE publishes them.
  it.each([
    ["cie1931-2", 360, [0.0001299, 3.917e-6, 0.0006061]],
    ["cie1931-2", 555, [0.5120501, 1, 0.005749999]],
    ["cie1931-2", 600, [1.0622, 0.631, 0.0008]],
    ["cie1931-2", 830, [1.251141e-6, 4.5181e-7, 0]],
    ["cie1964-10", 555, [0.616053, 0.99911, 0.001091]],
    ["cie1964-10", 600, [1.12399, 0.65834, 0]],
  ] as const)("%s at %d nm", (observer, nm, [x, y, z]) => {
    expect(cieTables[observer][nm - 360]).toEqual({ wavelength: nm, x, y, z });
  });

  it("sums the 2° ȳ to the published 106.857 and keeps z̄10 at 0 from 560 nm", () => {
    const sum = cieTables["cie1931-2"].reduce((s, r) => s + r.y, 0);
    expect(sum).toBeCloseTo(106.857, 3);
    expect(cieTables["cie1964-10"].slice(200).every((r) => r.z === 0)).toBe(
      true,
    );
    expect(cieTables["cie1964-10"][199].z).toBeGreaterThan(0);
  });

  it("parses only rows of four numbers and sorts them", () => {
    const rows = parseCmfTable(
      "wavelength_nm,x_bar,y_bar,z_bar\r\n401,1,2,3\r\n400,4,5,6\n402,1,,3\n403,1,2\n404,x,2,3\n",
    );
    expect(rows).toEqual([
      { wavelength: 400, x: 4, y: 5, z: 6 },
      { wavelength: 401, x: 1, y: 2, z: 3 },
    ]);
  });
});

describe("colorMatchingAt", () => {
  it.each([
    [830, cieTables["cie1931-2"][470]],
    [555, cieTables["cie1931-2"][195]],
  ])("answers the row at %d nm", (nm, row) => {
    expect(colorMatchingAt(nm)).toEqual({ x: row.x, y: row.y, z: row.z });
  });

  it("interpolates between rows and is 0 outside the tables", () => {
    const [a, b] = [cieTables["cie1931-2"][469], cieTables["cie1931-2"][470]];
    const mid = colorMatchingAt(829.5);
    expect(mid.x).toBeCloseTo((a.x + b.x) / 2, 15);
    expect(mid.y).toBeCloseTo((a.y + b.y) / 2, 15);
    for (const nm of [359.9, 830.1, Number.NaN]) {
      expect(colorMatchingAt(nm)).toEqual({ x: 0, y: 0, z: 0 });
    }
  });

  it("uses the 10° table for its key only", () => {
    expect(colorMatchingAt(600, "cie1964-10")).toEqual({
      x: 1.12399,
      y: 0.65834,
      z: 0,
    });
    expect(colorMatchingAt(600, "other")).toEqual(colorMatchingAt(600));
  });
});

describe("mccamyCct", () => {
  it.each([
    ["D65", 0.3127, 0.329, 6505],
    ["A", 0.44757, 0.40745, 2857],
    ["D50", 0.3457, 0.3585, 5002],
  ])("%s is about its published CCT", (_, x, y, kelvin) => {
    expect(Math.abs(mccamyCct(x, y)! - kelvin)).toBeLessThan(3);
  });

  it.each([
    [null, 0.3],
    [0.3, null],
    [0.3, 0.1858],
    [0.9, 0.1],
    [0.832, 0.2358],
  ])("has no answer for (%s, %s)", (x, y) => {
    expect(mccamyCct(x, y)).toBeNull();
  });
});

describe("preparePowerSamples", () => {
  it("keeps finite pairs in the band, sorted, first of equal wavelengths", () => {
    const samples = preparePowerSamples({
      wavelengths: [500, 400, 450, 400, 600, Number.NaN, 550],
      powersMwPerNm: [5, 1, Number.NaN, 2, 6, 7],
      wavelengthRange: { min: 400, max: 550 },
    });
    expect(samples).toEqual([
      { wavelength: 400, power: 1 },
      { wavelength: 500, power: 5 },
    ]);
  });
});

describe("computePhotometry", () => {
  const flat = (observer: string) =>
    computePhotometry({
      wavelengths: range(360, 830),
      powersMwPerNm: range(360, 830).map(() => 1),
      observer,
    });

  it.each(["cie1931-2", "cie1964-10"])(
    "puts a flat spectrum at x = y = 1/3 (%s)",
    (observer) => {
      const { chromaticity } = flat(observer);
      expect(Math.abs(chromaticity.x! - 1 / 3)).toBeLessThan(1e-3);
      expect(Math.abs(chromaticity.y! - 1 / 3)).toBeLessThan(1e-3);
      expect(chromaticity.uPrime).toBeCloseTo(4 / 19, 3);
      expect(chromaticity.vPrime).toBeCloseTo(9 / 19, 3);
    },
  );

  /** A blackbody at `kelvin` by Planck's law, 360-830 nm at 1 nm, in arbitrary mW/nm. */
  const blackbody = (kelvin: number, observer: string) => {
    const nm = range(360, 830);
    return computePhotometry({
      wavelengths: nm,
      powersMwPerNm: nm.map(
        (l) => ((l * 1e-3) ** -5 / Math.expm1(1.4388e7 / (l * kelvin))) * 1e-3,
      ),
      observer,
    });
  };

  it.each([
    ["cie1931-2", 1500],
    ["cie1931-2", 1800],
    ["cie1931-2", 2856],
    ["cie1964-10", 2856],
    ["cie1964-10", 6500],
    ["cie1931-2", 10000],
    ["cie1931-2", 15000],
    ["cie1931-2", 25000],
    ["cie1964-10", 25000],
  ])(
    "reads a blackbody's temperature from the 2° chromaticity (%s, %d K)",
    (observer, kelvin) => {
      const r = blackbody(kelvin, observer);
      expect(Math.abs(r.chromaticity.cctK! / kelvin - 1)).toBeLessThan(2e-4);
    },
  );

  // A source drifting hotter must never read colder, and 1 K more must read
  // about 1 K more, also where McCamy's stretch used to end.
  it.each([
    ["cie1931-2", 9990, 10010],
    ["cie1964-10", 9990, 10010],
    ["cie1931-2", 1790, 1810],
  ])(
    "reads %s blackbodies from %d to %d K without a step",
    (observer, from, to) => {
      let last = blackbody(from, observer).chromaticity.cctK!;
      for (let kelvin = from + 1; kelvin <= to; kelvin += 1) {
        const cct = blackbody(kelvin, observer).chromaticity.cctK!;
        expect(Math.abs(cct - last - 1)).toBeLessThan(0.5);
        last = cct;
      }
    },
  );

  // Where McCamy's cubic used to answer, a reading moves no farther than the
  // cubic's own error: a few tenths of a percent in its heart, about 1 % at
  // the ends of its stretch.
  it.each([
    [2856, 6504, 0.003],
    [1800, 10000, 0.015],
  ])(
    "moves blackbody readings from %d to %d K by less than %f of McCamy's",
    (from, to, share) => {
      for (let kelvin = from; kelvin <= to; kelvin += 100) {
        const { x, y, cctK } = blackbody(kelvin, "cie1931-2").chromaticity;
        const before = mccamyCct(x, y)!;
        expect(Math.abs(cctK! / before - 1)).toBeLessThan(share);
      }
    },
  );

  it("gives none past the hottest temperature a light is given", () => {
    expect(blackbody(2e5, "cie1931-2").chromaticity.cctK).toBeNull();
  });

  it.each([
    ["a deep red", 700],
    ["a green", 530],
    ["a blue", 460],
  ])("gives %s line no colour temperature", (_, nm) => {
    for (const observer of ["cie1931-2", "cie1964-10"]) {
      const r = line(nm, { observer });
      expect(r.chromaticity.x).not.toBeNull();
      expect(r.chromaticity.cctK).toBeNull();
    }
  });

  it("gives 0.683 lm for 1 mW at 555 nm, with either observer", () => {
    expect(line(555).luminousFluxLm).toBeCloseTo(0.683, 6);
    // Luminous quantities are SI: V(λ) even when chromaticity uses 10°.
    const ten = line(555, { observer: "cie1964-10" });
    expect(ten.luminousFluxLm).toBeCloseTo(0.683, 6);
    expect(ten.tristimulus.Y).toBeCloseTo(0.001 * 0.99911, 9);
  });

  it("derives the geometry figures from the flux", () => {
    const r = line(555, {
      apertureDiameterMm: 20,
      emittingAreaMm2: 2,
      solidAngleEnabled: true,
      solidAngleSr: 0.5,
    });
    const areaM2 = Math.PI * 1e-4;
    expect(r.totalRadiantPowerMw).toBeCloseTo(1, 12);
    expect(r.irradianceMwCm2).toBeCloseTo(1 / (Math.PI * 1), 9);
    expect(r.irradianceWm2).toBeCloseTo(0.001 / areaM2, 9);
    expect(r.radianceWm2Sr).toBeCloseTo(0.001 / 2e-6 / Math.PI, 6);
    expect(r.illuminanceLx).toBeCloseTo(0.683 / areaM2, 6);
    expect(r.luminousIntensityCd).toBeCloseTo(0.683 / 0.5, 9);
    expect(r.luminanceCdM2).toBeCloseTo(0.683 / 2e-6 / Math.PI, 3);
    expect(r.peakWavelengthNm).toBe(555);
    expect(r.wavelengthRange).toEqual({ min: 554, max: 556 });
    expect(r.warnings).toEqual([]);
  });

  it("answers a single sample with zeros, nulls and the first warning", () => {
    const r = computePhotometry({ wavelengths: [500], powersMwPerNm: [3] });
    expect(r.sampleCount).toBe(1);
    expect(r.wavelengthRange).toEqual({ min: 500, max: 500 });
    expect(r.totalRadiantPowerMw).toBe(0);
    expect(r.luminousFluxLm).toBe(0);
    expect(r.chromaticity).toEqual({
      x: null,
      y: null,
      uPrime: null,
      vPrime: null,
      cctK: null,
    });
    expect(r.warnings).toEqual([WARN_TOO_FEW]);
  });

  it("clamps negative powers and counts them", () => {
    const r = computePhotometry({
      wavelengths: [500, 501, 502],
      powersMwPerNm: [-1, -2, -3],
    });
    expect(r.totalRadiantPowerMw).toBe(0);
    expect(r.tristimulus).toEqual({ X: 0, Y: 0, Z: 0 });
    expect(r.peakWavelengthNm).toBeNull();
    expect(r.negativePowerCount).toBe(3);
    expect(r.warnings).toEqual(["3 个负光功率点已按 0 参与光度和色度积分"]);
  });

  it("replaces bad geometry by its defaults and says so in order", () => {
    const bad = line(555, {
      apertureDiameterMm: 0,
      emittingAreaMm2: Number.NaN,
      solidAngleEnabled: true,
      solidAngleSr: -1,
    });
    expect(bad.warnings).toEqual([
      WARN_APERTURE,
      WARN_EMITTING_AREA,
      WARN_SOLID_ANGLE,
    ]);
    const good = line(555);
    expect(bad.irradianceMwCm2).toBeCloseTo(good.irradianceMwCm2, 12);
    expect(bad.luminousIntensityCd).toBeCloseTo(0.683 / (2 * Math.PI), 9);
    // Intensity not wanted: no figure and no complaint about the angle.
    const off = line(555, { solidAngleSr: -1, solidAngleEnabled: false });
    expect(off.luminousIntensityCd).toBeNull();
    expect(off.warnings).toEqual([]);
    expect(line(555, { solidAngleEnabled: true }).warnings).toEqual([]);
  });

  it("counts only the band, for the integrals, the count and the peak", () => {
    const r = computePhotometry({
      wavelengths: [400, 500, 501, 502, 700],
      powersMwPerNm: [50, 1, 2, 1, 90],
      wavelengthRange: { min: 450, max: 600 },
    });
    expect(r.sampleCount).toBe(3);
    expect(r.totalRadiantPowerMw).toBeCloseTo(3, 12);
    expect(r.peakWavelengthNm).toBe(501);
  });
});

describe("formatMetric and roundMetric", () => {
  it.each([
    [0.0004, 3, "4.000e-4", 0.0004],
    [123456, 3, "1.235e+5", 123500],
    [1234.56, 3, "1234.6", 1234.6],
    [150.123, 4, "150.12", 150.12],
    [12.345678, 4, "12.3457", 12.3457],
    [0, 2, "0.00", 0],
    [-0.5, 3, "-0.500", -0.5],
    [Number.NaN, 3, "--", null],
    [null, 3, "--", null],
  ])("%s with %d digits shows %s", (value, digits, shown, stored) => {
    expect(formatMetric(value, digits)).toBe(shown);
    expect(roundMetric(value, digits)).toBe(stored);
  });
});
