import { describe, expect, it, vi } from "vitest";
import {
  computeResponseCoefficients,
  interpolateLinear,
  parseLampFile,
  readLampTable,
  WARN_BAD_INTEGRATION_TIME,
  WARN_DEVICE_EMPTY,
  WARN_LAMP_EMPTY,
  WARN_NOTHING_VALID,
  WARN_S0_LENGTH,
} from "./calibrationMath";

describe("lamp table lines", () => {
  it.each([
    ["400  1.25e-3", [{ wavelength: 400, power: 0.00125 }]],
    ["400\t-2", [{ wavelength: 400, power: -2 }]],
    ["  350nm \t 2.5 uW extra  ", [{ wavelength: 350, power: 2.5 }]],
    [".5\t5.", [{ wavelength: 0.5, power: 5 }]],
    ["400   3e\r", [{ wavelength: 400, power: 3 }]],
    ["400 1.25e-3", []],
    ["400\t\t1.25e-3", []],
    ["# 400\t1", []],
    ["// 400\t1", []],
    ["0\t1", []],
    ["-3\t1", []],
    ["nm\t1", []],
    ["400", []],
    ["400\t1e400", []],
    ["1e400\t1", []],
    [
      "500\t3\r400\t1\r",
      [
        { wavelength: 400, power: 1 },
        { wavelength: 500, power: 3 },
      ],
    ],
  ])("%j gives %j", (line, rows) => {
    expect(parseLampFile(line)).toEqual(rows);
  });

  it("sorts ascending, keeping duplicates in file order, across CRLF lines", () => {
    const text = "500\t3\r\n400\t1\r\n450\t2a\r\n450\t2b\r\n";
    expect(parseLampFile(text)).toEqual([
      { wavelength: 400, power: 1 },
      { wavelength: 450, power: 2 },
      { wavelength: 450, power: 2 },
      { wavelength: 500, power: 3 },
    ]);
    expect(parseLampFile(42)).toEqual([]);
  });

  it("counts the data lines it could not read, not headers or comments", () => {
    // A right-aligned table where some rows happen to have one blank between columns.
    const text = [
      "# lamp 1234",
      "Wavelength  Power",
      " 400  1.00",
      " 450 10.00",
      " 500  3.00",
      "1000 12.00",
      "",
    ].join("\n");
    expect(readLampTable(text)).toEqual({
      rows: [
        { wavelength: 400, power: 1 },
        { wavelength: 500, power: 3 },
      ],
      skippedDataLines: 2,
    });
  });
});

describe("interpolateLinear", () => {
  it("interpolates inside, extrapolates along the end pairs outside", () => {
    expect(interpolateLinear([450, 350, 600, 400], [400, 500], [1, 3])).toEqual(
      [2, 0, 5, 1],
    );
    // Bisection over several pairs: each target uses its own bracket.
    expect(
      interpolateLinear([1.5, 2.25, 3, 4.5], [1, 2, 3, 4], [10, 20, 40, 80]),
    ).toEqual([15, 25, 40, 100]);
  });

  it("gives not-a-number where a line cannot be drawn", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(interpolateLinear([5, 6], [5], [7])).toEqual([7, NaN]);
    expect(interpolateLinear([1, 3], [2, 2], [4, 9])).toEqual([NaN, NaN]);
    expect(interpolateLinear([1], [], [])).toEqual([NaN]);
    expect(warn).not.toHaveBeenCalled();
    expect(interpolateLinear([1], [1, 2], [1])).toEqual([NaN]);
    expect(warn).toHaveBeenCalledWith(
      "[interpolation] 源波长和源数值长度不一致",
    );
    warn.mockRestore();
  });
});

