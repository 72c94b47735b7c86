// What the settings view checks before it applies a working copy, and the
// texts it shows beside each range.

import {
  SPECTRUM_MODES,
  type OptionalRange,
  type SettingsRecord,
  type ValueRange,
} from "../../state/settingsModel";
import {
  WAVELENGTH_LIMIT_TEXT,
  wavelengthWithinLimit,
} from "../../utils/axisRange";

export const NOT_A_NUMBER = "请输入有效数字";
export const MIN_NOT_BELOW_MAX = "最小值必须小于最大值";

export const CALIBRATION_RANGES = [
  { key: "spectrumRange", label: "光谱" },
  { key: "darkSubtractedRange", label: "扣暗光谱" },
  { key: "coefficientRange", label: "定标系数" },
  { key: "powerRange", label: "光功率" },
] as const;

type Bounds = { min?: unknown; max?: unknown } | null | undefined;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Why a range given in full is unusable, or null. */
export function rangeProblem(range: Bounds): string | null {
  if (!range || !finite(range.min) || !finite(range.max)) return NOT_A_NUMBER;
  return range.min >= range.max ? MIN_NOT_BELOW_MAX : null;
}

/** A wavelength range with its unset bounds taken from the device's. */
export function shownWavelengthRange(
  range: OptionalRange | null | undefined,
  device: ValueRange,
): { min: number; max: number } {
  const pick = (bound: number | null | undefined, fallback: number) =>
    bound === null || bound === undefined ? fallback : bound;
  return {
    min: pick(range?.min, device.min),
    max: pick(range?.max, device.max),
  };
}

export function wavelengthRangeProblem(
  range: OptionalRange | null | undefined,
  device: ValueRange,
): string | null {
  const shown = shownWavelengthRange(range, device);
  const problem = rangeProblem(shown);
  if (problem) return problem;
  return wavelengthWithinLimit(shown.min) && wavelengthWithinLimit(shown.max)
    ? null
    : WAVELENGTH_LIMIT_TEXT;
}

/** True when the working copy must not be applied; the inline texts say why. */
export function applyRefused(
  settings: SettingsRecord,
  device: ValueRange,
): boolean {
  const { spectrum, calibration } = settings;
  if (SPECTRUM_MODES.some((m) => rangeProblem(spectrum.yRanges[m]))) {
    return true;
  }
  if (wavelengthRangeProblem(spectrum.xRange, device)) return true;
  if (
    spectrum.saveRangeMode === "manual" &&
    wavelengthRangeProblem(spectrum.saveRange, device)
  ) {
    return true;
  }
  return CALIBRATION_RANGES.some(
    ({ key }) =>
      calibration[key].mode === "manual" && rangeProblem(calibration[key]),
  );
}

/**
 * A typed number, or null when the text is not one. An empty field is not
 * zero: a value the operator has not typed yet must not be saved.
 */
export function parseNumberText(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}
