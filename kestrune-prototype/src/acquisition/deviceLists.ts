// Inputs the shell prepares for acquisition from the device service and the
// per-device settings.

import type { DualEntry } from "../services/deviceService";
import type { DualDevice } from "../state/appStateTypes";
import type { DeviceSettingsRecord } from "../state/deviceSettings";
import { normalizeSettings, type SettingsRecord } from "../state/settingsModel";

/** The state's dual devices, keeping the parameters the operator already set for a device. */
export function buildDualDeviceList(
  entries: DualEntry[],
  previous: DualDevice[],
): DualDevice[] {
  return entries.map((entry) => {
    const known =
      previous.find((d) => d.id === entry.id) ??
      previous.find(
        (d) => d.serialNumber !== "" && d.serialNumber === entry.serialNumber,
      );
    const params = known ?? entry.params;
    return {
      id: entry.id,
      label: entry.label,
      serialNumber: entry.serialNumber,
      deviceType: entry.deviceType,
      integrationTime: params.integrationTime,
      averageCount: params.averageCount,
      smoothCount: params.smoothCount,
    };
  });
}

export function mergeDeviceSettings(
  settings: SettingsRecord,
  record: DeviceSettingsRecord,
): SettingsRecord {
  return normalizeSettings({
    ...settings,
    spectrum: {
      ...settings.spectrum,
      ...record.spectrum,
      defaultIntegrationTime: record.acquisition.integrationTime,
      defaultAverageCount: record.acquisition.averageCount,
      defaultSmoothCount: record.acquisition.smoothCount,
    },
    calibration: { ...settings.calibration, ...record.calibration },
    global: { ...settings.global, serialNumber: record.serialNumber },
  });
}
