// "重置默认": the operator's settings and the records of the connected
// devices go back to the defaults together. A device record left as it was
// would bring its old ranges and counts back at the next connect.

import type { AppAction } from "../../state/appReducer";
import type { AppState } from "../../state/appStateTypes";
import {
  defaultSettings,
  type SettingsRecord,
} from "../../state/settingsModel";

export interface ResetDeps {
  saveDeviceSettings: (
    serial: string,
    settings: SettingsRecord,
    params: unknown,
  ) => Promise<unknown>;
  snapshotSerial: () => string;
  dispatch: (action: AppAction) => void;
}

/** The connected devices whose records a reset rewrites, by serial. */
export function connectedDeviceSerials(
  state: AppState,
  snapshotSerial: string,
): string[] {
  const dual = state.acquisition.dualDevices;
  if (dual.length >= 2) return dual.map((d) => d.serialNumber || d.id);
  if (!state.acquisition.deviceConnected) return [];
  const serial = snapshotSerial || state.device.serialNumber;
  return serial ? [serial] : [];
}

export function resetConfirmText(serials: string[]): string {
  const base = "确定要将所有设置恢复为默认值吗？";
  return serials.length === 0
    ? base
    : `${base}已连接设备（${serials.join("、")}）的配置（显示范围、采集参数）也将恢复为默认值。`;
}

/** Rewrites the connected devices' records with the defaults; the dual devices' parameters follow. */
export async function resetDeviceRecords(
  state: AppState,
  deps: ResetDeps,
): Promise<void> {
  const defaults = defaultSettings();
  const params = {
    integrationTime: defaults.spectrum.defaultIntegrationTime,
    averageCount: defaults.spectrum.defaultAverageCount,
    smoothCount: defaults.spectrum.defaultSmoothCount,
  };
  const dual = state.acquisition.dualDevices;
  if (dual.length >= 2) {
    for (const d of dual) {
      deps.dispatch({
        type: "SET_DUAL_DEVICE_PARAMS",
        payload: { id: d.id, ...params },
      });
    }
  }
  for (const serial of connectedDeviceSerials(state, deps.snapshotSerial())) {
    await deps.saveDeviceSettings(serial, defaults, params);
  }
}
