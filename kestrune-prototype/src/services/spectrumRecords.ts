// Reading stored spectrum records and calibrations back, and deciding whether
// one fits the device that is connected now.

import {
  getDeviceSnapshot,
  getVendor,
  type SpectrumFrame,
} from "./deviceService";
import { sanitizeSerial } from "./serial";
import { decimalNumber } from "./spectrumFiles";
import type {
  LampPoint,
  RadiometricCalibration,
  SpectrumParams,
  SpectrumRecord,
  WavelengthRange,
} from "./spectrumRecordTypes";
import type { AppState } from "../state/appStateTypes";

type Loose = Record<string, unknown>;

export const EPOCH_ISO = "1970-01-01T00:00:00.000Z";

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A stored value as a number. JSON has no NaN, so a value that was not a
 * number when saved comes back as null and must stay not-a-number here;
 * reading it as 0 would turn an invalid coefficient into a valid one.
 */
export function storedNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (value === null || value === undefined) return Number.NaN;
  if (value === false || value === "") return 0;
  if (value === true) return 1;
  if (typeof value === "string") return decimalNumber(value);
  return Number.NaN;
}

function numberOr(value: unknown, fallback: number): number {
  const n = storedNumber(value);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === "string" ? value : fallback;
}

/**
 * The two lists of a stored spectrum as numbers, or null when they cannot be
 * one spectrum. A value saved as null stays not-a-number: arithmetic would
 * otherwise take it as a zero count.
 */
function spectrumLists(
  value: Loose,
): Pick<SpectrumRecord, "wavelengths" | "intensities"> | null {
  const { wavelengths, intensities } = value;
  if (!Array.isArray(wavelengths) || !Array.isArray(intensities)) return null;
  if (wavelengths.length !== intensities.length) return null;
  return {
    wavelengths: wavelengths.map(storedNumber),
    intensities: intensities.map(storedNumber),
  };
}

export function normalizeSpectrumRecord(
  value: unknown,
  serial: string,
): SpectrumRecord | null {
  if (!isObject(value)) return null;
  if (
    Array.isArray(value.wavelengths) &&
    Array.isArray(value.intensities) &&
    value.params
  ) {
    if (
      typeof value.serial === "string" &&
      value.serial !== "" &&
      value.serial !== serial
    ) {
      return null;
    }
    const lists = spectrumLists(value);
    if (!lists) return null;
    return { ...value, ...lists, serial } as unknown as SpectrumRecord;
  }
  // Records of the first releases: bare counts indexed by pixel.
  if (Array.isArray(value.data)) {
    return {
      wavelengths: value.data.map((_, i) => i),
      intensities: value.data.map(storedNumber),
      params: {
        integrationTimeMs: numberOr(value.integrationTime, 10),
        averageCount: 1,
        smoothingCount: 1,
      },
      vendor: null,
      model: "",
      serial,
      capturedAt: EPOCH_ISO,
    };
  }
  return null;
}

/** A stored wavelength range; a range without two finite bounds bounds nothing. */
function storedRange(value: unknown): WavelengthRange | null {
  if (!isObject(value)) return null;
  const { min, max } = value;
  return typeof min === "number" &&
    typeof max === "number" &&
    Number.isFinite(min) &&
    Number.isFinite(max)
    ? { min, max }
    : null;
}

function normalizeParams(value: unknown): SpectrumParams {
  const p = isObject(value) ? value : {};
  return {
    integrationTimeMs: numberOr(p.integrationTimeMs, 10),
    averageCount: numberOr(p.averageCount, 1),
    smoothingCount: numberOr(p.smoothingCount, 1),
  };
}

