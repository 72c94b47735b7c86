// How many exposures a device averages and how wide it smooths. The maker's
// devices hold each count in one byte and refuse anything larger. Ocean
// devices report no limit of their own before a value is sent, so the page
// keeps its general bound there and the device's refusal tells the rest.

import type { VendorName } from "./vendor";

export interface CountLimit {
  min: number;
  max: number;
}

export type CountKey = "averageCount" | "smoothCount";

export const COUNT_LABELS: Record<CountKey, string> = {
  averageCount: "平均次数",
  smoothCount: "平滑次数",
};

const GENERAL: CountLimit = { min: 1, max: 1000 };
const ONE_BYTE: CountLimit = { min: 1, max: 255 };

export function countLimitFor(vendor: VendorName | null): CountLimit {
  return vendor === "Tolvex" ? { ...ONE_BYTE } : { ...GENERAL };
}

export function withinLimit(value: number, limit: CountLimit): boolean {
  return value >= limit.min && value <= limit.max;
}

export function clampCount(value: number, limit: CountLimit): number {
  return Math.min(limit.max, Math.max(limit.min, value));
}

/** What the settings view says beside a count the device cannot take. */
export function countLimitText(limit: CountLimit): string {
  return `设备允许范围 ${limit.min}..${limit.max}`;
}

export const COUNT_NOT_WHOLE_TEXT = "请输入整数";

/**
 * Why a count typed into the settings view cannot be kept, or null. A
 * fraction is refused rather than rounded: kept, it would be saved as typed
 * and shown so in the toolbar, which no device can take.
 */
export function countProblem(value: number, limit: CountLimit): string | null {
  if (!Number.isInteger(value)) return COUNT_NOT_WHOLE_TEXT;
  return withinLimit(value, limit) ? null : countLimitText(limit);
}

/** What the toolbar says when it held a typed count to the device's range. */
export function countClampedText(
  key: CountKey,
  typed: number,
  limit: CountLimit,
  kept: number,
): string {
  return `${COUNT_LABELS[key]} ${typed} 超出设备允许范围 ${limit.min}..${limit.max}，已设为 ${kept}`;
}
