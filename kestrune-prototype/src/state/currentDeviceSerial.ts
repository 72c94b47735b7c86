import { getDeviceSnapshot } from "../services/deviceService";
import type { AppState } from "./appStateTypes";

/** The connected device's serial: the device service knows it first, the state a poll later. */
export function currentDeviceSerial(state: AppState): string {
  return getDeviceSnapshot().serialNumber || state.device.serialNumber || "";
}
