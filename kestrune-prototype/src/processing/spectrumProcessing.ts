// The measurement arithmetic of the live spectrum: mode values from raw counts
// with stored dark, white reference and radiometric response, power traces of
// several spectrometers joined into one curve, and the display smoothing.
// Nothing here throws: a problem comes back as a warning text beside values
// the chart can still draw.

import { sameAxis } from "../services/spectrumRecords";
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
 * Reads a trace at ascending wavelengths: a strictly increasing trace is walked
 * with a cursor instead of a search per point; any other falls back to the
 * search, which gives the same answer on an increasing trace.
 */
class AscendingReader {
  private readonly xs: number[];
  private readonly ys: number[];
  private readonly n: number;
  private readonly walk: boolean;
  private lo = 0;

  constructor(private readonly trace: PowerTrace) {
    this.xs = trace.wavelengths;
    this.ys = trace.values;
    this.n = Math.min(this.xs.length, this.ys.length);
    let increasing = this.n > 1;
    for (let i = 1; i < this.n && increasing; i += 1) {
      increasing = this.xs[i] > this.xs[i - 1];
    }
    this.walk = increasing;
  }

  at(w: number): number {
    if (!this.walk) return interpolateTrace(this.trace, w);
    const { xs, n } = this;
    if (w < xs[0] || w > xs[n - 1]) return Number.NaN;
    let lo = this.lo;
    while (lo + 2 < n && xs[lo + 1] <= w) lo += 1;
    this.lo = lo;
    return interpolateBetween(xs, this.ys, lo, lo + 1, w);
  }

  /**
   * Values at `axis[lo..hi)`, 0 where the trace has none: where it is the only
   * trace, a stretch in one loop with the cursor in a local beats a call per
   * point.
   */
  fill(axis: number[], lo: number, hi: number, out: number[]): void {
    if (!this.walk) {
      for (let i = lo; i < hi; i += 1) {
        const value = this.at(axis[i]);
        out[i] = Number.isFinite(value) ? value : 0;
      }
      return;
    }
    const { xs, ys, n } = this;
    const first = xs[0];
    const last = xs[n - 1];
    let k = this.lo;
    for (let i = lo; i < hi; i += 1) {
      const w = axis[i];
      let value = Number.NaN;
      if (w >= first && w <= last) {
        while (k + 2 < n && xs[k + 1] <= w) k += 1;
        value = interpolateBetween(xs, ys, k, k + 1, w);
      }
      out[i] = Number.isFinite(value) ? value : 0;
    }
    this.lo = k;
  }
}

/** Two samples closer than this may share a six-decimal key; farther ones never do. */
const KEY_NEIGHBOURHOOD_NM = 2e-6;

/**
 * One trace's finite wavelengths in ascending order. Devices deliver ascending
 * axes without holes, so the trace's own list usually serves as it is; `order`
 * gives each wavelength's place among the trace's finite ones when sorting
 * moved them.
 */
interface AxisRun {
  xs: ArrayLike<number>;
  order: Int32Array | null;
}

function ascendingRun(wavelengths: number[]): AxisRun {
  const total = wavelengths.length;
  let n = 0;
  let ascending = true;
  let previous = -Infinity;
  for (let i = 0; i < total; i += 1) {
    const w = wavelengths[i];
    if (!Number.isFinite(w)) continue;
    if (w < previous) ascending = false;
    previous = w;
    n += 1;
  }
  if (ascending && n === total) return { xs: wavelengths, order: null };
  const finite = Float64Array.from(wavelengths.filter(Number.isFinite));
  if (ascending) return { xs: finite, order: null };
  // Sorting loses the trace's own order, which decides which of two samples
  // sharing a key was met first; `order` keeps it.
  const order = Int32Array.from({ length: n }, (_, i) => i).sort(
    (i, j) => finite[i] - finite[j] || i - j,
  );
  return { xs: Float64Array.from(order, (i) => finite[i]), order };
}

/**
 * The finite wavelengths of all runs in ascending order, one per six-decimal
 * key: of samples that share a key the one met first (in run order) stays.
 * A merge of ascending runs, so a frame costs one pass; keys are only
 * formatted for neighbours close enough to share one, which in a frame of
 * thousands of points is almost never.
 */
