// Display and calibration ranges belong to the spectrometer: at each connect
// the device's own record is laid over the operator's settings, so a range
// that should last must go into the record of every connected device.

import { getDeviceSnapshot } from "./deviceService";
import { saveDeviceSettings } from "./settingsFiles";
import type { AppState } from "../state/appStateTypes";
import type { SettingsRecord } from "../state/settingsModel";

/** Writes the connected devices' records; false when no device is known. */
export async function saveConnectedDeviceSettings(
  state: AppState,
  settings: SettingsRecord,
): Promise<boolean> {
  const dual = state.acquisition.dualDevices;
  if (dual.length >= 2) {
    for (const d of dual) await saveDeviceSettings(d.serialNumber, settings, d);
    return true;
  }
  const serial = getDeviceSnapshot().serialNumber || state.device.serialNumber;
  if (!serial) return false;
  await saveDeviceSettings(serial, settings, state.acquisition);
  return true;
}
