// Finding the device's calibration when the view opens or the device changes:
// the application state's first, else the stored file. A file read can answer
// after the operator has moved on; such an answer is dropped.

import { sanitizeSerial } from "../../services/serial";
import type { RadiometricCalibration } from "../../services/spectrumRecordTypes";
import type { ChartMode } from "./calibrationWorkflow";

const RANGE_SLACK_NM = 0.01;

export function isAcceptableCalibration(
  calibration: RadiometricCalibration | null | undefined,
  deviceWavelengths: number[],
): calibration is RadiometricCalibration {
  if (!calibration) return false;
  const { responseCoefficients, wavelengths } = calibration;
  if (!responseCoefficients.some((k) => Number.isFinite(k))) return false;
  if (deviceWavelengths.length === 0) return true;
  if (wavelengths.length !== deviceWavelengths.length) return false;
  const range =
    calibration.validWavelengthRange ?? calibration.lampWavelengthRange;
  if (!range) return true;
  let min = Infinity;
  let max = -Infinity;
  for (const w of deviceWavelengths) {
    if (w < min) min = w;
    if (w > max) max = w;
  }
  return range.min >= min - RANGE_SLACK_NM && range.max <= max + RANGE_SLACK_NM;
}

export interface LookupInputs {
  serial: string;
  stored: RadiometricCalibration | null;
  deviceWavelengths: number[];
}

export interface LookupOutcome {
  calibrating: boolean;
  chartMode?: ChartMode;
  message?: string;
  /** A calibration read from the file, for the application state. */
  store?: RadiometricCalibration;
}

function belongsTo(calibration: RadiometricCalibration, serial: string) {
  return (
    calibration.deviceSerial === serial ||
    calibration.deviceSerial === sanitizeSerial(serial)
  );
}

/** The answer without reading a file, or null when the file must be read. */
export function lookupInState(inputs: LookupInputs): LookupOutcome | null {
  const { serial, stored, deviceWavelengths } = inputs;
  if (!serial) return { calibrating: true };
  if (
    stored &&
    belongsTo(stored, serial) &&
    isAcceptableCalibration(stored, deviceWavelengths)
  ) {
    return { calibrating: false };
  }
  return null;
}

/** Hands out tickets; only the newest one is current. */
export class LatestOnly {
  private newest = 0;
  take(): () => boolean {
    const ticket = ++this.newest;
    return () => ticket === this.newest;
  }
  cancel(): void {
    this.newest += 1;
  }
}

export async function lookupCalibration(
  inputs: LookupInputs,
  load: (serial: string) => Promise<RadiometricCalibration | null>,
  isCurrent: () => boolean,
): Promise<LookupOutcome | null> {
  const immediate = lookupInState(inputs);
  if (immediate) return immediate;
  const found = await load(inputs.serial);
  if (!isCurrent()) return null;
  if (isAcceptableCalibration(found, inputs.deviceWavelengths)) {
    return {
      calibrating: false,
      chartMode: "coefficients",
      store: found,
      message: `已加载辐射定标系数：basic/${inputs.serial}/calibration/radiometric_cal.json`,
    };
  }
  return {
    calibrating: true,
    chartMode: "spectrum",
    message: found
      ? "已找到辐射定标文件，但波长范围或系数有效性不匹配，需要重新定标"
      : undefined,
  };
}
