// The data browser's processing of a saved spectrum: smoothing, Fourier
// low-pass, normalisation and derivative, chained in that order. Each works on
// values in pixel order, never on wavelengths, and returns a new list.
//
// Smoothing and the derivative keep full precision: a saved spectrum may hold
// absorbance near 0.4 or, after normalisation, values between 0 and 1, and any
// fixed rounding step would flatten those to nothing.

import { fft, ifft } from "./fft";

/** Nearest multiple of 1 / perUnit, halves towards positive infinity. */
function roundTo(value: number, perUnit: number): number {
  return Math.round(value * perUnit) / perUnit;
}

/** A moving mean over an odd window; the first and last half-window stay as they are. */
export function movingAverage(values: number[], window = 5): number[] {
  let w = Math.floor(window);
  if (!(w >= 3) || w % 2 === 0) w = 5;
  const h = Math.floor(w / 2);
  const out = values.slice();
  for (let i = h; i < values.length - h; i += 1) {
    let sum = 0;
    for (let j = i - h; j <= i + h; j += 1) sum += values[j];
    out[i] = sum / w;
  }
  return out;
}

export const DEFAULT_KEEP = 0.12;

/**
 * The low-pass result before its final rounding: every bin above the kept
 * fraction of frequencies (on both halves of the spectrum) is cleared.
 */
export function lowPass(values: number[], keep = DEFAULT_KEEP): number[] {
  const n = values.length;
  const fraction = Math.min(0.45, Math.max(0.02, keep));
  const r = Math.max(1, Math.floor(n * fraction));
  const { re, im } = fft(values);
  for (let k = r + 1; k <= n - r - 1; k += 1) {
    re[k] = 0;
    im[k] = 0;
  }
  return ifft(re, im);
}

export function fourierDenoise(
  values: number[],
  keep = DEFAULT_KEEP,
): number[] {
  if (values.length < 4) return values.slice();
  return lowPass(values, keep).map((v) => roundTo(v, 1000));
}

export function normalizeToMax(values: number[]): number[] {
  let m = -Infinity;
  let sawNaN = false;
  for (const v of values) {
    if (Number.isNaN(v)) sawNaN = true;
    else if (v > m) m = v;
  }
  if (sawNaN) return values.map(() => Number.NaN);
  if (m === 0) return values.slice();
  return values.map((v) => roundTo(v / m, 10000));
}

/** An end value copied outward: a 0 or NaN there is written as 0. */
function endValue(v: number): number {
  return Number.isNaN(v) || v === 0 ? 0 : v;
}

/**
 * Central differences, not divided by any step. Order 1 gives
 * x[i+1] - x[i-1]; any other order the difference of those, which belongs to
 * the pixel between. The ends repeat the nearest inner value so the length
 * stays that of the input.
 */
export function centralDerivative(values: number[], order = 1): number[] {
  const n = values.length;
  if (order === 1) {
    if (n < 3) return [0, 0];
    const d: number[] = [];
    for (let i = 1; i <= n - 2; i += 1) d.push(values[i + 1] - values[i - 1]);
    return [endValue(d[0]), ...d, endValue(d[d.length - 1])];
  }
  if (n < 5) return [0, 0, 0, 0];
  const s: number[] = [];
  for (let j = 0; j <= n - 3; j += 1) s.push(values[j + 2] - values[j]);
  const e: number[] = [];
  for (let j = 1; j <= n - 4; j += 1) e.push(s[j + 1] - s[j - 1]);
  const first = endValue(e[0]);
  const last = endValue(e[e.length - 1]);
  return [first, first, ...e, last, last];
}

export interface ProcessingSettings {
  smoothing: boolean;
  /** The operator's width; never below 0. */
  smoothingWidth: number;
  fourier: boolean;
  normalize: boolean;
  derivative: boolean;
  derivativeOrder: 1 | 2;
}

export const PROCESSING_OFF: Readonly<ProcessingSettings> = {
  smoothing: false,
  smoothingWidth: 0,
  fourier: false,
  normalize: false,
  derivative: false,
  derivativeOrder: 1,
};

export function chainActive(s: ProcessingSettings): boolean {
  return (
    (s.smoothing && s.smoothingWidth > 0) ||
    s.fourier ||
    s.normalize ||
    s.derivative
  );
}

/** The window a width asks for: at least 3, a fractional width cut to whole pixels. */
export function smoothingWindow(width: number): number {
  return Math.max(3, Math.floor(width));
}

export function processChain(
  values: number[],
  s: ProcessingSettings,
): number[] {
  let out = values.slice();
  if (s.smoothing && s.smoothingWidth > 0) {
    out = movingAverage(out, smoothingWindow(s.smoothingWidth));
  }
  if (s.fourier) out = fourierDenoise(out);
  if (s.normalize) out = normalizeToMax(out);
  if (s.derivative) out = centralDerivative(out, s.derivativeOrder);
  return out;
}
