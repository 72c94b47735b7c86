// The measurement arithmetic of the live spectrum: mode values from raw counts
// with stored dark, white reference and radiometric response, power traces of
// several spectrometers joined into one curve, and the display smoothing.
// Nothing here throws: a problem comes back as a warning text beside values
// the chart can still draw.

import { sameAxis } from "../services/spectrumRecords";
import { finiteExtent } from "../utils/axisRange";
import type {
  RadiometricCalibration,
  SpectrumRecord,
  WavelengthRange,
} from "../services/spectrumRecordTypes";
import type { SpectrumMode } from "./spectrumModes";

export const WARN_NEED_DARK = "需要先采集暗背景";
export const WARN_NEED_DARK_AND_REFERENCE = "需要先采集暗背景和白参考";
export const WARN_DARK_AXIS = "暗背景波长数组与当前光谱不一致";
export const WARN_REFERENCE_AXIS = "白参考波长数组与当前光谱不一致";
export const WARN_NEED_CALIBRATION = "光功率需要先完成辐射定标";
export const WARN_COEFFICIENT_COUNT = "光功率定标系数与当前光谱长度不一致";
export const WARN_COEFFICIENT_AXIS = "光功率定标系数波长数组与当前光谱不一致";
export const WARN_CALIBRATION_DARK_AXIS =
  "辐射定标暗背景波长数组与当前光谱不一致";
export const WARN_INTEGRATION_TIME = "光功率计算积分时间异常";
export const WARN_NO_TRACES = "没有可用于光功率拼接的有效定标数据";

export interface ProcessingResult {
  values: number[];
  warning: string | null;
}

export interface PowerTrace {
  serial: string;
  label: string;
  wavelengths: number[];
  values: number[];
  validWavelengthRange?: WavelengthRange;
}

export interface ProcessInput {
  mode: SpectrumMode | string;
  sample: SpectrumRecord;
  dark?: SpectrumRecord | null;
  reference?: SpectrumRecord | null;
  responseCoefficients?: number[] | null;
  responseWavelengthRange?: WavelengthRange | null;
}

const positiveFinite = (x: number) => Number.isFinite(x) && x > 0;

/**
 * A stored dark or reference value at pixel `i`, brought to the sample's
 * integration time: counts grow linearly with exposure.
 */
export function scaledValue(
  record: SpectrumRecord | null | undefined,
  i: number,
  sampleMs: number,
): number {
  if (!record || i >= record.intensities.length) return 0;
  const value = record.intensities[i];
  if (!Number.isFinite(value)) return Number.NaN;
  const recordMs = record.params?.integrationTimeMs;
  if (!positiveFinite(recordMs) || !positiveFinite(sampleMs)) return value;
  if (recordMs === sampleMs) return value;
  return (value * sampleMs) / recordMs;
}

function outside(nm: number, range: WavelengthRange | null | undefined) {
  return !!range && (nm < range.min || nm > range.max);
}

function rawResult(sample: SpectrumRecord, warning: string): ProcessingResult {
  return { values: sample.intensities.slice(), warning };
}

export function processSpectrum(input: ProcessInput): ProcessingResult {
  const { mode, sample } = input;
  const dark = input.dark ?? null;
  const reference = input.reference ?? null;

  if (mode === "dark" && !dark) return rawResult(sample, WARN_NEED_DARK);
  if (
    (mode === "trans" || mode === "ref" || mode === "abs") &&
    (!dark || !reference)
  ) {
    return rawResult(sample, WARN_NEED_DARK_AND_REFERENCE);
  }
  if (mode === "power" && !dark) return rawResult(sample, WARN_NEED_DARK);
  if (dark && !sameAxis(sample, dark)) return rawResult(sample, WARN_DARK_AXIS);
  if (reference && !sameAxis(sample, reference)) {
    return rawResult(sample, WARN_REFERENCE_AXIS);
  }

  const t = sample.params?.integrationTimeMs;
  const S = sample.intensities;
  const n = S.length;
  const values = new Array<number>(n);

  switch (mode) {
    case "dark":
      for (let i = 0; i < n; i += 1) values[i] = S[i] - scaledValue(dark, i, t);
      break;
    case "trans":
    case "ref":
    case "abs":
      for (let i = 0; i < n; i += 1) {
        const d = scaledValue(dark, i, t);
        const w = scaledValue(reference, i, t) - d;
        const q = w > 0 ? (S[i] - d) / w : Number.NaN;
        if (mode === "abs") values[i] = q > 0 ? -Math.log10(q) : Number.NaN;
        else values[i] = q * 100;
      }
      break;
    case "power": {
      const k = input.responseCoefficients;
      const seconds = t / 1000;
      if (!k || k.length === 0 || k.length !== n || !positiveFinite(seconds)) {
        return rawResult(sample, WARN_NEED_CALIBRATION);
      }
      const range = input.responseWavelengthRange;
      for (let i = 0; i < n; i += 1) {
        if (outside(sample.wavelengths[i], range)) {
          values[i] = 0;
          continue;
        }
        const net = S[i] - scaledValue(dark, i, t);
        values[i] =
          Number.isFinite(net) && Number.isFinite(k[i])
            ? (net * k[i]) / seconds
            : 0;
      }
      break;
    }
    default:
      for (let i = 0; i < n; i += 1) values[i] = S[i];
  }
  return { values, warning: null };
}

