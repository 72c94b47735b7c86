// The Planckian locus in the CIE 1960 (u, v) plane and a chromaticity's
// signed distance from it (Duv). The locus is built once, from Planck's law
// weighted with the 2° colour-matching functions at 1 nm, so it agrees with
// the tables the rest of the colorimetry uses.
//
// The locus runs from 1000 K to infinite temperature. It is sampled evenly in
// reciprocal temperature (5 mired steps), where it bends so little that the
// distance to its chords is the distance to the curve within 1e-5.

import { cieTables } from "./cieTables";

/** Second radiation constant, m·K. */
export const PLANCK_C2_M_K = 1.4388e-2;
/** The lowest temperature on the locus, K. */
export const LOCUS_MIN_K = 1000;
const MAX_MIRED = 1e6 / LOCUS_MIN_K;
const MIRED_STEP = 5;

export interface Uv {
  u: number;
  v: number;
}

/** CIE 1960 (u, v) of a CIE 1931 (x, y); null where the transform has no answer. */
export function xyToUv(x: number, y: number): Uv | null {
  const d = -2 * x + 12 * y + 3;
  if (!Number.isFinite(d) || Math.abs(d) < 1e-12) return null;
  return { u: (4 * x) / d, v: (6 * y) / d };
}

/** (u, v) of a blackbody at `mired` (1e6 / T); 0 mired is the infinite-temperature limit. */
function blackbodyUv(mired: number): Uv {
  let X = 0;
  let Y = 0;
  let Z = 0;
  for (const row of cieTables["cie1931-2"]) {
    const metres = row.wavelength * 1e-9;
    // Infinite temperature leaves the Rayleigh-Jeans shape, λ^-4 (up to a constant).
    const m = (PLANCK_C2_M_K * mired * 1e-6) / metres;
    const radiance = mired === 0 ? metres ** -4 : metres ** -5 / Math.expm1(m);
    X += radiance * row.x;
    Y += radiance * row.y;
    Z += radiance * row.z;
  }
  const d = X + 15 * Y + 3 * Z;
  return { u: (4 * X) / d, v: (6 * Y) / d };
}

let locus: Uv[] | null = null;

function planckianLocus(): Uv[] {
  if (locus === null) {
    locus = [];
    for (let mired = 0; mired <= MAX_MIRED; mired += MIRED_STEP) {
      locus.push(blackbodyUv(mired));
    }
  }
  return locus;
}

export interface LocusPosition {
  /** Signed distance in (u, v): positive above the locus (towards green), negative below. */
  duv: number;
  /** Temperature of the nearest point of the locus, K (Infinity at its blue end). */
  nearestK: number;
}

/**
 * Where a chromaticity lies against the Planckian locus; null when x, y is no
 * chromaticity.
 */
export function planckianPosition(
  x: number | null | undefined,
  y: number | null | undefined,
): LocusPosition | null {
  if (typeof x !== "number" || typeof y !== "number") return null;
  const p = xyToUv(x, y);
  if (p === null || !Number.isFinite(p.u) || !Number.isFinite(p.v)) {
    return null;
  }
  const points = planckianLocus();
  let best = Infinity;
  let sign = 1;
  let nearestMired = 0;
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const du = b.u - a.u;
    const dv = b.v - a.v;
    const t = Math.min(
      1,
      Math.max(0, ((p.u - a.u) * du + (p.v - a.v) * dv) / (du * du + dv * dv)),
    );
    const u = a.u + t * du;
    const v = a.v + t * dv;
    const distance = Math.hypot(p.u - u, p.v - v);
    if (distance < best) {
      best = distance;
      sign = p.v >= v ? 1 : -1;
      nearestMired = (i - 1 + t) * MIRED_STEP;
    }
  }
  return {
    duv: sign * best,
    nearestK: nearestMired > 0 ? 1e6 / nearestMired : Infinity,
  };
}

/**
 * Signed distance in (u, v) from the Planckian locus: positive above it
 * (towards green), negative below (towards magenta). Null when x, y is no
 * chromaticity.
 */
export function planckianDuv(
  x: number | null | undefined,
  y: number | null | undefined,
): number | null {
  return planckianPosition(x, y)?.duv ?? null;
}
