// What the toolbar's parameter fields make of the operator's text.

import { normalizeIntegrationTimeMsFor } from "../services/device/integrationTime";
import type { VendorName } from "../services/device/vendor";

const MIN_COUNT = 1;
const MAX_COUNT = 1000;

/** Average and smoothing counts: rounded and held to 1..1000; a non-number keeps the current value. */
export function parseCountInput(text: string, current: number): number {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n)) return current;
  return Math.min(MAX_COUNT, Math.max(MIN_COUNT, Math.round(n)));
}

/**
 * Integration time in ms within the vendor's bounds. A cleared field keeps the
 * current value: read as a number it would be 0 and become the vendor minimum.
 */
export function parseIntegrationInput(
  text: string,
  current: number,
  vendor: VendorName | null,
): number {
  if (text.trim() === "") return current;
  return normalizeIntegrationTimeMsFor(vendor, text, current);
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

export function roundTo3(value: number): string {
  return String(Math.round(value * 1000) / 1000);
}