export function calibrationRange(
  calibration: RadiometricCalibration | null | undefined,
): WavelengthRange | undefined {
  return calibration?.validWavelengthRange ?? calibration?.lampWavelengthRange;
}

export interface PowerTraceResult {
  trace: PowerTrace | null;
  warning: string | null;
}

/** Optical power of one spectrometer through its own calibration. */
export function computePowerTrace({
  sample,
  calibration,
  dark,
  label,
}: {
  sample: SpectrumRecord;
  calibration: RadiometricCalibration | null | undefined;
  dark?: SpectrumRecord | null;
  label: string;
}): PowerTraceResult {
  const fail = (warning: string) => ({ trace: null, warning });
  const k = calibration?.responseCoefficients;
  if (!calibration || !k || k.length === 0) return fail(WARN_NEED_CALIBRATION);
  const n = sample.intensities.length;
  if (k.length !== n) return fail(WARN_COEFFICIENT_COUNT);
  const axis = { ...sample, wavelengths: calibration.wavelengths };
  if (!sameAxis(axis, sample)) return fail(WARN_COEFFICIENT_AXIS);
  const usedDark = calibration.darkSpectrum ?? dark ?? null;
  if (usedDark && !sameAxis(usedDark, sample)) {
    return fail(WARN_CALIBRATION_DARK_AXIS);
  }
  const t = sample.params?.integrationTimeMs;
  const seconds = t / 1000;
  if (!positiveFinite(seconds)) return fail(WARN_INTEGRATION_TIME);

  const range = calibrationRange(calibration);
  const values = new Array<number>(n);
  for (let i = 0; i < n; i += 1) {
    if (outside(sample.wavelengths[i], range)) {
      values[i] = 0;
      continue;
    }
    const net = sample.intensities[i] - scaledValue(usedDark, i, t);
    values[i] =
      Number.isFinite(net) && Number.isFinite(k[i])
        ? (net * k[i]) / seconds
        : 0;
  }
  const trace: PowerTrace = {
    serial: calibration.deviceSerial || sample.serial,
    label,
    wavelengths: sample.wavelengths.slice(),
    values,
  };
  if (range) trace.validWavelengthRange = { min: range.min, max: range.max };
  return { trace, warning: null };
}

export interface StitchOptions {
  preferredStitchWavelengthNm?: number;
  transitionWidthNm?: number;
}

export interface StitchedPower {
  wavelengths: number[];
  values: number[];
  warning: string | null;
}

const SAME_SAMPLE_NM = 1e-9;

/** Linear interpolation on a trace's own samples; NaN where it has no value. */
export function interpolateTrace(trace: PowerTrace, w: number): number {
  const xs = trace.wavelengths;
  const ys = trace.values;
  const n = Math.min(xs.length, ys.length);
  if (n === 0 || w < xs[0] || w > xs[n - 1]) return Number.NaN;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] <= w) lo = mid;
    else hi = mid;
  }
  return interpolateBetween(xs, ys, lo, hi, w);
}

function interpolateBetween(
  xs: number[],
  ys: number[],
  lo: number,
  hi: number,
  w: number,
): number {
  if (Math.abs(xs[lo] - w) <= SAME_SAMPLE_NM) return ys[lo];
  if (Math.abs(xs[hi] - w) <= SAME_SAMPLE_NM) return ys[hi];
  if (!Number.isFinite(ys[lo]) || !Number.isFinite(ys[hi])) return Number.NaN;
  if (xs[hi] === xs[lo]) return Number.NaN;
  return ys[lo] + ((ys[hi] - ys[lo]) * (w - xs[lo])) / (xs[hi] - xs[lo]);
}

/**
 * Interpolates a trace at ascending wavelengths: a strictly increasing trace
 * is walked with a cursor instead of a search per point; any other falls back
 * to the search, which gives the same answer on an increasing trace.
 */
function ascendingInterpolator(trace: PowerTrace): (w: number) => number {
  const xs = trace.wavelengths;
  const ys = trace.values;
  const n = Math.min(xs.length, ys.length);
  for (let i = 1; i < n; i += 1) {
    if (!(xs[i] > xs[i - 1])) return (w) => interpolateTrace(trace, w);
  }
  let lo = 0;
  return (w) => {
    if (n === 0 || w < xs[0] || w > xs[n - 1]) return Number.NaN;
    if (n === 1) return interpolateTrace(trace, w);
    while (lo + 2 < n && xs[lo + 1] <= w) lo += 1;
    return interpolateBetween(xs, ys, lo, lo + 1, w);
  };
}

