// The settings view's "连接设备": connect the chosen vendor by hand, ask once
// whether to try again, and carry the connected device into the application
// state the way the start-up connection does. Dependencies come in, so the
// sequence can be checked without a page.

import type { ConnectionResult } from "../../services/deviceService";
import type { VendorName } from "../../services/device/vendor";
import type { ParameterCalls } from "./deviceCalls";
import type { AppAction } from "../../state/appReducer";
import type { SettingsRecord } from "../../state/settingsModel";
import { askOperator } from "../../services/askOperator";

export const CONNECT_FAILED =
  "连接设备失败，请确认驱动已安装且设备已正确连接。";
export const CONNECT_CANCELLED = "已取消连接，请确认设备已连接后再试。";

export interface ConnectionDeps extends ParameterCalls {
  connectDevice: (vendor: VendorName) => Promise<ConnectionResult | null>;
  confirmRetry: () => Promise<boolean>;
  setPreferredVendor: (vendor: VendorName) => void;
  /**
   * The shell's connection handler: the device into the state and its stored
   * dark, white reference and calibration loaded, as at start-up.
   */
  takeConnection: (
    result: ConnectionResult,
    vendor: VendorName,
  ) => Promise<void>;
  dispatch: (action: AppAction) => void;
  /** Still the newest connection request. */
  isLatest: () => boolean;
}

/**
 * The connection message, or null when a newer request took over. `working`
 * gives the default acquisition parameters to start the device with.
 */
export async function connectManually(
  vendor: VendorName,
  working: SettingsRecord,
  deps: ConnectionDeps,
): Promise<string | null> {
  try {
    let result = await deps.connectDevice(vendor);
    if (!result) {
      if (!deps.isLatest()) return null;
      if (!(await deps.confirmRetry())) return CONNECT_CANCELLED;
      result = await deps.connectDevice(vendor);
      if (!result) return CONNECT_FAILED;
    }
    if (!deps.isLatest()) return null;
    deps.setPreferredVendor(vendor);
    await deps.takeConnection(result, vendor);
    const { spectrum } = working;
    const ms = deps.normalizeIntegrationTimeMs(
      spectrum.defaultIntegrationTime,
      10,
      vendor,
    );
    deps.dispatch({ type: "SET_INTEGRATION_TIME", payload: ms });
    deps.dispatch({
      type: "SET_AVERAGE_COUNT",
      payload: spectrum.defaultAverageCount,
    });
    deps.dispatch({
      type: "SET_SMOOTH_COUNT",
      payload: spectrum.defaultSmoothCount,
    });
    try {
      await deps.applyAcquisitionParams(
        ms,
        spectrum.defaultAverageCount,
        spectrum.defaultSmoothCount,
      );
    } catch (error) {
      console.warn(
        "[SettingsView] apply acquisition params after connect failed:",
        error,
      );
    }
    const serial = result.serialNumber ? ` / ${result.serialNumber}` : "";
    return `设备连接成功：${result.deviceType}${serial}`;
  } catch (error) {
    const message = (error as { message?: unknown } | null)?.message;
    return typeof message === "string" && message !== ""
      ? `连接设备失败：${message}`
      : CONNECT_FAILED;
  }
}

/** Asks whether to try again once the operator has checked the device. */
export function confirmRetry(): Promise<boolean> {
  return askOperator("未连接到设备，请确认设备已正确连接后重试？", "连接设备");
}
