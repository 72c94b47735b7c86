// Electro-optical figures of one measured point of a light-emitting device,
// and the source levels of a sweep. Pure: a problem becomes a zero, a default
// or a null, never an exception, so one bad pixel or reading cannot end a run.

import { colorMatchingAt, DEFAULT_OBSERVER } from "../colorimetry/colorimetry";

export const ELEMENTARY_CHARGE_C = 1.602176634e-19;
export const PLANCK_J_S = 6.62607015e-34;
export const SPEED_OF_LIGHT_M_S = 299792458;
export const MAX_LUMINOUS_EFFICACY_LM_W = 683;
export const DEFAULT_BAND_NM = { min: 380, max: 780 } as const;
export const DEFAULT_EMITTING_AREA_MM2 = 1;

/** Sweeps walk at most this many steps before jumping to their stop level. */
export const SWEEP_STEP_LIMIT = 2000;
/** The longest sweep there is: the walked steps and the stop level. */
export const SWEEP_LEVEL_LIMIT = SWEEP_STEP_LIMIT + 1;

export interface EqePointInput {
  wavelengths: number[];
  powersUwPerNm: number[];
  /** Dark-corrected counts of the same acquisition; may be empty. */
  counts: number[];
  voltageV: number;
  /** Signed, as the source meter reads it. */
  currentMa: number;
  emittingAreaMm2: number;
  wavelengthRange: { min: number; max: number };
  peakThresholdCounts: number;
}

export interface EqePointResult {
  voltageV: number;
  currentMa: number;
  currentDensityMaCm2: number;
  totalPowerUw: number;
  luminanceCdM2: number;
  eqePercent: number;
  currentEfficiencyCdA: number;
  peakIntensityCounts: number | null;
  peakWavelengthNm: number | null;
  chromaticity: { x: number | null; y: number | null };
}

const finiteOr = (v: number, fallback: number) =>
  Number.isFinite(v) ? v : fallback;

function safeDivide(a: number, b: number): number {
  return Number.isFinite(a) && Number.isFinite(b) && Math.abs(b) > 1e-18
    ? a / b
    : 0;
}

function band(range: { min: number; max: number }) {
  const a = finiteOr(range?.min, DEFAULT_BAND_NM.min);
  const b = finiteOr(range?.max, DEFAULT_BAND_NM.max);
  return a > b ? { min: b, max: a } : { min: a, max: b };
}

interface CountsPeak {
  counts: number;
  wavelength: number;
}

function countsPeak(
  counts: number[],
  wavelengths: number[],
  inBand: (nm: number) => boolean,
): CountsPeak | null {
  let peak: CountsPeak | null = null;
  const n = Math.min(counts.length, wavelengths.length);
  for (let i = 0; i < n; i += 1) {
    const nm = wavelengths[i];
    if (!Number.isFinite(nm) || !inBand(nm)) continue;
    const c = finiteOr(counts[i], 0);
    if (!peak || c > peak.counts) peak = { counts: c, wavelength: nm };
  }
  return peak;
}

export function computeEqePoint(input: EqePointInput): EqePointResult {
  const { min, max } = band(input.wavelengthRange);
  const inBand = (nm: number) => nm >= min && nm <= max;
  const wavelengths = input.wavelengths ?? [];
  const powers = input.powersUwPerNm ?? [];
  const n = Math.min(wavelengths.length, powers.length);

  const area =
    Number.isFinite(input.emittingAreaMm2) && input.emittingAreaMm2 > 0
      ? input.emittingAreaMm2
      : DEFAULT_EMITTING_AREA_MM2;
  const areaCm2 = area / 100;
  const areaM2 = area * 1e-6;

  const currentMa = finiteOr(input.currentMa, 0);
  const magnitudeMa = Math.abs(currentMa);
  const currentA = magnitudeMa * 0.001;
  const density = safeDivide(magnitudeMa, areaCm2);

  let totalPowerUw = 0;
  let fluxLm = 0;
  let photonWNm = 0;
  let X = 0;
  let Y = 0;
  let Z = 0;
  let best = -Infinity;
  let peakWavelength: number | null = null;
  // Right-endpoint rectangles: each pixel stands for the interval that ends at it.
  for (let i = 1; i < n; i += 1) {
    const nm = wavelengths[i];
    if (!Number.isFinite(nm) || !inBand(nm)) continue;
    const dl = nm - wavelengths[i - 1];
    if (!Number.isFinite(dl) || dl <= 0) continue;
    const p = Math.max(0, finiteOr(powers[i], 0));
    const w = p * 1e-6;
    const cmf = colorMatchingAt(nm, DEFAULT_OBSERVER);
    totalPowerUw += p * dl;
    fluxLm += MAX_LUMINOUS_EFFICACY_LM_W * w * cmf.y * dl;
    photonWNm += w * nm * dl;
    X += w * cmf.x * dl;
    Y += w * cmf.y * dl;
    Z += w * cmf.z * dl;
    if (p > best) {
      best = p;
      peakWavelength = nm;
    }
  }

  let peakCounts: number | null = null;
  const counts = input.counts ?? [];
  if (counts.length > 0) {
    const peak = countsPeak(counts, wavelengths, inBand);
    if (peak) {
      peakCounts = peak.counts;
      peakWavelength = peak.wavelength;
    }
  }
  // A point whose spectrum stays in the noise emits nothing: its integrals
  // would only measure the dark residue.
  const emitting =
    peakCounts === null || peakCounts >= input.peakThresholdCounts;
  if (!emitting) {
    totalPowerUw = fluxLm = photonWNm = X = Y = Z = 0;
  }

  // Photons per electron; 1e-9 turns the wavelength from nm into m.
  const photonsPerElectron =
    currentA > 0
      ? (ELEMENTARY_CHARGE_C / (PLANCK_J_S * SPEED_OF_LIGHT_M_S * currentA)) *
        1e-9 *
        photonWNm
      : 0;
  // A Lambertian emitter of area A: L = Φ / (π A).
  const luminance = safeDivide(fluxLm, Math.PI * areaM2);
  // 1 mA/cm² is 10 A/m².
  const ce = density > 0 ? safeDivide(luminance, 10 * density) : 0;
  const sum = X + Y + Z;

  return {
    voltageV: finiteOr(input.voltageV, 0),
    currentMa,
    currentDensityMaCm2: density,
    totalPowerUw: finiteOr(totalPowerUw, 0),
    luminanceCdM2: finiteOr(luminance, 0),
    eqePercent: Math.max(0, finiteOr(100 * photonsPerElectron, 0)),
    currentEfficiencyCdA: finiteOr(ce, 0),
    peakIntensityCounts: peakCounts,
    peakWavelengthNm: peakWavelength,
    chromaticity:
      sum > 0 && Number.isFinite(sum)
        ? { x: X / sum, y: Y / sum }
        : { x: null, y: null },
  };
}

