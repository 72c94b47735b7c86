// Copying what the device service knows into the application state.

import { buildDualDeviceList } from "../acquisition/deviceLists";
import {
  ensureCalibrationDir,
  loadCalibrationSet,
  loadRadiometricCalibration,
} from "../services/calibrationStore";
import {
  getConnectionStatus,
  getDeviceSnapshot,
  getDualDevices,
  getGoneDevice,
  type ConnectionResult,
} from "../services/deviceService";
import { appendLog, logError } from "../services/logService";
import {
  isValidRadiometricCalibration,
  isValidStoredSpectrum,
} from "../services/spectrumRecords";
import type { StoreHandle } from "../projects/projectSwitch";
import type { AppState } from "../state/appStateTypes";

function axisRange(axes: number[][]): { min: number; max: number } | null {
  let min = Infinity;
  let max = -Infinity;
  for (const axis of axes) {
    for (const nm of axis) {
      if (nm < min) min = nm;
      if (nm > max) max = nm;
    }
  }
  return Number.isFinite(min) && Number.isFinite(max)
    ? { min: Math.floor(min), max: Math.ceil(max) }
    : null;
}

/** Range, dual devices and telemetry, as the connection handler and the poll both copy them. */
export function copyDeviceIntoState(
  store: StoreHandle,
  serialNumber?: string,
  deviceType?: string,
) {
  const snapshot = getDeviceSnapshot();
  const dual = getDualDevices();
  const axes =
    dual.length >= 2 ? dual.map((d) => d.wavelengths) : [snapshot.wavelengths];
  const range = axisRange(axes);
  if (range)
    store.dispatch({
      type: "SET_ACQUISITION_WAVELENGTH_RANGE",
      payload: range,
    });
  store.dispatch({
    type: "SET_DUAL_DEVICES",
    payload: buildDualDeviceList(
      dual,
      store.getState().acquisition.dualDevices,
    ),
  });
  store.dispatch({
    type: "UPDATE_TELEMETRY",
    payload: {
      serialNumber: serialNumber ?? snapshot.serialNumber,
      deviceType: deviceType ?? snapshot.deviceType,
      vendor: snapshot.vendor ?? "",
      pixelCount: snapshot.pixelCount,
      wavelengths: snapshot.wavelengths,
      wavelengthCoefficients: snapshot.wavelengthCoefficients,
    },
  });
  return { snapshot, dual };
}

/**
 * The device the status bar names: while the connection is lost, the device
 * it was lost to (with two devices, the other one is still there).
 */
export function statusBarDevice(state: AppState): {
  deviceType: string;
  serialNumber: string;
} {
  const gone = state.acquisition.deviceConnected
    ? null
    : state.acquisition.goneDevice;
  return gone ?? state.device;
}

/**
 * One look at the device service, as the shell takes it every second: the
 * state shows a device connected while it answers, and not once an answer
 * said it is gone.
 */
export function pollDevice(store: StoreHandle): void {
  const connected = getConnectionStatus() === "connected-real";
  store.dispatch({ type: "SET_DEVICE_CONNECTED", payload: connected });
  store.dispatch({
    type: "SET_GONE_DEVICE",
    payload: connected ? null : getGoneDevice(),
  });
  if (!connected) return;
  const { snapshot } = copyDeviceIntoState(store);
  if (snapshot.serialNumber) void ensureCalibrationDir(snapshot.serialNumber);
}

/**
 * A device connected, at start-up or by hand from the settings view: it goes
 * into the state, and the dark, white reference and calibration stored for
 * it are loaded, so that it is as ready after a reconnection as after a start.
 */
export async function handleConnection(
  store: StoreHandle,
  result: ConnectionResult,
  preferredVendor: string | null,
  clearBanner: () => void = () => undefined,
): Promise<void> {
  store.dispatch({ type: "SET_DEVICE_CONNECTED", payload: true });
  const { snapshot, dual } = copyDeviceIntoState(
    store,
    result.serialNumber,
    result.deviceType,
  );
  if (result.deviceType)
    store.dispatch({ type: "SET_SPECTRUM_MODE", payload: "counts" });
  store.dispatch({ type: "CLEAR_CALIBRATION_REFERENCES" });
  const projectPath = () => store.getState().settings.global.projectPath;

  if (dual.length >= 2) {
    try {
      for (const device of dual.filter((d) => d.serialNumber)) {
        const calibration = await loadRadiometricCalibration(
          device.serialNumber,
        );
        if (
          isValidRadiometricCalibration(
            calibration,
            device.serialNumber,
            device.wavelengths,
          )
        ) {
          store.dispatch({
            type: "STORE_CALIBRATION_FOR_DEVICE",
            payload: { serial: device.serialNumber, calibration },
          });
        }
      }
    } catch (error) {
      void logError({
        projectPath: projectPath(),
        category: "calibration",
        message: "加载双设备辐射定标数据失败",
        error,
      });
    }
  }

  const serial = result.serialNumber || snapshot.serialNumber;
  if (serial) {
    try {
      const set = await loadCalibrationSet(serial);
      const axis = snapshot.wavelengths;
      if (isValidStoredSpectrum(set.dark, serial, axis))
        store.dispatch({ type: "STORE_DARK", payload: set.dark });
      if (isValidStoredSpectrum(set.reference, serial, axis)) {
        store.dispatch({ type: "STORE_REFERENCE", payload: set.reference });
      }
      if (
        isValidRadiometricCalibration(set.radiometricCalibration, serial, axis)
      ) {
        store.dispatch({
          type: "STORE_CALIBRATION",
          payload: set.radiometricCalibration,
        });
      }
    } catch (error) {
      void logError({
        projectPath: projectPath(),
        category: "calibration",
        message: "加载校准数据失败",
        error,
      });
    }
  }
  clearBanner();
  void appendLog({
    projectPath: projectPath(),
    category: "system",
    message: `设备连接状态: ${preferredVendor ?? "unsupported"} ${result.status}`,
  });
}
