import { describe, expect, it } from "vitest";
import type { ResponseCoefficientResult } from "../../processing/calibrationMath";
import type { RadiometricCalibration } from "../../services/spectrumRecordTypes";
import type { Channel } from "./calibrationChannels";
import {
  chartDatasets,
  mainSeries,
  yRange,
  type DrawInputs,
} from "./calibrationDisplay";
import {
  coefficientRows,
  coefficientTable,
  darkTable,
  fiveNmTable,
  lampTable,
  statusChips,
} from "./calibrationTables";
import { emptyWork, loadLamp, type ChartMode } from "./calibrationWorkflow";

const params = { integrationTimeMs: 100, averageCount: 1, smoothingCount: 1 };

function inputs(change: Partial<DrawInputs> = {}): DrawInputs {
  return {
    channels: [],
    keySerial: "S1",
    deviceWavelengths: [],
    calibrating: true,
    work: emptyWork(),
    chartMode: "coefficients",
    storedCalibration: null,
    storedCalibrations: {},
    latest: null,
    settings: params,
    ...change,
  };
}

function calibration(
  serial: string,
  wavelengths: number[],
  coefficients: number[],
  extra: Partial<RadiometricCalibration> = {},
): RadiometricCalibration {
  return {
    deviceSerial: serial,
    deviceModel: "",
    wavelengths,
    responseCoefficients: coefficients,
    standardLampFile: "std.lmp",
    capturedAt: "",
    params,
    ...extra,
  };
}

const channel = (serial: string, wavelengths: number[]): Channel => ({
  serial,
  label: serial,
  deviceType: "",
  wavelengths,
  intensities: wavelengths.map(() => 1),
  params,
});

describe("5-nm table", () => {
  const points = [
    { wavelength: 402, value: 10 },
    { wavelength: 398, value: 2 },
    { wavelength: 404, value: NaN },
    { wavelength: 411, value: 31 },
  ];

  it("interpolates between neighbours and repeats the end values outside", () => {
    expect(fiveNmTable(points, { min: 390, max: 420 }, true)).toEqual([
      { wavelength: 390, value: 2 },
      { wavelength: 395, value: 2 },
      { wavelength: 400, value: 6 },
      { wavelength: 405, value: 17 },
      { wavelength: 410, value: 29 },
      { wavelength: 415, value: 31 },
      { wavelength: 420, value: 31 },
    ]);
  });

  it("rounds counts halves upwards but leaves other values whole", () => {
    const pts = [
      { wavelength: 400, value: 1.00001 },
      { wavelength: 410, value: 2.00002 },
    ];
    expect(fiveNmTable(pts, { min: 405, max: 405 }, true)).toEqual([
      { wavelength: 405, value: 2 },
    ]);
    expect(
      fiveNmTable(pts, { min: 405, max: 405 }, false)[0].value,
    ).toBeCloseTo(1.500015, 12);
    expect(fiveNmTable([], { min: 0, max: 5 }, true)).toEqual([]);
    expect(fiveNmTable(pts, null, true)).toEqual([]);
  });
});

