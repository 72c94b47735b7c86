// Radiometric, photometric and colorimetric quantities of a spectral power
// distribution (mW/nm at arbitrary wavelengths) for a measuring geometry.
// Pure: no state beyond the tables, no exceptions; a problem becomes a default
// value and a warning text.
//
// Chromaticity follows the observer the operator picks, but luminous flux,
// illuminance, intensity and luminance are SI quantities and are defined with
// V(λ), the 2° observer's ȳ, whatever observer the chromaticity uses. The
// correlated colour temperature is likewise a figure of the 2° chromaticity:
// the Planckian locus it is read from is defined there.

import { cieTables, type CmfRow, type ObserverKey } from "./cieTables";
import { LOCUS_MIN_K, planckianPosition } from "./planckian";

export { cieTables, parseCmfTable } from "./cieTables";
export type { CmfRow, ObserverKey } from "./cieTables";

export const CMF_MIN_NM = 360;
export const CMF_MAX_NM = 830;
export const DEFAULT_OBSERVER: ObserverKey = "cie1931-2";
/** Maximum luminous efficacy of photopic vision, lm/W. */
export const KM_LM_PER_W = 683;
/**
 * Farther than this from the Planckian locus (in CIE 1960 u, v) a light has
 * no correlated colour temperature worth the name.
 */
export const MAX_CCT_DUV = 0.05;
/**
 * The colour temperatures a light may be given, K, both ends excluded: the
 * locus is built from 1000 K, and beyond 100000 K it has all but stopped
 * moving, so a temperature there says nothing.
 */
export const CCT_RANGE_K = { min: LOCUS_MIN_K, max: 100000 } as const;

export const WARN_TOO_FEW = "没有足够的光功率数据用于光度计算";
export const WARN_APERTURE = "口径无效，已按 10 mm 计算";
export const WARN_EMITTING_AREA = "发光面积无效，已按 4 mm2 计算";
export const WARN_SOLID_ANGLE = "立体角无效，已按 2π sr 计算";
export const negativePowerWarning = (n: number) =>
  `${n} 个负光功率点已按 0 参与光度和色度积分`;

const SAME_NM = 1e-9;

export interface Tristimulus {
  x: number;
  y: number;
  z: number;
}

export function normalizeObserver(observer: unknown): ObserverKey {
  return observer === "cie1964-10" ? "cie1964-10" : "cie1931-2";
}

const NONE: Tristimulus = { x: 0, y: 0, z: 0 };

function values(row: CmfRow): Tristimulus {
  return { x: row.x, y: row.y, z: row.z };
}

/** x̄, ȳ, z̄ at any wavelength, linear between the 1 nm rows; 0 outside 360-830 nm. */
export function colorMatchingAt(
  wavelength: number,
  observer: unknown = DEFAULT_OBSERVER,
): Tristimulus {
  if (!(wavelength >= CMF_MIN_NM && wavelength <= CMF_MAX_NM)) return NONE;
  const table = cieTables[normalizeObserver(observer)];
  if (table.length === 0) return NONE;
  const first = table[0].wavelength;
  if (wavelength < first || wavelength > table[table.length - 1].wavelength) {
    return NONE;
  }
  const r = table[Math.floor(wavelength) - first];
  if (!r) return NONE;
  const n = table[Math.floor(wavelength) - first + 1];
  if (!n || Math.abs(wavelength - r.wavelength) <= SAME_NM) return values(r);
  const f = (wavelength - r.wavelength) / (n.wavelength - r.wavelength);
  return {
    x: r.x + (n.x - r.x) * f,
    y: r.y + (n.y - r.y) * f,
    z: r.z + (n.z - r.z) * f,
  };
}

/** V(λ): the photopic luminous efficiency, which is the 2° observer's ȳ. */
export function photopicAt(wavelength: number): number {
  return colorMatchingAt(wavelength, DEFAULT_OBSERVER).y;
}

export function toMilliwatts(microwatts: number[]): number[] {
  return microwatts.map((v) => v / 1000);
}

export interface WavelengthBand {
  min: number;
  max: number;
}

