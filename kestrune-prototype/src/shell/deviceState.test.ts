import { afterEach, describe, expect, it, vi } from "vitest";
import { pollDevice } from "./deviceState";
import { appReducer } from "../state/appReducer";
import { createAppStore } from "../state/appStore";
import { initialAppState } from "../state/appStateTypes";
import { acquireSpectrum, connectDevice } from "../services/deviceService";
import { failed, fileCommands, installHost, ok } from "../test/fakeHost";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the status bar's connection", () => {
  it("shows a device gone once an acquisition says so, and connected again once it answers", async () => {
    let answer: unknown = ok({
      wavelengths_nm: [400, 500],
      intensities: [1, 2],
    });
    installHost({
      ...fileCommands(new Map()),
      scan_devices_for_vendor: () =>
        ok([{ vendor: "Tolvex", id: "FT1", label: "QUZ", serial_number: "C" }]),
      open_device_for_vendor: () => ok("session"),
      get_active_device_info: () =>
        ok({ model: "QUZ", serial_number: "QZ1", detector_serial_number: "" }),
      get_active_wavelengths: () => ok({ wavelengths_nm: [400, 500] }),
      get_active_wavelength_coefficients: () => ok([]),
      acquire_active_spectrum: () => answer,
    });
    const store = createAppStore(appReducer, initialAppState());
    const shown = () => store.getState().acquisition.deviceConnected;
    await connectDevice("Tolvex");
    pollDevice(store);
    expect(shown()).toBe(true);

    answer = {
      ...failed("TransportError"),
      meta: { raw_function: "FT_Read", vendor_error_code: 4 },
    };
    for (let i = 0; i < 2; i += 1) {
      await expect(acquireSpectrum()).rejects.toThrow("TransportError");
      pollDevice(store);
      expect(shown()).toBe(false);
    }
    expect(store.getState().device.serialNumber).toBe("QZ1");

    answer = ok({ wavelengths_nm: [400, 500], intensities: [3, 4] });
    await acquireSpectrum();
    pollDevice(store);
    expect(shown()).toBe(true);
  });
});