export function normalizeRadiometricCalibration(
  value: unknown,
  serial: string,
): RadiometricCalibration | null {
  if (!isObject(value)) return null;
  const { deviceSerial, wavelengths, responseCoefficients } = value;
  if (
    typeof deviceSerial === "string" &&
    deviceSerial !== "" &&
    deviceSerial !== serial
  ) {
    return null;
  }
  if (!Array.isArray(wavelengths) || !Array.isArray(responseCoefficients)) {
    return null;
  }
  if (
    wavelengths.length === 0 ||
    wavelengths.length !== responseCoefficients.length
  ) {
    return null;
  }
  const calibration: RadiometricCalibration = {
    deviceSerial: serial,
    deviceModel: textOr(value.deviceModel, ""),
    wavelengths: wavelengths.map(storedNumber),
    responseCoefficients: responseCoefficients.map(storedNumber),
    standardLampFile: textOr(value.standardLampFile, ""),
    capturedAt: textOr(value.capturedAt, EPOCH_ISO),
    params: normalizeParams(value.params),
  };
  const lampRange = storedRange(value.lampWavelengthRange);
  if (lampRange) calibration.lampWavelengthRange = lampRange;
  if (Array.isArray(value.lampData)) {
    calibration.lampData = value.lampData
      .map((row): LampPoint => ({
        wavelength: storedNumber(isObject(row) ? row.wavelength : undefined),
        power: storedNumber(isObject(row) ? row.power : undefined),
      }))
      .filter(
        (row) => Number.isFinite(row.wavelength) && Number.isFinite(row.power),
      );
  }
  if (Array.isArray(value.interpolatedPowers)) {
    calibration.interpolatedPowers = value.interpolatedPowers.map(storedNumber);
  }
  // The spectra taken on the way keep the serial they were taken with; one
  // that is not a spectrum is left out rather than handed to arithmetic.
  for (const key of [
    "darkSpectrum",
    "s0RawSpectrum",
    "s0SubtractedSpectrum",
  ] as const) {
    const stored = value[key];
    if (!isObject(stored)) continue;
    const lists = spectrumLists(stored);
    if (lists) {
      calibration[key] = { ...stored, ...lists } as unknown as SpectrumRecord;
    }
  }
  const validRange = storedRange(value.validWavelengthRange);
  if (validRange) calibration.validWavelengthRange = validRange;
  return calibration;
}

// ---------------------------------------------------------------------------
// Fitness for the connected device

const AXIS_TOLERANCE_NM = 0.5;
const RANGE_SLACK_NM = 0.01;

/** Equal length, and every n/16-th point and the last within half a nanometre. */
export function wavelengthsMatch(a: unknown, b: unknown): boolean {
  if (!Array.isArray(a) || !Array.isArray(b)) return false;
  if (a.length === 0 || a.length !== b.length) return false;
  const step = Math.max(1, Math.floor(a.length / 16));
  const close = (i: number) =>
    Math.abs(Number(a[i]) - Number(b[i])) <= AXIS_TOLERANCE_NM;
  for (let i = 0; i < a.length; i += step) if (!close(i)) return false;
  return close(a.length - 1);
}

export function sameAxis(a: SpectrumRecord, b: SpectrumRecord): boolean {
  return wavelengthsMatch(a.wavelengths, b.wavelengths);
}

export function isValidStoredSpectrum(
  record: SpectrumRecord | null | undefined,
  serial: string,
  axis: number[],
): record is SpectrumRecord {
  return (
    !!record &&
    record.serial === sanitizeSerial(serial) &&
    wavelengthsMatch(record.wavelengths, axis)
  );
}

export function isValidRadiometricCalibration(
  calibration: RadiometricCalibration | null | undefined,
  serial: string,
  axis: number[],
): calibration is RadiometricCalibration {
  if (!calibration || calibration.deviceSerial !== sanitizeSerial(serial)) {
    return false;
  }
  const { wavelengths, responseCoefficients } = calibration;
  if (responseCoefficients.length !== wavelengths.length) return false;
  if (!responseCoefficients.some((k) => Number.isFinite(k))) return false;
  const range =
    calibration.validWavelengthRange ?? calibration.lampWavelengthRange;
  if (range && axis.length > 0) {
    let min = Infinity;
    let max = -Infinity;
    for (const nm of axis) {
      if (nm < min) min = nm;
      if (nm > max) max = nm;
    }
    if (range.min < min - RANGE_SLACK_NM || range.max > max + RANGE_SLACK_NM) {
      return false;
    }
  }
  return wavelengthsMatch(wavelengths, axis);
}

export function buildSpectrumRecord(
  frame: SpectrumFrame,
  state: AppState,
  serial = "",
): SpectrumRecord {
  // The settings may have moved on since the exposure; the frame knows its own.
  const acquired = frame.params ?? state.acquisition;
  return {
    wavelengths: frame.wavelengths.slice(),
    intensities: frame.intensities.slice(),
    params: {
      integrationTimeMs: acquired.integrationTime,
      averageCount: acquired.averageCount,
      smoothingCount: acquired.smoothCount,
    },
    vendor: getVendor(),
    model: frame.deviceType || state.device.deviceType,
    serial:
      serial || getDeviceSnapshot().serialNumber || state.device.serialNumber,
    capturedAt: new Date().toISOString(),
  };
}
