import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../state/settingsModel";
import {
  eqeDataRoot,
  exportName,
  writeEqeCsv,
  writeEqePowerCsv,
  type EqeRecord,
} from "./eqeFiles";
import {
  AREA_REFUSED,
  DEFAULT_EQE_SETTINGS,
  enteredValue,
  fieldEntry,
  BAND_REFUSED,
  AREA_TOO_LARGE,
  parseEqeSettings,
  PEAK_THRESHOLD_REFUSED,
  serializeEqeSettings,
  STABLE_TIME_TOO_LONG,
  STABLE_TIME_REFUSED,
} from "./eqeSettings";

const record = (patch: Partial<EqeRecord>): EqeRecord => ({
  index: 1,
  time: "2026-05-04 14:22:08",
  voltageV: 3.1,
  currentMa: -0.0123456789,
  currentDensityMaCm2: 0.30864197,
  totalPowerUw: 12.3456789,
  peakIntensityCounts: 4095.6,
  peakWavelengthNm: 520.12345,
  luminanceCdM2: 1234.5,
  eqePercent: 7.25,
  currentEfficiencyCdA: 40,
  x: 0.123456,
  y: 0.65432,
  suspect: null,
  ...patch,
});

describe("results CSV", () => {
  it("matches the golden file, quoting where a comma stands and ending every row in CR LF", () => {
    const text = writeEqeCsv([
      record({}),
      record({
        index: 2,
        peakIntensityCounts: null,
        peakWavelengthNm: null,
        y: null,
        eqePercent: Number.NaN,
      }),
    ]);
    expect(text).toBe(
      '序号,时间,读取电压(V),读取电流(mA),电流密度(mA/cm²),总功率(uW),峰强(counts),峰值波长(nm),亮度L(cd/m²),EQE(%),电流效率CE(cd/A),"色品坐标(x,y)"\r\n' +
        '1,2026-05-04 14:22:08,3.100000000,-0.012345679,0.308641970,12.345679,4096,520.123,1234.500000,7.250000,40.000000,"0.12346, 0.65432"\r\n' +
        "2,2026-05-04 14:22:08,3.100000000,-0.012345679,0.308641970,12.345679,,,1234.500000,,40.000000,\r\n",
    );
  });

  it("writes the power CSV by the first spectrum's wavelengths", () => {
    expect(writeEqePowerCsv([])).toBe("wavelength_nm\r\n");
    const text = writeEqePowerCsv([
      { label: "0.000 V", wavelengths: [400, 500.5], powersUwPerNm: [0, 1.5] },
      {
        label: "1.000 V",
        wavelengths: [400, 500.5],
        powersUwPerNm: [Infinity],
      },
    ]);
    expect(text).toBe(
      "wavelength_nm,0.000 V,1.000 V\r\n" +
        "400.000,0.000000000,\r\n" +
        "500.500,1.500000000,\r\n",
    );
  });
});

describe("export names and folder", () => {
  const at = new Date(2026, 0, 2, 3, 4, 5);

  it.each([
    [false, "batch", "全关", "全关-20260102-030405"],
    [true, "  ", "全关", "全关-20260102-030405"],
    [true, ' a/b\\c:*?"<>| d ', "12", "a_b_c__d-12-20260102-030405"],
    [true, "..", "全开", "eqe-全开-20260102-030405"],
  ])("prefix %s %j, probe %s gives %s", (enabled, prefix, probe, name) => {
    expect(exportName(enabled, prefix, probe, at)).toBe(name);
  });

  it("takes the project, then the data and auto-save paths, then the program folder, never the working folder", () => {
    const s = defaultSettings();
    expect(eqeDataRoot(s, null)).toBeNull();
    expect(eqeDataRoot(s, "/opt/halvora")).toBe(
      "/opt/halvora/Kestrune_EQE/data",
    );
    s.global.autoSavePath = "D:\\auto\\";
    expect(eqeDataRoot(s, null)).toBe("D:\\auto\\data");
    s.spectrum.dataPath = "/srv/data//";
    expect(eqeDataRoot(s, null)).toBe("/srv/data/data");
    s.global.projectPath = "/lab/p";
    expect(eqeDataRoot(s, null)).toBe("/lab/p/data");
  });
});

