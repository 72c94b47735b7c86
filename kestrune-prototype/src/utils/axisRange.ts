// The wavelength range a view shows: the operator's setting where it is
// usable, the data's own extent otherwise, and never an empty interval.

import type { OptionalRange, ValueRange } from "../state/settingsModel";

const finite = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);

/**
 * The wavelengths, nm, that a range the operator types may name: no light has
 * a negative one, and none of the spectrometers the program drives reads
 * within an order of magnitude of the upper end. Anything outside is a slip
 * of the keyboard, not a range to show, save or calibrate over.
 */
export const WAVELENGTH_LIMIT_NM = { min: 0, max: 10000 } as const;
export const WAVELENGTH_LIMIT_TEXT = `波长须在 ${WAVELENGTH_LIMIT_NM.min} ~ ${WAVELENGTH_LIMIT_NM.max} nm 之间`;

export function wavelengthWithinLimit(nm: number): boolean {
  return nm >= WAVELENGTH_LIMIT_NM.min && nm <= WAVELENGTH_LIMIT_NM.max;
}

/** The least and greatest finite value; null when there is none. */
export function finiteExtent(values: Iterable<number>): ValueRange | null {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return min <= max ? { min, max } : null;
}

/**
 * `setting` bounds over `data` (else `fallback`): a setting's maximum counts
 * only above the resolved minimum, and the result always spans at least 1.
 */
export function resolveAxisRange(
  setting: OptionalRange | null | undefined,
  data: ValueRange | null,
  fallback: ValueRange,
): ValueRange {
  const base = data && finite(data.min) && finite(data.max) ? data : fallback;
  const top = base.max > base.min ? base.max : base.min + 1;
  const min = finite(setting?.min) ? setting.min : base.min;
  let max: number;
  if (finite(setting?.max) && setting.max > min) max = setting.max;
  else if (top > min) max = top;
  else max = min + 1;
  return { min, max };
}
