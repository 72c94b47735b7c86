// What the toolbar's parameter fields make of the operator's text.

import {
  clampCount,
  countClampedText,
  withinLimit,
  type CountKey,
  type CountLimit,
} from "../services/device/countLimits";
import {
  integrationClampedText,
  integrationLimitFor,
  normalizeIntegrationTimeMsFor,
} from "../services/device/integrationTime";
import type { VendorName } from "../services/device/vendor";
import {
  WAVELENGTH_LIMIT_TEXT,
  wavelengthWithinLimit,
} from "../utils/axisRange";

/**
 * Average and smoothing counts: rounded and held to the device's range; a
 * non-number keeps the current value. Also what to tell the operator when the
 * typed count was out of range.
 */
export function readCountInput(
  key: CountKey,
  text: string,
  current: number,
  limit: CountLimit,
): { value: number; notice: string | null } {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n)) {
    return { value: current, notice: null };
  }
  const rounded = Math.round(n);
  const value = clampCount(rounded, limit);
  return {
    value,
    notice: withinLimit(rounded, limit)
      ? null
      : countClampedText(key, rounded, limit, value),
  };
}

/**
 * Integration time in ms within the vendor's bounds, and what to tell the
 * operator when the typed time was outside them. A cleared field or a
 * non-number keeps the current value: read as a number a cleared field would
 * be 0 and become the vendor minimum.
 */
export function readIntegrationInput(
  text: string,
  current: number,
  vendor: VendorName | null,
): { value: number; notice: string | null } {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n)) {
    return { value: current, notice: null };
  }
  const value = normalizeIntegrationTimeMsFor(vendor, n, current);
  const { min, max } = integrationLimitFor(vendor);
  return {
    value,
    notice:
      n >= min && n <= max ? null : integrationClampedText(n, vendor, value),
  };
}

export const DISPLAY_RANGE_ERROR = "请输入有效范围，最小值必须小于最大值。";

/** The display range typed into the popup, or null when it is not a valid one. */
export function parseDisplayRange(
  minText: string,
  maxText: string,
): { min: number; max: number } | null {
  const min = minText.trim() === "" ? Number.NaN : Number(minText);
  const max = maxText.trim() === "" ? Number.NaN : Number(maxText);
  if (!Number.isFinite(min) || !Number.isFinite(max) || min >= max) return null;
  return { min, max };
}

export const WAVELENGTH_RANGE_ERROR = `${WAVELENGTH_LIMIT_TEXT}，输入未采用。`;

/**
 * A wavelength range typed into the popup or the display-range dialog, or
 * why it is refused.
 */
export function parseWavelengthRange(
  minText: string,
  maxText: string,
): { range: { min: number; max: number } } | { error: string } {
  const range = parseDisplayRange(minText, maxText);
  if (!range) return { error: DISPLAY_RANGE_ERROR };
  if (!wavelengthWithinLimit(range.min) || !wavelengthWithinLimit(range.max))
    return { error: WAVELENGTH_RANGE_ERROR };
  return { range };
}

export function roundTo3(value: number): string {
  return String(Math.round(value * 1000) / 1000);
}
