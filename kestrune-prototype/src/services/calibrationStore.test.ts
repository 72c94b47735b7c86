import { afterEach, describe, expect, it } from "vitest";
import { vi } from "vitest";
import {
  commitCalibrationFile,
  stageCalibrationFile,
  loadCalibrationSet,
  loadDeviceSpectrum,
  loadRadiometricCalibration,
  NO_SERIAL_MESSAGE,
  sanitizeSerial,
  saveDeviceSpectrum,
  saveRadiometricCalibration,
} from "./calibrationStore";
import {
  isValidRadiometricCalibration,
  isValidStoredSpectrum,
} from "./spectrumRecords";
import type {
  RadiometricCalibration,
  SpectrumRecord,
} from "./spectrumRecordTypes";
import { fileCommands, installHost } from "../test/fakeHost";

afterEach(() => {
  vi.unstubAllGlobals();
});

const axis = Array.from({ length: 64 }, (_, i) => 400 + i);
const record = (serial = "x"): SpectrumRecord => ({
  wavelengths: axis,
  intensities: axis.map(() => Number.NaN),
  params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
  vendor: "Tolvex",
  model: "UV",
  serial,
  capturedAt: "2026-01-31T08:15:00.000Z",
});

function desktop() {
  const files = new Map<string, string>();
  const host = installHost(fileCommands(files));
  return { host, files };
}

describe("sanitizeSerial", () => {
  it.each([
    [" AB:12/x ", "AB_12_x"],
    ["a\u0001b|c", "a_b_c"],
    [".", "_"],
    ["..", "__"],
    ["v1.2", "v1.2"],
    ["   ", ""],
  ])("%j -> %j", (serial, safe) => {
    expect(sanitizeSerial(serial)).toBe(safe);
  });
});

describe("device spectra", () => {
  it("stores compact JSON under the sanitised serial and reads it back", async () => {
    const { files } = desktop();
    await saveDeviceSpectrum(" AB:12/x ", "dark", record("raw"));
    const text = files.get("/opt/halvora/basic/AB_12_x/dark.json")!;
    expect(text).not.toContain(" ");
    expect(text).toContain('"intensities":[null,');
    const loaded = await loadDeviceSpectrum("AB:12/x", "dark");
    expect(loaded?.serial).toBe("AB_12_x");
    expect(isValidStoredSpectrum(loaded, "AB:12/x", axis)).toBe(true);
  });

  it("refuses another device's record and reads the pixel-indexed legacy form", async () => {
    const { files } = desktop();
    files.set("/opt/halvora/basic/S1/dark.json", JSON.stringify(record("S2")));
    files.set(
      "/opt/halvora/basic/S1/reference.json",
      JSON.stringify({ data: [5, 6], integrationTime: "50" }),
    );
    const set = await loadCalibrationSet("S1");
    expect(set.dark).toBeNull();
    expect(set.reference).toMatchObject({
      wavelengths: [0, 1],
      params: { integrationTimeMs: 50, averageCount: 1 },
      serial: "S1",
    });
    expect(isValidStoredSpectrum(set.reference, "S1", axis)).toBe(false);
  });

  it("reads null pixels as not-a-number and refuses lists of unequal length", async () => {
    const { files } = desktop();
    const nulls = axis.map((_, i) => (i === 0 ? null : 7));
    files.set(
      "/opt/halvora/basic/S1/dark.json",
      JSON.stringify({ ...record(""), intensities: nulls }),
    );
    files.set(
      "/opt/halvora/basic/S1/reference.json",
      JSON.stringify({ ...record(""), intensities: [1, 2] }),
    );
    files.set(
      "/opt/halvora/basic/S1/s0.json",
      JSON.stringify({ data: [null, "5", "0x5"] }),
    );
    const dark = await loadDeviceSpectrum("S1", "dark");
    expect(dark?.intensities[0]).toBeNaN();
    expect(dark?.intensities[1]).toBe(7);
    expect(await loadDeviceSpectrum("S1", "reference")).toBeNull();
    expect((await loadDeviceSpectrum("S1", "s0"))?.intensities).toEqual([
      Number.NaN,
      5,
      Number.NaN,
    ]);
  });

  it("needs a serial inside the program, and never calls for a blank one", async () => {
    const { host } = desktop();
    await expect(saveDeviceSpectrum(" ", "dark", record())).rejects.toThrow(
      NO_SERIAL_MESSAGE,
    );
    expect(await loadDeviceSpectrum(" ", "dark")).toBeNull();
    expect(host.calls).toEqual([]);
  });

  it("stores a blank serial's dark under its local-storage key outside the program", async () => {
    const host = installHost();
    await saveDeviceSpectrum("", "dark", record());
    expect(host.storage.keys()).toEqual(["basic__dark"]);
  });
});