describe("computeResponseCoefficients", () => {
  const lamp = [
    { wavelength: 400, power: 1 },
    { wavelength: 500, power: 3 },
  ];

  it("gives P / S x t, which reproduces the lamp power from S0", () => {
    const result = computeResponseCoefficients({
      lampData: [
        { wavelength: 400, power: 2 },
        { wavelength: 500, power: 2 },
      ],
      deviceWavelengths: [400],
      s0Intensities: [1000],
      integrationTimeMs: 100,
    });
    expect(result.coefficients[0]).toBeCloseTo(0.0002, 15);
    expect(result.warnings).toEqual([]);

    const s0 = [500, 800, 250];
    const wl = [400, 450, 500];
    const { coefficients, interpolatedPowers } = computeResponseCoefficients({
      lampData: lamp,
      deviceWavelengths: wl,
      s0Intensities: s0,
      integrationTimeMs: 250,
    });
    const back = s0.map((s, i) => (s * coefficients[i]) / 0.25);
    back.forEach((p, i) => expect(p).toBeCloseTo(interpolatedPowers[i], 12));
  });

  it("marks each invalid pixel and counts it in one warning, in order", () => {
    const result = computeResponseCoefficients({
      lampData: [
        { wavelength: 400, power: -1 },
        { wavelength: 410, power: 0 },
        { wavelength: 500, power: 3 },
      ],
      deviceWavelengths: [390, 400, 410, 450, 460, 470, 480, 510],
      s0Intensities: [10, 10, 10, 0, -5, NaN, 100, 10],
      integrationTimeMs: 1000,
    });
    expect(result.coefficients.map((k) => Number.isFinite(k))).toEqual([
      false,
      false,
      false,
      false,
      false,
      false,
      true,
      false,
    ]);
    // 390 and 510 lie outside the lamp table: counted nowhere, though extrapolated.
    expect(Number.isFinite(result.interpolatedPowers[7])).toBe(true);
    expect(result.warnings).toEqual([
      "2 个波长点的标准灯功率 <= 0，已标记为无效",
      "2 个波长点的 S0 强度 ≤ 0，该点定标系数无效",
      "1 个波长点的插值光功率无效，该点定标系数无效",
    ]);
    expect(result.validCount).toBe(1);
    expect(result.validWavelengthRange).toEqual({ min: 480, max: 480 });
    expect(result.lampWavelengthRange).toEqual({ min: 400, max: 500 });
  });

  it("says when the lamp misses the device entirely", () => {
    const result = computeResponseCoefficients({
      lampData: [
        { wavelength: 1100.5, power: 1 },
        { wavelength: 1200, power: 1 },
      ],
      deviceWavelengths: [350, 700.25, 1000],
      s0Intensities: [1, 1, 1],
      integrationTimeMs: 10,
    });
    expect(result.warnings).toEqual([
      "灯文件波长范围 [1100.5, 1200] nm 与设备波长范围 [350.0, 1000.0] nm 无交集",
      WARN_NOTHING_VALID,
    ]);
    expect(result.validCount).toBe(0);
    expect(result.validWavelengthRange).toBeUndefined();
  });

  it.each([
    [{ lampData: [] }, WARN_LAMP_EMPTY],
    [{ lampData: [], deviceWavelengths: [] }, WARN_LAMP_EMPTY],
    [{ deviceWavelengths: [] }, WARN_DEVICE_EMPTY],
    [{ deviceWavelengths: [], s0Intensities: [] }, WARN_DEVICE_EMPTY],
    [{ s0Intensities: [1] }, WARN_S0_LENGTH],
    [{ s0Intensities: undefined }, WARN_S0_LENGTH],
    [{ integrationTimeMs: 0 }, WARN_BAD_INTEGRATION_TIME],
    [{ integrationTimeMs: -5 }, WARN_BAD_INTEGRATION_TIME],
    [{ integrationTimeMs: NaN }, WARN_BAD_INTEGRATION_TIME],
    [{ integrationTimeMs: undefined }, WARN_BAD_INTEGRATION_TIME],
  ])("refuses %j with its one warning", (change, warning) => {
    const result = computeResponseCoefficients({
      lampData: lamp,
      deviceWavelengths: [400, 450],
      s0Intensities: [10, 10],
      integrationTimeMs: 100,
      ...(change as object),
    });
    expect(result.warnings).toEqual([warning]);
    expect(result.coefficients).toEqual([]);
    expect(result.interpolatedPowers).toEqual([]);
    expect(result.validCount).toBe(0);
    expect(result.validWavelengthRange).toBeUndefined();
  });
});