export interface PhotometryInput {
  wavelengths: number[];
  powersMwPerNm: number[];
  apertureDiameterMm?: number;
  emittingAreaMm2?: number;
  observer?: ObserverKey | string;
  solidAngleEnabled?: boolean;
  solidAngleSr?: number;
  wavelengthRange?: WavelengthBand;
}

export interface PowerSample {
  wavelength: number;
  power: number;
}

export interface Chromaticity {
  x: number | null;
  y: number | null;
  uPrime: number | null;
  vPrime: number | null;
  cctK: number | null;
}

export interface PhotometryResult {
  sampleCount: number;
  wavelengthRange: WavelengthBand | null;
  totalRadiantPowerMw: number;
  irradianceMwCm2: number;
  irradianceWm2: number;
  radianceWm2Sr: number;
  luminousFluxLm: number;
  illuminanceLx: number;
  luminousIntensityCd: number | null;
  luminanceCdM2: number;
  tristimulus: { X: number; Y: number; Z: number };
  chromaticity: Chromaticity;
  peakWavelengthNm: number | null;
  negativePowerCount: number;
  warnings: string[];
}

/** Finite pairs inside the band, by wavelength; of equal wavelengths the first given wins. */
export function preparePowerSamples(input: PhotometryInput): PowerSample[] {
  const band = input.wavelengthRange;
  const pairs: PowerSample[] = [];
  input.wavelengths.forEach((w, i) => {
    const wavelength = Number(w);
    const power =
      i < input.powersMwPerNm.length ? Number(input.powersMwPerNm[i]) : NaN;
    if (!Number.isFinite(wavelength) || !Number.isFinite(power)) return;
    if (band && (wavelength < band.min || wavelength > band.max)) return;
    pairs.push({ wavelength, power });
  });
  pairs.sort((a, b) => a.wavelength - b.wavelength);
  const out: PowerSample[] = [];
  for (const s of pairs) {
    const last = out[out.length - 1];
    if (last && Math.abs(s.wavelength - last.wavelength) <= SAME_NM) continue;
    out.push(s);
  }
  return out;
}

export function integrateTrapezoid(
  samples: PowerSample[],
  integrand: (power: number, wavelength: number) => number,
): number {
  let sum = 0;
  for (let i = 1; i < samples.length; i += 1) {
    const a0 = samples[i - 1];
    const b0 = samples[i];
    const step = b0.wavelength - a0.wavelength;
    if (!Number.isFinite(step) || step <= 0) continue;
    const a = integrand(a0.power, a0.wavelength);
    const b = integrand(b0.power, b0.wavelength);
    if (!Number.isFinite(a) || !Number.isFinite(b)) continue;
    sum += (a + b) * 0.5 * step;
  }
  return sum;
}

/** McCamy's cubic approximation of the correlated colour temperature, in K. */
export function mccamyCct(
  x: number | null | undefined,
  y: number | null | undefined,
): number | null {
  if (x === null || x === undefined || y === null || y === undefined) {
    return null;
  }
  if (Math.abs(y - 0.1858) < 1e-9) return null;
  const n = (x - 0.332) / (y - 0.1858);
  const t = -449 * n ** 3 + 3525 * n ** 2 - 6823.3 * n + 5520.33;
  return t > 0 && t < 100000 ? t : null;
}

/**
 * The correlated colour temperature of a 2° chromaticity, in K, for a point
 * within `MAX_CCT_DUV` of the Planckian locus and inside `CCT_RANGE_K`, else
 * null (a deep red, a green or a blue line has no colour temperature): the
 * temperature of the nearest locus point, over the whole range. McCamy's
 * cubic is no part of it: it strays from the locus by up to about 1 % even
 * where it holds (a 10000 K blackbody reads 9882 K), so handing over to the
 * locus anywhere would make the reading jump there.
 */
export function correlatedColourTemperature(
  x: number | null | undefined,
  y: number | null | undefined,
): number | null {
  const position = planckianPosition(x, y);
  if (position === null || Math.abs(position.duv) > MAX_CCT_DUV) return null;
  const t = position.nearestK;
  if (t <= CCT_RANGE_K.min || t >= CCT_RANGE_K.max) return null;
  return t;
}

const positive = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v) && v > 0;