/** Two samples closer than this may share a six-decimal key; farther ones never do. */
const KEY_NEIGHBOURHOOD_NM = 2e-6;

/**
 * The finite wavelengths of all traces in ascending order, one per six-decimal
 * key: of samples that share a key the one met first (in trace order) stays.
 * Sorting a typed array is numeric and far cheaper than sorting boxed numbers.
 * Keys are only formatted for neighbours close enough to share one, so a frame
 * of thousands of points formats almost none.
 */
function mergedAxis(traces: number[][]): number[] {
  const all: number[] = [];
  for (const wavelengths of traces) {
    for (const w of wavelengths) if (Number.isFinite(w)) all.push(w);
  }
  const sorted = Float64Array.from(all).sort();
  const axis: number[] = [];
  let keptKey: string | null = null;
  for (const w of sorted) {
    const last = axis.length - 1;
    if (last >= 0 && w - axis[last] <= KEY_NEIGHBOURHOOD_NM) {
      keptKey ??= axis[last].toFixed(6);
      if (w.toFixed(6) === keptKey) {
        // Rare: only here does it matter which of the two was met first.
        if (all.indexOf(w) < all.indexOf(axis[last])) axis[last] = w;
        continue;
      }
    }
    keptKey = null;
    axis.push(w);
  }
  return axis;
}

/**
 * Joins the power traces of spectrometers covering adjacent bands. Inside the
 * overlap of the two lowest bands the curve blends linearly from the lower
 * device to the upper one over `transitionWidthNm` ending at the stitch point.
 */
export function stitchPowerTraces(
  traces: PowerTrace[],
  options: StitchOptions = {},
): StitchedPower {
  const preferred = options.preferredStitchWavelengthNm ?? 1000;
  const width = options.transitionWidthNm ?? 50;
  const usable: { trace: PowerTrace; range: WavelengthRange }[] = [];
  for (const trace of traces) {
    if (trace.wavelengths.length === 0 || trace.values.length === 0) continue;
    const range = trace.validWavelengthRange ?? finiteExtent(trace.wavelengths);
    if (range) usable.push({ trace, range });
  }
  usable.sort((a, b) => a.range.min - b.range.min);
  if (usable.length === 0) {
    return { wavelengths: [], values: [], warning: WARN_NO_TRACES };
  }
  if (usable.length === 1) {
    const only = usable[0].trace;
    return {
      wavelengths: only.wavelengths.slice(),
      values: only.values.slice(),
      warning: null,
    };
  }

  const axis = mergedAxis(usable.map(({ trace }) => trace.wavelengths));
  const interpolators = usable.map(({ trace, range }) => ({
    interpolate: ascendingInterpolator(trace),
    range,
  }));

  const values = axis.map((w) => {
    // At most the first two traces that reach w take part; no per-point arrays.
    let a: { value: number; range: WavelengthRange } | null = null;
    let b: { value: number; range: WavelengthRange } | null = null;
    for (const { interpolate, range } of interpolators) {
      if (w < range.min || w > range.max) continue;
      const value = interpolate(w);
      if (!Number.isFinite(value)) continue;
      if (a === null) a = { value, range };
      else {
        b = { value, range };
        break;
      }
    }
    if (a === null) return 0;
    if (b === null) return a.value;
    const start = Math.max(a.range.min, b.range.min);
    const end = Math.min(a.range.max, b.range.max);
    if (start > end) return a.value;
    const p =
      preferred > start && preferred < end ? preferred : (start + end) / 2;
    const v = Math.min(Math.max(width, 0), p - start);
    if (v <= 0 || w <= p - v) return a.value;
    if (w >= p) return b.value;
    const g = (w - (p - v)) / v;
    return a.value * (1 - g) + b.value * g;
  });
  return { wavelengths: axis, values, warning: null };
}

/** Triangular weighted mean for the counts display; ends use what exists. */
export function smoothForDisplay(values: number[], window = 5): number[] {
  if (values.length < 3 || window < 3) return values.slice();
  const h = Math.floor((window % 2 === 0 ? window + 1 : window) / 2);
  const n = values.length;
  const out = new Array<number>(n);
  for (let i = 0; i < n; i += 1) {
    let sum = 0;
    let weights = 0;
    const lo = Math.max(0, i - h);
    const hi = Math.min(n - 1, i + h);
    for (let j = lo; j <= hi; j += 1) {
      const weight = h + 1 - Math.abs(j - i);
      sum += values[j] * weight;
      weights += weight;
    }
    out[i] = sum / weights;
  }
  return out;
}
