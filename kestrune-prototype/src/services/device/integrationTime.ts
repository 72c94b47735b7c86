// Integration time as the page holds it (ms, three decimals) and as the
// program takes it (whole microseconds), bounded by what the vendor accepts.

import type { VendorName } from "./vendor";

export const MAX_INTEGRATION_TIME_MS = 60000;
export const DEFAULT_INTEGRATION_TIME_MS = 10;

function minimumMs(vendor: VendorName | null): number {
  return vendor === "Tolvex" ? 0.06 : 0.001;
}

/** The integration times, ms, that a vendor's devices take. */
export function integrationLimitFor(vendor: VendorName | null): {
  min: number;
  max: number;
} {
  return { min: minimumMs(vendor), max: MAX_INTEGRATION_TIME_MS };
}

/** What the toolbar says when it held a typed integration time to the device's range. */
export function integrationClampedText(
  typed: number,
  vendor: VendorName | null,
  kept: number,
): string {
  const { min, max } = integrationLimitFor(vendor);
  return `积分时间 ${typed} ms 超出设备允许范围 ${min}..${max} ms，已设为 ${kept} ms`;
}

/** JavaScript's own reading of a value as a number, except that a missing value stays missing. */
export function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (
    typeof value === "string" ||
    typeof value === "boolean" ||
    value === null
  ) {
    return Number(value);
  }
  return Number.NaN;
}

export function normalizeIntegrationTimeMsFor(
  vendor: VendorName | null,
  value: unknown,
  fallback: unknown = DEFAULT_INTEGRATION_TIME_MS,
): number {
  let ms = toNumber(value);
  if (!Number.isFinite(ms)) ms = toNumber(fallback);
  if (!Number.isFinite(ms)) ms = DEFAULT_INTEGRATION_TIME_MS;
  const clamped = Math.min(
    MAX_INTEGRATION_TIME_MS,
    Math.max(minimumMs(vendor), ms),
  );
  return Math.round(clamped * 1000) / 1000;
}

export function integrationTimeToUsFor(
  vendor: VendorName | null,
  value: unknown,
  fallback: unknown = DEFAULT_INTEGRATION_TIME_MS,
): number {
  const ms = normalizeIntegrationTimeMsFor(vendor, value, fallback);
  return Math.max(vendor === "Tolvex" ? 60 : 1, Math.round(ms * 1000));
}
