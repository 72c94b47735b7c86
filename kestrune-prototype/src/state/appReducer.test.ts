import { describe, expect, it } from "vitest";
import { appReducer } from "./appReducer";
import { initialAppState, type DualDevice } from "./appStateTypes";
import type { RadiometricCalibration } from "../services/spectrumRecordTypes";

const device = (id: string): DualDevice => ({
  id,
  label: id,
  serialNumber: `S-${id}`,
  deviceType: "UV",
  integrationTime: 10,
  averageCount: 1,
  smoothCount: 1,
});

const calibration = (serial: string) =>
  ({ deviceSerial: serial }) as RadiometricCalibration;

describe("appReducer", () => {
  it("takes acquisition parameters from loaded settings", () => {
    const s = appReducer(initialAppState(), {
      type: "LOAD_SETTINGS",
      payload: { spectrum: { defaultIntegrationTime: 25 } },
    });
    expect(s.acquisition.integrationTime).toBe(25);
    expect(s.settings.spectrum.defaultIntegrationTime).toBe(25);
  });

  it("keeps the settings default in step with a parameter change", () => {
    const s = appReducer(initialAppState(), {
      type: "SET_AVERAGE_COUNT",
      payload: 7,
    });
    expect(s.acquisition.averageCount).toBe(7);
    expect(s.settings.spectrum.defaultAverageCount).toBe(7);
  });

  it("returns the same state for unchanged values, so nothing re-renders", () => {
    let s = appReducer(initialAppState(), {
      type: "SET_DUAL_DEVICES",
      payload: [device("a"), device("b")],
    });
    for (const action of [
      { type: "SET_DUAL_DEVICES", payload: [device("a"), device("b")] },
      {
        type: "SET_ACQUISITION_WAVELENGTH_RANGE",
        payload: { min: 300, max: 1100 },
      },
      { type: "SET_DEVICE_CONNECTED", payload: false },
      { type: "NO_SUCH_ACTION" },
    ] as const) {
      expect(appReducer(s, action as never)).toBe(s);
    }
    s = appReducer(s, {
      type: "SET_DUAL_DEVICE_PARAMS",
      payload: { id: "b", averageCount: 4 },
    });
    expect(s.acquisition.dualDevices.map((d) => d.averageCount)).toEqual([
      1, 4,
    ]);
  });

  it("restarts the scan count when running turns on and wraps at the largest safe integer", () => {
    let s = initialAppState();
    s = { ...s, acquisition: { ...s.acquisition, scanCount: 9 } };
    s = appReducer(s, { type: "TOGGLE_RUNNING" });
    expect(s.acquisition).toMatchObject({ isRunning: true, scanCount: 0 });
    s = {
      ...s,
      acquisition: { ...s.acquisition, scanCount: Number.MAX_SAFE_INTEGER },
    };
    expect(
      appReducer(s, { type: "INCREMENT_SCAN_COUNT" }).acquisition.scanCount,
    ).toBe(1);
    expect(
      appReducer(s, { type: "SET_RUNNING", payload: true }).acquisition
        .scanCount,
    ).toBe(Number.MAX_SAFE_INTEGER);
  });

  it("clears the references only when one known serial replaces another", () => {
    let s = appReducer(initialAppState(), {
      type: "STORE_CALIBRATION",
      payload: calibration("A"),
    });
    s = appReducer(s, {
      type: "UPDATE_TELEMETRY",
      payload: { serialNumber: "A" },
    });
    expect(s.spectrum.storedCalibrations.A).toBeDefined();
    s = appReducer(s, {
      type: "UPDATE_TELEMETRY",
      payload: { serialNumber: "B" },
    });
    expect(s.spectrum.storedCalibration).toBeNull();
    expect(s.spectrum.storedCalibrations).toEqual({});
  });

  it("keeps the state when the polled telemetry has not changed", () => {
    const telemetry = {
      serialNumber: "A",
      wavelengths: [400, 401],
      wavelengthCoefficients: [400, 1],
    };
    const s = appReducer(initialAppState(), {
      type: "UPDATE_TELEMETRY",
      payload: telemetry,
    });
    const again = { ...telemetry, wavelengths: [400, 401] };
    expect(appReducer(s, { type: "UPDATE_TELEMETRY", payload: again })).toBe(s);
    const moved = { ...telemetry, wavelengths: [400, 402] };
    expect(
      appReducer(s, { type: "UPDATE_TELEMETRY", payload: moved }).device
        .wavelengths,
    ).toEqual([400, 402]);
  });

  it("merges calibrations and makes the first one current", () => {
    const s = appReducer(initialAppState(), {
      type: "STORE_CALIBRATIONS",
      payload: { X: calibration("X"), Y: calibration("Y") },
    });
    expect(s.spectrum.storedCalibration?.deviceSerial).toBe("X");
    const same = appReducer(s, { type: "STORE_CALIBRATIONS", payload: {} });
    expect(same.spectrum.storedCalibration?.deviceSerial).toBe("X");
  });

  it("keeps the latest spectrum when an empty list arrives", () => {
    const frame = { wavelengths: [1], intensities: [2] };
    let s = appReducer(initialAppState(), {
      type: "SET_LATEST_SPECTRUM",
      payload: frame,
    });
    s = appReducer(s, { type: "SET_LATEST_SPECTRA", payload: [] });
    expect(s.acquisition.latestSpectrum).toBe(frame);
    expect(s.acquisition.latestSpectra).toEqual([]);
  });
});