describe("radiometric calibration", () => {
  const calibration = (coefficients: unknown[]): RadiometricCalibration =>
    ({
      deviceSerial: "S1",
      wavelengths: axis,
      responseCoefficients: coefficients,
      validWavelengthRange: { min: 400, max: 463 },
      params: { averageCount: 2 },
    }) as unknown as RadiometricCalibration;

  async function stored(value: unknown) {
    const { files } = desktop();
    files.set(
      "/opt/halvora/basic/S1/calibration/radiometric_cal.json",
      JSON.stringify(value),
    );
    return loadRadiometricCalibration("S1");
  }

  it("reads null coefficients as not-a-number, so an all-invalid calibration is refused", async () => {
    const loaded = await stored(calibration(axis.map(() => null)));
    expect(loaded?.responseCoefficients.every(Number.isNaN)).toBe(true);
    expect(loaded?.params).toEqual({
      integrationTimeMs: 10,
      averageCount: 2,
      smoothingCount: 1,
    });
    expect(isValidRadiometricCalibration(loaded, "S1", axis)).toBe(false);
    const usable = await stored(
      calibration(axis.map((_, i) => (i ? 1 : null))),
    );
    expect(isValidRadiometricCalibration(usable, "S1", axis)).toBe(true);
  });

  it.each([
    ["fewer coefficients", { ...calibration([1]) }],
    ["no wavelengths", { ...calibration([]), wavelengths: [] }],
    ["no coefficients", { deviceSerial: "S1", wavelengths: axis }],
  ])("loads as null with %s", async (_, value) => {
    expect(await stored(value)).toBeNull();
  });

  it("leaves out stored spectra and ranges that its users could not read", async () => {
    const loaded = await stored({
      ...calibration(axis.map(() => 1)),
      darkSpectrum: 5,
      s0RawSpectrum: { wavelengths: [400], intensities: [] },
      s0SubtractedSpectrum: {
        ...record("other"),
        intensities: [null, ...axis.slice(1)],
      },
      validWavelengthRange: { min: "400", max: 463 },
      lampWavelengthRange: "400-463",
    });
    expect(loaded).not.toBeNull();
    expect(loaded?.darkSpectrum).toBeUndefined();
    expect(loaded?.s0RawSpectrum).toBeUndefined();
    expect(loaded?.validWavelengthRange).toBeUndefined();
    expect(loaded?.lampWavelengthRange).toBeUndefined();
    // A spectrum taken on the way keeps the serial it was taken with.
    expect(loaded?.s0SubtractedSpectrum?.serial).toBe("other");
    expect(loaded?.s0SubtractedSpectrum?.intensities[0]).toBeNaN();
  });

  it("refuses a valid range outside the device's axis", async () => {
    desktop();
    await saveRadiometricCalibration("S1", {
      ...calibration(axis.map(() => 1)),
      validWavelengthRange: { min: 399, max: 463 },
    });
    const loaded = await loadRadiometricCalibration("S1");
    expect(isValidRadiometricCalibration(loaded, "S1", axis)).toBe(false);
  });
});

describe("staged calibration files", () => {
  const calibration = (): RadiometricCalibration => ({
    deviceSerial: "raw",
    deviceModel: "UV",
    wavelengths: axis,
    responseCoefficients: axis.map(() => 0.5),
    standardLampFile: "lamp.lmp",
    capturedAt: "2026-01-31T08:15:00.000Z",
    params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
  });

  it("leaves the live file alone until the staged one is renamed over it", async () => {
    const { files, host } = desktop();
    const dir = "/opt/halvora/basic/S_1/calibration";
    files.set(`${dir}/radiometric_cal.json`, "old");
    await stageCalibrationFile("S/1", "radiometric", calibration());
    await stageCalibrationFile("S/1", "s0Raw", record("raw"));
    expect(files.get(`${dir}/radiometric_cal.json`)).toBe("old");
    expect(JSON.parse(files.get(`${dir}/s0Raw.json.pending`)!).serial).toBe(
      "S_1",
    );
    await commitCalibrationFile("S/1", "radiometric");
    expect(host.callsOf("rename_calibration_file")).toEqual([
      {
        path: `${dir}/radiometric_cal.json.pending`,
        targetPath: `${dir}/radiometric_cal.json`,
      },
    ]);
    expect((await loadRadiometricCalibration("S/1"))?.deviceSerial).toBe("S_1");
    expect(files.has(`${dir}/radiometric_cal.json.pending`)).toBe(false);
  });

  it("does the same in local storage outside the program", async () => {
    const { storage } = installHost();
    await stageCalibrationFile("S1", "radiometric", calibration());
    expect(await loadRadiometricCalibration("S1")).toBeNull();
    await commitCalibrationFile("S1", "radiometric");
    expect(storage.keys()).toEqual(["basic_S1_calibration_radiometric"]);
    await expect(commitCalibrationFile("S1", "dark")).rejects.toThrow();
  });
});
