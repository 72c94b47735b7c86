// One spectrum of an EQE point turned into optical power through the
// connected spectrometer's own radiometric calibration.

import {
  computePowerTrace,
  type PowerTrace,
} from "../../processing/spectrumProcessing";
import type { SpectrumFrame } from "../../services/deviceService";
import type {
  RadiometricCalibration,
  SpectrumRecord,
} from "../../services/spectrumRecordTypes";

export const CALIBRATION_REQUIRED =
  "Radiometric calibration is required before EQE measurement.";

export const foreignCalibration = (owner: string, serial: string) =>
  `辐射定标属于光谱仪 ${owner || "（无序列号）"}，` +
  `而非当前连接的 ${serial || "（无序列号）"}；请先为这台光谱仪定标。`;

export interface PowerContext {
  integrationTimeMs: number;
  averageCount: number;
  smoothCount: number;
  /** The device service's identity first, the application state's second. */
  identitySerial: string;
  stateSerial: string;
  identityType: string;
  stateType: string;
  vendor: string | null;
  storedCalibrations: Record<string, RadiometricCalibration>;
  storedCalibration: RadiometricCalibration | null;
}

export interface PointPower {
  trace: PowerTrace;
  /** Dark-corrected counts of the same acquisition. */
  counts: number[];
}

/**
 * The calibration of the connected spectrometer. The general calibration is
 * only taken when it was made for this very device: another instrument's
 * response would turn the counts into a plausible but wrong power.
 */
export function calibrationFor(
  serial: string,
  ctx: Pick<PowerContext, "storedCalibrations" | "storedCalibration">,
): { calibration: RadiometricCalibration | null; refusal: string | null } {
  const own = serial !== "" ? ctx.storedCalibrations[serial] : undefined;
  if (own) return { calibration: own, refusal: null };
  const general = ctx.storedCalibration;
  if (!general) return { calibration: null, refusal: null };
  if (serial !== "" && general.deviceSerial === serial) {
    return { calibration: general, refusal: null };
  }
  return {
    calibration: null,
    refusal: foreignCalibration(general.deviceSerial, serial),
  };
}

export function darkCorrectedCounts(
  record: SpectrumRecord,
  calibration: RadiometricCalibration,
): number[] {
  const dark = calibration.darkSpectrum;
  if (!dark || dark.intensities.length !== record.intensities.length) {
    return record.intensities.slice();
  }
  const darkMs = dark.params?.integrationTimeMs;
  const r =
    Number.isFinite(darkMs) && darkMs > 0
      ? record.params.integrationTimeMs / darkMs
      : 1;
  return record.intensities.map((c, i) => c - (dark.intensities[i] ?? 0) * r);
}

/** Throws an Error with the operator's message when the point has no power. */
export function pointPower(
  frame: SpectrumFrame,
  ctx: PowerContext,
  now: Date,
): PointPower {
  const serial = ctx.identitySerial || ctx.stateSerial || "";
  const model = ctx.identityType || ctx.stateType;
  const record: SpectrumRecord = {
    wavelengths: frame.wavelengths,
    intensities: frame.intensities,
    params: {
      integrationTimeMs: ctx.integrationTimeMs,
      averageCount: ctx.averageCount,
      smoothingCount: ctx.smoothCount,
    },
    vendor: ctx.vendor,
    model,
    serial,
    capturedAt: now.toISOString(),
  };
  const { calibration, refusal } = calibrationFor(serial, ctx);
  if (refusal) throw new Error(refusal);
  const { trace, warning } = computePowerTrace({
    sample: record,
    calibration,
    dark: null,
    label: serial || model || "spectrum",
  });
  if (!trace || !calibration) throw new Error(warning ?? CALIBRATION_REQUIRED);
  return { trace, counts: darkCorrectedCounts(record, calibration) };
}
