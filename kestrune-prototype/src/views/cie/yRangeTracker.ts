// The CIE chart's y axis under a live spectrum: it grows at once when the data
// needs room, and shrinks only after the data has stayed well inside it for a
// second, so the axis does not pump with every frame.

import type { ValueRange } from "../../state/settingsModel";
import { finiteExtent } from "../../utils/axisRange";

export const SHRINK_DELAY_MS = 1000;

export interface TrackerContext {
  band: ValueRange;
  observer: string;
  areaCm2: number;
}

export interface TrackerState {
  context: TrackerContext;
  current: ValueRange;
  candidate: ValueRange | null;
  candidateSince: number;
}

export type ChartMode = "power" | "irradiance" | "photopic" | "xyz";

/** The data's range widened by a margin and a floor, always holding 0. */
export function widenedRange(low: number, high: number): ValueRange {
  const r = Math.max(1, 0.05 * Math.max(Math.abs(low), Math.abs(high), 1));
  if (high - low < r) {
    const centre = (low + high) / 2;
    low = centre - r / 2;
    high = centre + r / 2;
  }
  const c = 0.15 * Math.max(high - low, r);
  const min = Math.min(0, low - c);
  return { min, max: Math.max(0, high + c, min + r) };
}

function contextChanged(
  mode: ChartMode,
  a: TrackerContext,
  b: TrackerContext,
): boolean {
  if (a.band.min !== b.band.min || a.band.max !== b.band.max) return true;
  if ((mode === "photopic" || mode === "xyz") && a.observer !== b.observer) {
    return true;
  }
  return mode === "irradiance" && a.areaCm2 !== b.areaCm2;
}

/** The next state for new chart values; null lets the chart scale itself. */
export function trackYRange(
  mode: ChartMode,
  previous: TrackerState | null,
  values: Iterable<number>,
  context: TrackerContext,
  now: number,
): TrackerState | null {
  const extent = finiteExtent(values);
  if (!extent) return null;
  const { min: low, max: high } = extent;
  const wide = widenedRange(low, high);
  const fresh = (current: ValueRange): TrackerState => ({
    context,
    current,
    candidate: null,
    candidateSince: 0,
  });
  if (!previous || contextChanged(mode, previous.context, context)) {
    return fresh(wide);
  }
  const cur = previous.current;
  const s = Math.max(cur.max - cur.min, 1);
  if (
    high > cur.max ||
    high > cur.min + 0.9 * s ||
    low < cur.min ||
    (cur.min < 0 && low < cur.min + 0.1 * s)
  ) {
    return fresh({
      min: Math.min(cur.min, wide.min),
      max: Math.max(cur.max, wide.max),
    });
  }
  const wideSpan = Math.max(wide.max - wide.min, 1);
  if (wideSpan < 0.6 * s && wide.min >= cur.min && wide.max <= cur.max) {
    const since = previous.candidate ? previous.candidateSince : now;
    if (now - since >= SHRINK_DELAY_MS) return fresh(wide);
    return { context, current: cur, candidate: wide, candidateSince: since };
  }
  return fresh(cur);
}

/** Whether the drawn bounds need to move to `next`. */
export function boundsDiffer(
  shown: ValueRange | null,
  next: ValueRange,
): boolean {
  if (!shown) return true;
  const tolerance =
    1e-6 *
    Math.max(
      Math.abs(shown.min),
      Math.abs(shown.max),
      Math.abs(next.min),
      Math.abs(next.max),
      1,
    );
  return (
    Math.abs(shown.min - next.min) > tolerance ||
    Math.abs(shown.max - next.max) > tolerance
  );
}