function mergedAxis(runs: AxisRun[]): number[] {
  let total = 0;
  for (const run of runs) total += run.xs.length;
  const axis = new Array<number>(total);
  let size = 0;
  const cursors = new Int32Array(runs.length);
  let last = Number.NaN;
  let lastRun = -1;
  let lastPlace = -1;
  let keptKey: string | null = null;
  for (;;) {
    // The run with the least next wavelength, and the least next wavelength
    // of all the others.
    let r = -1;
    let next = Infinity;
    let bound = Infinity;
    for (let t = 0; t < runs.length; t += 1) {
      if (cursors[t] >= runs[t].xs.length) continue;
      const head = runs[t].xs[cursors[t]];
      if (head < next) {
        bound = next;
        next = head;
        r = t;
      } else if (head < bound) bound = head;
    }
    if (r < 0) break;
    const { xs, order } = runs[r];
    let k = cursors[r];
    // Bands mostly lie side by side: whatever of this run comes before the
    // others' next wavelength goes out in one stretch.
    do {
      const w = xs[k];
      const place = order === null ? k : order[k];
      k += 1;
      if (
        w - last <= KEY_NEIGHBOURHOOD_NM &&
        w.toFixed(6) === (keptKey ??= last.toFixed(6))
      ) {
        if (r < lastRun || (r === lastRun && place < lastPlace)) {
          axis[size - 1] = w;
          last = w;
          lastRun = r;
          lastPlace = place;
        }
      } else {
        keptKey = null;
        axis[size] = w;
        size += 1;
        last = w;
        lastRun = r;
        lastPlace = place;
      }
    } while (k < xs.length && xs[k] < bound);
    cursors[r] = k;
  }
  axis.length = size;
  return axis;
}

/** How many leading elements of an ascending list satisfy a test that holds on a prefix. */
function prefixLength(list: number[], test: (x: number) => boolean): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (test(list[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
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
  const usable: { trace: PowerTrace; range: WavelengthRange; run: AxisRun }[] =
    [];
  for (const trace of traces) {
    if (trace.wavelengths.length === 0 || trace.values.length === 0) continue;
    const run = ascendingRun(trace.wavelengths);
    const n = run.xs.length;
    const range =
      trace.validWavelengthRange ??
      (n > 0 ? { min: run.xs[0], max: run.xs[n - 1] } : null);
    if (range) usable.push({ trace, range, run });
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

  const axis = mergedAxis(usable.map(({ run }) => run));
  const readers = usable.map(({ trace }) => new AscendingReader(trace));
  const mins = Float64Array.from(usable, ({ range }) => range.min);
  const maxs = Float64Array.from(usable, ({ range }) => range.max);
  // The traces that reach a wavelength change only at range ends, so the axis
  // falls into stretches read by a fixed set of traces. A range with a bound
  // that is not a number (a damaged calibration file) reaches nothing.
  const from = Array.from(mins, (min) =>
    prefixLength(axis, (w) => !(w >= min)),
  );
  const to = Array.from(maxs, (max) => prefixLength(axis, (w) => w <= max));
  const edges = [...new Set([0, axis.length, ...from, ...to])].sort(
    (x, y) => x - y,
  );
  const values = new Array<number>(axis.length);
  for (let e = 0; e + 1 < edges.length; e += 1) {
    const lo = edges[e];
    const hi = edges[e + 1];
    const reaching: number[] = [];
    for (let t = 0; t < readers.length; t += 1) {
      if (from[t] <= lo && hi <= to[t]) reaching.push(t);
    }
    if (reaching.length === 0) {
      values.fill(0, lo, hi);
    } else if (reaching.length === 1) {
      readers[reaching[0]].fill(axis, lo, hi, values);
    } else {
      for (let i = lo; i < hi; i += 1) values[i] = joined(axis[i], reaching);
    }
  }
  return { wavelengths: axis, values, warning: null };

  /** At most the first two reaching traces with a value at w take part. */
  function joined(w: number, reaching: number[]): number {
    let a = -1;
    let aValue = 0;
    for (const t of reaching) {
      const value = readers[t].at(w);
      if (!Number.isFinite(value)) continue;
      if (a < 0) {
        a = t;
        aValue = value;
      } else return blend(w, aValue, a, value, t);
    }
    return a < 0 ? 0 : aValue;
  }

  function blend(
    w: number,
    aValue: number,
    a: number,
    bValue: number,
    b: number,
  ): number {
    const start = Math.max(mins[a], mins[b]);
    const end = Math.min(maxs[a], maxs[b]);
    if (start > end) return aValue;
    const p =
      preferred > start && preferred < end ? preferred : (start + end) / 2;
    const v = Math.min(Math.max(width, 0), p - start);
    if (v <= 0 || w <= p - v) return aValue;
    if (w >= p) return bValue;
    const g = (w - (p - v)) / v;
    return aValue * (1 - g) + bValue * g;
  }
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
