import { describe, expect, it } from "vitest";
import {
  normalizeSettings,
  normalizeVendorName,
  type SettingsRecord,
} from "./settingsModel";
import {
  buildDeviceSettingsRecord,
  normalizeDeviceSettingsRecord,
} from "./deviceSettings";

describe("normalizeSettings", () => {
  it("derives every project path from the data root when the project path is empty", () => {
    const s = normalizeSettings({
      global: { projectPath: "", dataRootPath: "D:\\Lab" },
    });
    expect(s.global.projectPath).toBe("D:\\Lab");
    expect(s.global.dataRootPath).toBe("D:\\Lab");
    expect(s.spectrum.dataPath).toBe("D:\\Lab\\data");
    expect(s.global.autoSavePath).toBe("D:\\Lab\\data");
    expect(s.spectrum.defaultIntegrationTime).toBe(10);
  });

  it("joins POSIX project paths with their own separator", () => {
    const s = normalizeSettings({ global: { projectPath: "/srv/lab/p1/" } });
    expect(s.spectrum.dataPath).toBe("/srv/lab/p1/data");
  });

  it("leaves the data paths empty without a project instead of pointing at a drive root", () => {
    const s = normalizeSettings({});
    expect(s.spectrum.dataPath).toBe("");
    expect(s.global.autoSavePath).toBe("");
  });

  it.each([
    [
      { min: -200, max: 7000 },
      { min: -1000, max: 70000 },
    ],
    [
      { min: -200, max: 7001 },
      { min: -200, max: 7001 },
    ],
  ])("dark y range %j loads as %j", (stored, expected) => {
    const s = normalizeSettings({ spectrum: { yRanges: { dark: stored } } });
    expect(s.spectrum.yRanges.dark).toEqual(expected);
    expect(s.spectrum.yRanges.counts).toEqual({ min: -1000, max: 70000 });
  });

  it("replaces the outdated power range", () => {
    const s = normalizeSettings({
      spectrum: { yRanges: { power: { min: 0, max: 50 } } },
    });
    expect(s.spectrum.yRanges.power).toEqual({ min: 0, max: 50000 });
  });

  it("layers the calibration ranges over older keys", () => {
    const s = normalizeSettings({
      spectrum: { xRange: { min: 400, max: 800 } },
      calibration: {
        spectrumRange: { min: 5, max: 500 },
        displayRange: { min: 1, max: 9, mode: "manual" },
      },
    });
    expect(s.calibration.darkSubtractedRange).toEqual({
      min: 5,
      max: 500,
      mode: "global",
    });
    expect(s.calibration.coefficientRange).toEqual({
      min: 1,
      max: 9,
      mode: "manual",
    });
    expect(s.calibration.xRange).toEqual({ min: 400, max: 800 });
    expect(s.spectrum.saveRange).toEqual({ min: 400, max: 800 });
    expect(s.calibration.displayRange).toBeDefined();
  });

  it.each([
    [
      {
        spectrum: { defaultIntegrationTime: "abc", defaultAverageCount: null },
      },
      (s: SettingsRecord) => [
        s.spectrum.defaultIntegrationTime,
        s.spectrum.defaultAverageCount,
      ],
      [10, 1],
    ],
    [
      {
        spectrum: { yRanges: { abs: { min: "x", max: 2 }, extra: { min: 1 } } },
      },
      (s: SettingsRecord) => [s.spectrum.yRanges.abs, s.spectrum.yRanges.extra],
      [{ min: -0.2, max: 2 }, undefined],
    ],
    [
      { spectrum: { xRange: { min: "400", max: 800 }, saveRange: [] } },
      (s: SettingsRecord) => [s.spectrum.xRange, s.spectrum.saveRange],
      [
        { min: null, max: 800 },
        { min: null, max: 800 },
      ],
    ],
    [
      {
        calibration: {
          wavelengthInterval: {},
          powerRange: { min: 1, max: true, mode: 3 },
        },
      },
      (s: SettingsRecord) => [
        s.calibration.wavelengthInterval,
        s.calibration.powerRange,
      ],
      [10, { min: 1, max: 50, mode: "global" }],
    ],
    [
      { global: { autoSave: "yes", projectName: 7 } },
      (s: SettingsRecord) => [s.global.autoSave, s.global.projectName],
      [true, "default"],
    ],
  ])(
    "a value of the wrong kind in %j gives way to the default",
    (record, pick, expected) => {
      expect(pick(normalizeSettings(record))).toEqual(expected);
    },
  );

  it("keeps unknown top-level keys and section order of the loaded record", () => {
    const s = normalizeSettings({ global: {}, extra: 1 });
    expect(s.extra).toBe(1);
    expect(Object.keys(s)[0]).toBe("global");
  });

  it.each([
    ["岚砾互联", "Tolvex"],
    ["宀氱牼", "Tolvex"],
    ["海洋光学", "Ocean"],
    ["娴锋磱", "Ocean"],
    ["OCEAN-2", "Ocean"],
    ["Other", "Other"],
  ])("vendor %s becomes %s", (text, vendor) => {
    expect(normalizeVendorName(text)).toBe(vendor);
    expect(
      normalizeSettings({ global: { spectrometerVendor: text } }).global
        .spectrometerVendor,
    ).toBe(vendor);
  });
});

describe("per-device settings record", () => {
  const settings = normalizeSettings({
    spectrum: { defaultIntegrationTime: 25, xRange: { min: 300, max: 900 } },
  });

  it("takes the settings' defaults where the parameters give nothing usable", () => {
    const r = buildDeviceSettingsRecord("  A/B ", settings, {
      averageCount: 2.6,
      smoothCount: "x",
    });
    expect(r.serialNumber).toBe("A/B");
    expect(r.acquisition).toEqual({
      integrationTime: 25,
      averageCount: 3,
      smoothCount: 1,
    });
    expect(r.spectrum.defaultAverageCount).toBe(3);
    expect(r.calibration.xRange).toEqual({ min: 300, max: 900 });
  });

  it.each([
    [{ spectrum: { defaultIntegrationTime: 0 }, calibration: {} }, 10],
    [
      {
        acquisition: { integrationTime: 90000 },
        spectrum: {},
        calibration: {},
      },
      60000,
    ],
    [
      {
        acquisition: { integrationTime: 0.01 },
        spectrum: {},
        calibration: {},
      },
      0.06,
    ],
  ])("loads %j with integration time %f", (value, ms) => {
    expect(
      normalizeDeviceSettingsRecord(value, "S1")?.acquisition.integrationTime,
    ).toBe(ms);
  });

  it("refuses values without both groups", () => {
    expect(normalizeDeviceSettingsRecord({ spectrum: {} }, "S")).toBeNull();
    expect(normalizeDeviceSettingsRecord("x", "S")).toBeNull();
  });
});
