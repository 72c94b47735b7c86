// Counts found in a stored file that the device cannot take are brought into
// its range when they are read, so that they never reach the device or a
// measurement file; the operator is told what changed.

import {
  clampCount,
  COUNT_LABELS,
  withinLimit,
  type CountKey,
  type CountLimit,
} from "../services/device/countLimits";

export interface CountChange {
  key: CountKey;
  from: number;
  to: number;
}

/** The stored counts that lie outside `limit`, with the value each becomes. Non-numbers are left to the normalisers. */
export function outOfRangeCounts(
  stored: Partial<Record<CountKey, unknown>>,
  limit: CountLimit,
): CountChange[] {
  const changes: CountChange[] = [];
  for (const key of ["averageCount", "smoothCount"] as const) {
    const value = stored[key];
    if (typeof value !== "number" || !Number.isFinite(value)) continue;
    if (withinLimit(Math.round(value), limit)) continue;
    changes.push({
      key,
      from: value,
      to: clampCount(Math.round(value), limit),
    });
  }
  return changes;
}

export function countChangesText(
  where: string,
  changes: CountChange[],
  limit: CountLimit,
): string {
  const parts = changes.map(
    (c) => `${COUNT_LABELS[c.key]} ${c.from} 已改为 ${c.to}`,
  );
  return `${where}中的计数超出设备允许范围 ${limit.min}..${limit.max}: ${parts.join("，")}`;
}
