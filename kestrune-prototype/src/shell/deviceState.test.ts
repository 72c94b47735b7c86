import { afterEach, describe, expect, it, vi } from "vitest";
import { pollDevice, statusBarDevice } from "./deviceState";
import { appReducer } from "../state/appReducer";
import { createAppStore } from "../state/appStore";
import { initialAppState } from "../state/appStateTypes";
import {
  acquireMultiSpectrum,
  acquireSpectrum,
  connectDevice,
  getDualDevices,
} from "../services/deviceService";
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

  it("names the one of two devices that is gone, not the one still there", async () => {
    // Each device reports its own serial once opened.
    const serials: Record<string, string> = { TXA: "QZA", TXB: "QZB" };
    let opened = "";
    const gone = {
      ...failed("DeviceNotFound"),
      meta: { vendor_error_message: "光谱仪 TXB", session_id: "TXB" },
    };
    let multi: unknown = gone;
    installHost({
      ...fileCommands(new Map()),
      scan_devices_for_vendor: () =>
        ok(
          Object.keys(serials).map((id) => ({
            vendor: "Tolvex",
            id,
            label: `UV-${id}`,
            serial_number: id,
          })),
        ),
      open_device_for_vendor: (args) => {
        opened = (args.selector as { VendorDeviceId: string }).VendorDeviceId;
        return ok(opened);
      },
      get_active_device_info: () =>
        ok({ model: `UV-${opened}`, serial_number: serials[opened] }),
      get_active_wavelengths: () => ok({ wavelengths_nm: [400, 500] }),
      acquire_tolvex_multi_spectrum: () => multi,
    });
    const store = createAppStore(appReducer, initialAppState());
    await connectDevice("Tolvex");
    pollDevice(store);
    expect(getDualDevices().map((d) => d.serialNumber)).toEqual(["QZA", "QZB"]);
    expect(statusBarDevice(store.getState()).serialNumber).toBe("QZA");

    const params = getDualDevices().map((d) => ({ id: d.id, ...d.params }));
    await expect(acquireMultiSpectrum(params)).rejects.toThrow(
      "[acquire_tolvex_multi_spectrum] DeviceNotFound | 光谱仪 TXB | 序列号 QZB",
    );
    pollDevice(store);
    expect(store.getState().acquisition.deviceConnected).toBe(false);
    expect(statusBarDevice(store.getState())).toEqual({
      deviceType: "UV-TXB",
      serialNumber: "QZB",
    });

    multi = ok(
      ["TXA", "TXB"].map((id) => ({
        id,
        wavelengths_nm: [400, 500],
        intensities: [1, 2],
      })),
    );
    await acquireMultiSpectrum(params);
    pollDevice(store);
    expect(store.getState().acquisition.deviceConnected).toBe(true);
    expect(statusBarDevice(store.getState()).serialNumber).toBe("QZA");
  });
});