/** A read voltage may stray from its set level by this share of the level... */
export const VOLTAGE_TOLERANCE_SHARE = 0.01;
/** ...plus this much, in V. */
export const VOLTAGE_TOLERANCE_V = 0.01;
/** Below this a level counts as 0 V, where no current is expected. */
const ZERO_LEVEL_V = 1e-12;

/**
 * Why a point's reading cannot be what the source meter did at `levelV`, or
 * null when it can. A source whose output does not follow its level (off,
 * in compliance, not the instrument that was set) reads a voltage other than
 * the level, and often exactly 0 mA.
 */
export function readingProblem(
  levelV: number,
  voltageV: number,
  currentMa: number,
): string | null {
  if (!Number.isFinite(voltageV) || !Number.isFinite(currentMa)) {
    return "源表读数无效";
  }
  // 1e-9 V keeps a reading exactly at the edge, whatever the rounding.
  const tolerance =
    VOLTAGE_TOLERANCE_SHARE * Math.abs(levelV) + VOLTAGE_TOLERANCE_V + 1e-9;
  if (Math.abs(voltageV - levelV) > tolerance) {
    return `读取电压 ${voltageV.toFixed(6)} V 与设定电压 ${levelV.toFixed(6)} V 不符`;
  }
  if (currentMa === 0 && Math.abs(levelV) >= ZERO_LEVEL_V) {
    return `设定电压 ${levelV.toFixed(6)} V 时读取电流为 0`;
  }
  return null;
}

const round12 = (v: number) => Math.round(v * 1e12) / 1e12;

/** The source levels from start to stop; the stop level always ends the list. */
export function sweepLevels(
  start: number,
  stop: number,
  step: number,
): number[] {
  if (!Number.isFinite(start) || !Number.isFinite(stop)) return [];
  const s = Math.abs(step);
  if (!Number.isFinite(s) || s <= 0) return [start];
  const direction = start <= stop ? 1 : -1;
  const levels: number[] = [];
  let level = start;
  for (let i = 0; i < SWEEP_STEP_LIMIT; i += 1) {
    levels.push(round12(level));
    // Accumulate unrounded, so the rounding never feeds back into the walk.
    level += direction * s;
    if (direction > 0 ? level > stop : level < stop) break;
  }
  if (Math.abs(levels[levels.length - 1] - stop) > 1e-9) levels.push(stop);
  return levels;
}

/**
 * How many levels a sweep needs to reach its stop in steps no larger than
 * the step; more than `SWEEP_LEVEL_LIMIT` means `sweepLevels` would cut it
 * short and jump straight to the stop level.
 */
export function sweepLevelCount(
  start: number,
  stop: number,
  step: number,
): number {
  if (!Number.isFinite(start) || !Number.isFinite(stop)) return 0;
  const s = Math.abs(step);
  if (!Number.isFinite(s) || s <= 0) return 1;
  const span = Math.abs(stop - start) / s;
  const whole = Math.floor(span + 1e-9);
  return whole + 1 + (Math.abs(span - whole) * s > 1e-9 ? 1 : 0);
}
