// The settings one spectrometer keeps for itself: acquisition defaults and
// display ranges, laid over the operator's settings when that device connects.

import { normalizeIntegrationTimeMs } from "../services/deviceService";
import { toNumber } from "../services/device/integrationTime";
import type {
  CalibrationSettings,
  OptionalRange,
  SettingsRecord,
  SpectrumSettings,
} from "./settingsModel";

export interface AcquisitionValues {
  integrationTime: number;
  averageCount: number;
  smoothCount: number;
}

export interface DeviceSettingsRecord {
  formatVersion: 1;
  serialNumber: string;
  savedAt: string;
  acquisition: AcquisitionValues;
  spectrum: Pick<
    SpectrumSettings,
    | "yRanges"
    | "xRange"
    | "saveRange"
    | "saveRangeMode"
    | "defaultIntegrationTime"
    | "defaultAverageCount"
    | "defaultSmoothCount"
  >;
  calibration: Pick<
    CalibrationSettings,
    | "standardLampPath"
    | "wavelengthInterval"
    | "spectrumRange"
    | "darkSubtractedRange"
    | "coefficientRange"
    | "powerRange"
    | "xRange"
  >;
}

type Loose = Record<string, unknown>;

const EPOCH = new Date(0).toISOString();
const BASE_FALLBACK: AcquisitionValues = {
  integrationTime: 10,
  averageCount: 1,
  smoothCount: 1,
};

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function countOr(value: unknown, fallback: number): number {
  const n = toNumber(value);
  return Number.isFinite(n) ? Math.max(1, Math.round(n)) : fallback;
}

export function normalizeAcquisitionParams(
  params: unknown,
  fallback: AcquisitionValues,
): AcquisitionValues {
  const source = isObject(params) ? params : {};
  return {
    integrationTime: normalizeIntegrationTimeMs(
      toNumber(source.integrationTime),
      fallback.integrationTime,
    ),
    averageCount: countOr(source.averageCount, fallback.averageCount),
    smoothCount: countOr(source.smoothCount, fallback.smoothCount),
  };
}

function recordBody(
  spectrum: Loose,
  calibration: Loose,
  calibrationXRange: unknown,
  acquisition: AcquisitionValues,
): Pick<DeviceSettingsRecord, "spectrum" | "calibration"> {
  const copy = <T>(value: unknown) => structuredClone(value) as T;
  return {
    spectrum: {
      yRanges: copy(spectrum.yRanges),
      xRange: copy<OptionalRange>(spectrum.xRange),
      saveRange: copy<OptionalRange>(spectrum.saveRange),
      saveRangeMode: copy<string>(spectrum.saveRangeMode),
      defaultIntegrationTime: acquisition.integrationTime,
      defaultAverageCount: acquisition.averageCount,
      defaultSmoothCount: acquisition.smoothCount,
    },
    calibration: {
      standardLampPath: copy<string>(calibration.standardLampPath),
      wavelengthInterval: copy<number>(calibration.wavelengthInterval),
      spectrumRange: copy(calibration.spectrumRange),
      darkSubtractedRange: copy(calibration.darkSubtractedRange),
      coefficientRange: copy(calibration.coefficientRange),
      powerRange: copy(calibration.powerRange),
      xRange: copy<OptionalRange>(calibrationXRange),
    },
  };
}

export function buildDeviceSettingsRecord(
  serial: string,
  settings: SettingsRecord,
  params: unknown,
): DeviceSettingsRecord {
  const defaults = normalizeAcquisitionParams(
    {
      integrationTime: settings.spectrum.defaultIntegrationTime,
      averageCount: settings.spectrum.defaultAverageCount,
      smoothCount: settings.spectrum.defaultSmoothCount,
    },
    BASE_FALLBACK,
  );
  const acquisition = normalizeAcquisitionParams(params, defaults);
  return {
    formatVersion: 1,
    serialNumber: serial.trim(),
    savedAt: new Date().toISOString(),
    acquisition,
    ...recordBody(
      settings.spectrum,
      settings.calibration,
      settings.spectrum.xRange,
      acquisition,
    ),
  };
}

/** A stored default that is zero or not a number falls back to the built-in one. */
function storedDefault(value: unknown, fallback: number): number {
  const n = toNumber(value);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export function normalizeDeviceSettingsRecord(
  value: unknown,
  serial: string,
): DeviceSettingsRecord | null {
  if (!isObject(value) || !value.spectrum || !value.calibration) return null;
  const spectrum = isObject(value.spectrum) ? value.spectrum : {};
  const calibration = isObject(value.calibration) ? value.calibration : {};
  const fallback: AcquisitionValues = {
    integrationTime: storedDefault(spectrum.defaultIntegrationTime, 10),
    averageCount: storedDefault(spectrum.defaultAverageCount, 1),
    smoothCount: storedDefault(spectrum.defaultSmoothCount, 1),
  };
  const acquisition = normalizeAcquisitionParams(value.acquisition, fallback);
  return {
    formatVersion: 1,
    serialNumber:
      typeof value.serialNumber === "string" && value.serialNumber !== ""
        ? value.serialNumber
        : serial.trim(),
    savedAt:
      typeof value.savedAt === "string" && value.savedAt !== ""
        ? value.savedAt
        : EPOCH,
    acquisition,
    ...recordBody(
      spectrum,
      calibration,
      spectrum.xRange ?? calibration.xRange,
      acquisition,
    ),
  };
}
