// The Planckian locus in the CIE 1960 (u, v) plane and a chromaticity's
// signed distance from it (Duv). The locus is Planck's law weighted with the
// 2° colour-matching functions at 1 nm, so it agrees with the tables the rest
// of the colorimetry uses.
//
// The locus runs from 1000 K to infinite temperature. A chain of chords 5
// mired apart finds the stretch of the curve nearest a colour; the foot is
// then found on the curve itself. The chords alone would not do: off the
// locus the foot on a chord is not the foot on the curve, and on the outer
// side of the bend every colour near a corner lands on that corner, so the
// temperature read would stick there and then jump to the next one.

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

/** A point of the locus and its direction there, per mired of rising 1e6 / T. */
interface LocusPoint extends Uv {
  du: number;
  dv: number;
}

interface Row {
  /** c2 / λ per mired. */
  k: number;
  /** λ^-5 and λ^-4, λ in metres. */
  w5: number;
  w4: number;
  x: number;
  y: number;
  z: number;
}

let rows: Row[] | null = null;

function weightRows(): Row[] {
  if (rows === null) {
    rows = cieTables["cie1931-2"].map((r) => {
      const metres = r.wavelength * 1e-9;
      return {
        k: (PLANCK_C2_M_K * 1e-6) / metres,
        w5: metres ** -5,
        w4: metres ** -4,
        x: r.x,
        y: r.y,
        z: r.z,
      };
    });
  }
  return rows;
}

/** (u, v) of a blackbody at `mired` (1e6 / T); 0 mired is the infinite-temperature limit. */
function blackbodyUv(mired: number): LocusPoint {
  let X = 0;
  let Y = 0;
  let Z = 0;
  let dX = 0;
  let dY = 0;
  let dZ = 0;
  for (const row of weightRows()) {
    let radiance: number;
    let slope: number;
    if (mired === 0) {
      // Infinite temperature leaves the Rayleigh-Jeans shape, λ^-4, which the
      // first correction, -c2 / 2λ per unit of 1 / T, starts to bend.
      radiance = row.w4;
      slope = -0.5 * row.k * row.w4;
    } else {
      const e = Math.expm1(row.k * mired);
      radiance = row.w5 / e;
      slope = (-radiance * row.k * (e + 1)) / e;
    }
    X += radiance * row.x;
    Y += radiance * row.y;
    Z += radiance * row.z;
    dX += slope * row.x;
    dY += slope * row.y;
    dZ += slope * row.z;
  }
  const d = X + 15 * Y + 3 * Z;
  const dd = dX + 15 * dY + 3 * dZ;
  return {
    u: (4 * X) / d,
    v: (6 * Y) / d,
    du: (4 * (dX * d - X * dd)) / (d * d),
    dv: (6 * (dY * d - Y * dd)) / (d * d),
  };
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
 * (c(m) - p) · c'(m): half the rate at which the squared distance from p
 * changes along the locus; negative before the foot and positive past it.
 */
function approach(p: Uv, mired: number): number {
  const c = blackbodyUv(mired);
  return (c.u - p.u) * c.du + (c.v - p.v) * c.dv;
}

/** The mired of the point of the locus nearest p, between `lo` and `hi`. */
function footMired(p: Uv, lo: number, hi: number): number {
  let gLo = approach(p, lo);
  let gHi = approach(p, hi);
  if (gLo >= 0 || gHi <= 0) {
    // No turn inside: the nearer end. Within a few chords of the nearest
    // chord this happens only at an end of the locus.
    if (gLo >= 0 && gHi > 0) return lo;
    if (gHi <= 0 && gLo < 0) return hi;
    const a = blackbodyUv(lo);
    const b = blackbodyUv(hi);
    return Math.hypot(p.u - a.u, p.v - a.v) <= Math.hypot(p.u - b.u, p.v - b.v)
      ? lo
      : hi;
  }
  // False position, halving the weight of an end that stays (Illinois), so
  // that both ends close in; the distance has one minimum this close to the
  // curve.
  let kept = 0;
  let m = (lo + hi) / 2;
  for (let i = 0; i < 100 && hi - lo > 1e-9; i += 1) {
    m = (lo * gHi - hi * gLo) / (gHi - gLo);
    if (!(m > lo && m < hi)) m = (lo + hi) / 2;
    const g = approach(p, m);
    if (g === 0) return m;
    if (g < 0) {
      lo = m;
      gLo = g;
      if (kept === -1) gHi /= 2;
      kept = -1;
    } else {
      hi = m;
      gHi = g;
      if (kept === 1) gLo /= 2;
      kept = 1;
    }
  }
  return m;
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
  let nearestChord = 1;
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const du = b.u - a.u;
    const dv = b.v - a.v;
    const t = Math.min(
      1,
      Math.max(0, ((p.u - a.u) * du + (p.v - a.v) * dv) / (du * du + dv * dv)),
    );
    const distance = Math.hypot(p.u - (a.u + t * du), p.v - (a.v + t * dv));
    if (distance < best) {
      best = distance;
      nearestChord = i;
    }
  }
  // The foot on the curve lies on the nearest chord's stretch or next to it.
  const mired = footMired(
    p,
    Math.max(0, (nearestChord - 2) * MIRED_STEP),
    Math.min(MAX_MIRED, (nearestChord + 1) * MIRED_STEP),
  );
  const foot = blackbodyUv(mired);
  const distance = Math.hypot(p.u - foot.u, p.v - foot.v);
  return {
    duv: p.v >= foot.v ? distance : -distance,
    nearestK: mired > 0 ? 1e6 / mired : Infinity,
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