export function computePhotometry(input: PhotometryInput): PhotometryResult {
  const samples = preparePowerSamples(input);
  const observer = normalizeObserver(input.observer);
  const warnings: string[] = [];
  if (samples.length < 2) warnings.push(WARN_TOO_FEW);

  // An absent figure takes its default silently; a given one that is unusable is reported.
  const given = (v: unknown) => v !== undefined && !positive(v);
  const diameter = positive(input.apertureDiameterMm)
    ? input.apertureDiameterMm
    : 10;
  if (given(input.apertureDiameterMm)) warnings.push(WARN_APERTURE);
  const areaMm2 = Math.PI * (diameter / 2) ** 2;
  const areaCm2 = areaMm2 / 100;
  const areaM2 = areaMm2 * 1e-6;

  if (given(input.emittingAreaMm2)) warnings.push(WARN_EMITTING_AREA);
  const emittingM2 =
    (positive(input.emittingAreaMm2) ? input.emittingAreaMm2 : 4) * 1e-6;

  const wantIntensity = input.solidAngleEnabled === true;
  const solidAngle = positive(input.solidAngleSr)
    ? input.solidAngleSr
    : 2 * Math.PI;
  if (wantIntensity && given(input.solidAngleSr)) {
    warnings.push(WARN_SOLID_ANGLE);
  }

  const negatives = samples.filter((s) => s.power < 0).length;
  if (negatives > 0) warnings.push(negativePowerWarning(negatives));

  const clamp = (p: number) => Math.max(0, p);
  const radiantMw = integrateTrapezoid(samples, clamp);
  const luminousLm =
    KM_LM_PER_W *
    integrateTrapezoid(samples, (p, w) => clamp(p) * 0.001 * photopicAt(w));
  const weighted = (pick: (t: Tristimulus) => number, key = observer) =>
    integrateTrapezoid(
      samples,
      (p, w) => clamp(p) * 0.001 * pick(colorMatchingAt(w, key)),
    );
  const X = weighted((t) => t.x);
  const Y = weighted((t) => t.y);
  const Z = weighted((t) => t.z);

  const S = X + Y + Z;
  const x = S > 0 ? X / S : null;
  const y = S > 0 ? Y / S : null;
  // The colour temperature always comes from the 2° chromaticity.
  let cctK: number | null;
  if (observer === DEFAULT_OBSERVER) {
    cctK = correlatedColourTemperature(x, y);
  } else {
    const X2 = weighted((t) => t.x, DEFAULT_OBSERVER);
    const Y2 = weighted((t) => t.y, DEFAULT_OBSERVER);
    const S2 = X2 + weighted((t) => t.z, DEFAULT_OBSERVER) + Y2;
    cctK = S2 > 0 ? correlatedColourTemperature(X2 / S2, Y2 / S2) : null;
  }
  const D = X + 15 * Y + 3 * Z;
  const uPrime = D > 0 ? (4 * X) / D : null;
  const vPrime = D > 0 ? (9 * Y) / D : null;

  let best: PowerSample | null = null;
  for (const s of samples) {
    if (!best || clamp(s.power) > clamp(best.power)) best = s;
  }
  const peak = best && clamp(best.power) > 0 ? best.wavelength : null;

  return {
    sampleCount: samples.length,
    wavelengthRange:
      samples.length > 0
        ? {
            min: samples[0].wavelength,
            max: samples[samples.length - 1].wavelength,
          }
        : null,
    totalRadiantPowerMw: radiantMw,
    irradianceMwCm2: radiantMw / areaCm2,
    irradianceWm2: (radiantMw * 0.001) / areaM2,
    radianceWm2Sr: (radiantMw * 0.001) / emittingM2 / Math.PI,
    luminousFluxLm: luminousLm,
    illuminanceLx: luminousLm / areaM2,
    luminousIntensityCd: wantIntensity ? luminousLm / solidAngle : null,
    luminanceCdM2: luminousLm / emittingM2 / Math.PI,
    tristimulus: { X, Y, Z },
    chromaticity: { x, y, uPrime, vPrime, cctK },
    peakWavelengthNm: peak,
    negativePowerCount: negatives,
    warnings,
  };
}