describe("stored EQE settings", () => {
  it("read numbers from texts, steps as their size, and ignore what does not fit", () => {
    const s = parseEqeSettings(
      JSON.stringify({
        stableTimeMs: "2.5",
        stepLevel: -0.2,
        startLevel: null,
        stopLevel: "x",
        emittingAreaMm2: true,
        probePosition: "17",
        filePrefixEnabled: "yes",
        filePrefix: 5,
      }),
    );
    expect(s).toEqual({
      ...DEFAULT_EQE_SETTINGS,
      stableTimeMs: 2.5,
      stepLevel: 0.2,
      startLevel: 0,
    });
    expect(parseEqeSettings('{"probePosition":"16"}').probePosition).toBe("16");
  });

  it.each([
    ["emittingAreaMm2", -4, { refused: AREA_REFUSED }],
    ["emittingAreaMm2", 0, { refused: AREA_REFUSED }],
    ["emittingAreaMm2", 0.5, { value: 0.5, notice: null }],
    ["emittingAreaMm2", 1e9, { refused: AREA_TOO_LARGE }],
    ["emittingAreaMm2", 1e6, { value: 1e6, notice: null }],
    ["stableTimeMs", 1e9, { refused: STABLE_TIME_TOO_LONG }],
    ["stableTimeMs", 3_600_000, { value: 3_600_000, notice: null }],
    [
      "rangeStartNm",
      -5,
      { refused: "起始波长超出 0 ~ 10000 nm 的范围，输入未采用" },
    ],
    [
      "rangeEndNm",
      1e9,
      { refused: "结束波长超出 0 ~ 10000 nm 的范围，输入未采用" },
    ],
    ["rangeEndNm", 10000, { value: 10000, notice: null }],
    ["stableTimeMs", -100, { refused: STABLE_TIME_REFUSED }],
    ["stableTimeMs", 0, { value: 0, notice: null }],
    ["stepLevel", -0.2, { value: 0.2, notice: null }],
  ] as const)("take an entered %s of %d as %j", (key, value, taken) => {
    expect(enteredValue(key, value)).toEqual(taken);
  });

  it.each([
    ["stableTimeMs", "-100", null, "error", STABLE_TIME_REFUSED],
    ["stableTimeMs", "1e9", null, "error", STABLE_TIME_TOO_LONG],
    ["emittingAreaMm2", "1e9", null, "error", AREA_TOO_LARGE],
    [
      "rangeStartNm",
      "-5",
      null,
      "error",
      "起始波长超出 0 ~ 10000 nm 的范围，输入未采用",
    ],
    [
      "rangeEndNm",
      "1e9",
      null,
      "error",
      "结束波长超出 0 ~ 10000 nm 的范围，输入未采用",
    ],
    ["stableTimeMs", " 250 ", 250, "notice", ""],
    ["emittingAreaMm2", "0", null, "error", AREA_REFUSED],
    ["startLevel", "abc", null, "error", "起始电压需要一个数字，“abc”未采用"],
    ["stepLevel", "  ", null, "error", "步长不能为空，输入未采用"],
    [
      "peakThresholdCounts",
      "1e999",
      null,
      "error",
      "峰强阈值需要一个数字，“1e999”未采用",
    ],
    ["peakThresholdCounts", "-1", null, "error", PEAK_THRESHOLD_REFUSED],
    ["peakThresholdCounts", "0", 0, "notice", ""],
    [
      "stopLevel",
      "1e9",
      null,
      "error",
      "结束电压超出源表 ±210 V 的范围，输入未采用",
    ],
    ["startLevel", "-210", -210, "notice", ""],
    ["rangeStartNm", "760", null, "error", BAND_REFUSED],
    ["rangeStartNm", "759.5", 759.5, "notice", ""],
    ["rangeEndNm", "300", null, "error", BAND_REFUSED],
  ] as const)(
    "answer an entry of %s = %j with the value %j and a %s that replaces the last one: %j",
    (key, text, value, kind, message) => {
      expect(fieldEntry(key, text, DEFAULT_EQE_SETTINGS)).toEqual({
        value,
        kind,
        message,
      });
    },
  );

  it("keep the defaults for stored values an entry would refuse", () => {
    const s = parseEqeSettings(
      JSON.stringify({
        emittingAreaMm2: -4,
        stableTimeMs: 1e12,
        peakThresholdCounts: -1,
        stopLevel: 1e9,
        rangeStartNm: 800,
        rangeEndNm: 700,
      }),
    );
    expect(s).toEqual(DEFAULT_EQE_SETTINGS);
    // A band stored whole beyond the default end is taken.
    const far = parseEqeSettings('{"rangeStartNm":800,"rangeEndNm":900}');
    expect([far.rangeStartNm, far.rangeEndNm]).toEqual([800, 900]);
  });

  it.each([null, "{", "[1]", '"text"'])("keep the defaults for %j", (text) => {
    expect(parseEqeSettings(text)).toEqual(DEFAULT_EQE_SETTINGS);
  });

  it("store every key in its order and read them back", () => {
    const s = {
      ...DEFAULT_EQE_SETTINGS,
      filePrefix: "a,b",
      probePosition: "全开",
    };
    const text = serializeEqeSettings(s);
    expect(Object.keys(JSON.parse(text))).toEqual(
      Object.keys(DEFAULT_EQE_SETTINGS),
    );
    expect(parseEqeSettings(text)).toEqual(s);
  });
});