describe("coefficient table", () => {
  it("prints a stored calibration's coefficients with their own digits", () => {
    const wl = [400, 405, 410, 415];
    const stored = calibration("S1", wl, [1.23456e-5, 2.5e-5, NaN, 3e-5], {
      validWavelengthRange: { min: 400, max: 410 },
      lampData: [
        { wavelength: 380, power: 1 },
        { wavelength: 420, power: 1 },
      ],
    });
    const view = inputs({
      calibrating: false,
      storedCalibration: stored,
      deviceWavelengths: wl,
    });
    const series = mainSeries(view);
    const table = coefficientTable(view, series, coefficientRows(view, series));
    expect(table.rows).toEqual([
      ["400.00", "1.2346"],
      ["405.00", "2.5000"],
      ["410.00", "2.7500"],
    ]);
    expect(table.badge).toEqual({ text: "已保存", tone: "ready" });
    expect(lampTable(view).rows[0]).toEqual(["380.00", "1.00000e+0"]);
  });

  it("lists a fresh result's pixels inside the valid range, gaps included", () => {
    const wl = [390, 400, 410, 420, 430];
    const result: ResponseCoefficientResult = {
      coefficients: [NaN, 2e-5, NaN, 4e-5, NaN],
      interpolatedPowers: [],
      warnings: ["w"],
      validCount: 2,
      validWavelengthRange: { min: 400, max: 420 },
      lampWavelengthRange: { min: 395, max: 425 },
    };
    const work = { ...emptyWork(), results: { S1: result } };
    const view = inputs({ work, deviceWavelengths: wl });
    const series = mainSeries(view);
    const table = coefficientTable(view, series, coefficientRows(view, series));
    expect(table.rows).toEqual([
      ["400.00", "2.0000"],
      ["410.00", "—"],
      ["420.00", "4.0000"],
    ]);
    expect(table.badge).toEqual({ text: "已计算 2 点", tone: "computed" });
    expect(statusChips(view)).toMatchObject({
      chips: [{}, {}, {}, { ready: false, detail: "400.0-420.0 nm" }],
      warnings: 1,
    });
  });

  it("stitches two overlapping devices: the later-starting range wins from its start", () => {
    const uv = Array.from({ length: 41 }, (_, i) => 300 + 5 * i); // 300..500
    const nir = Array.from({ length: 41 }, (_, i) => 450 + 5 * i); // 450..650
    const view = inputs({
      channels: [channel("UV", uv), channel("NIR", nir)],
      keySerial: "UV",
      storedCalibrations: {
        UV: calibration(
          "UV",
          uv,
          uv.map(() => 1e-5),
          {
            validWavelengthRange: { min: 300, max: 500 },
          },
        ),
        NIR: calibration(
          "NIR",
          nir,
          nir.map(() => 2e-5),
          {
            validWavelengthRange: { min: 450, max: 650 },
          },
        ),
      },
    });
    const rows = coefficientRows(view, mainSeries(view));
    const at = (w: number) => rows.find((r) => r.wavelength === w)?.value;
    expect([at(300), at(445), at(450), at(500), at(650)]).toEqual([
      1, 1, 2, 2, 2,
    ]);
    expect(rows).toHaveLength(71);
    expect(chartDatasets(view, mainSeries(view)).map((d) => d.label)).toEqual([
      "UV 定标系数",
      "NIR 定标系数",
    ]);
  });
});

describe("chart", () => {
  it("divides the dark-subtracted S0 by its own exposure for the power curve", () => {
    const wl = [400, 410];
    const work = {
      ...emptyWork(),
      s0Subtracted: { S1: [1000, 0] },
      s0Params: { S1: { ...params, integrationTimeMs: 50 } },
      results: {
        S1: {
          coefficients: [2e-4, 1e-4],
          interpolatedPowers: [],
          warnings: [],
          validCount: 2,
        },
      },
    };
    const view = inputs({
      work,
      deviceWavelengths: wl,
      chartMode: "power",
      settings: { ...params, integrationTimeMs: 999 },
    });
    const [p0, p1] = mainSeries(view)!.values;
    expect(p0).toBeCloseTo(4, 12);
    expect(p1).toBe(0);
  });

  it.each([
    ["auto", [2, 10], { min: 0, max: 10.64 }],
    ["auto", [-5, -5], { min: -5.4, max: -4.6 }],
    ["auto", [NaN], { min: 0, max: 20 }],
    ["global", [2, 10], { min: 0, max: 20 }],
  ] as const)("y range in %s mode over %j", (mode, values, expected) => {
    const range = yRange(
      { min: 0, max: 20, mode },
      {
        wavelengths: [],
        values: [...values],
        label: "",
        axisTitle: "",
        color: "",
      },
    );
    expect(range.min).toBeCloseTo(expected.min, 10);
    expect(range.max).toBeCloseTo(expected.max, 10);
  });

  it("shows the dark and S0 tables only over the lamp's range", () => {
    const wl = [400, 401, 402];
    const work = { ...emptyWork(), dark: { S1: [5, 6, 7] } };
    const view = inputs({
      work,
      deviceWavelengths: wl,
      chartMode: "spectrum" as ChartMode,
    });
    expect(darkTable(view)).toMatchObject({
      badge: { text: "已采集 3 点" },
      rows: [],
    });
    const lamp = {
      fileName: "l",
      rows: [
        { wavelength: 395, power: 1 },
        { wavelength: 900, power: 1 },
      ],
    };
    expect(
      darkTable(inputs({ ...view, work: { ...work, lamp } })).rows,
    ).toEqual([
      ["395.00", "5.0"],
      ["400.00", "5.0"],
    ]);
  });
});

describe("status row", () => {
  it("keeps a lamp file's skipped lines in sight while that lamp is loaded", () => {
    const notice = (text: string) =>
      statusChips(inputs({ work: loadLamp(emptyWork(), "a.lmp", text).work! }))
        .lampNotice;
    expect(notice("400  1\n450 5\n460 7\n500\t2\n")).toBe(
      "灯文件中有 2 行数据未能识别，已跳过（列之间需用制表符或至少两个空格分隔）",
    );
    expect(notice("400  1\n500\t2\n")).toBe("");
    expect(statusChips(inputs()).lampNotice).toBe("");
  });
});
