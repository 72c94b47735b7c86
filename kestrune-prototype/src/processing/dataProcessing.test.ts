import { describe, expect, it } from "vitest";
import {
  centralDerivative,
  fourierDenoise,
  lowPass,
  movingAverage,
  normalizeToMax,
  processChain,
  PROCESSING_OFF,
} from "./dataProcessing";

/** The low-pass by the textbook double sum, as a reference for the fast one. */
function directLowPass(x: number[], keep: number): number[] {
  const n = x.length;
  const r = Math.max(1, Math.floor(n * Math.min(0.45, Math.max(0.02, keep))));
  const re = new Array<number>(n).fill(0);
  const im = new Array<number>(n).fill(0);
  for (let k = 0; k < n; k += 1) {
    if (k > r && k < n - r) continue;
    for (let d = 0; d < n; d += 1) {
      const t = (-2 * Math.PI * k * d) / n;
      re[k] += x[d] * Math.cos(t);
      im[k] += x[d] * Math.sin(t);
    }
  }
  return x.map((_, o) => {
    let sum = 0;
    for (let u = 0; u < n; u += 1) {
      const p = (2 * Math.PI * u * o) / n;
      sum += re[u] * Math.cos(p) - im[u] * Math.sin(p);
    }
    return sum / n;
  });
}

function noisyPeak(n: number): number[] {
  let seed = 7;
  const noise = () => (seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5;
  return Array.from(
    { length: n },
    (_, i) => 1000 * Math.exp(-(((i - n / 3) / 40) ** 2)) + 300 + 25 * noise(),
  );
}

describe("movingAverage", () => {
  it("takes the mean of the input around each inner point, ends untouched", () => {
    expect(movingAverage([1, 2, 3, 10, 5, 6, 7])).toEqual([
      1, 2, 4.2, 5.2, 6.2, 6, 7,
    ]);
    // Sums read the input, never a value already smoothed.
    expect(movingAverage([0, 0, 9, 0, 0], 3)).toEqual([0, 3, 3, 3, 0]);
  });

  it("keeps fractional values such as absorbance", () => {
    const abs = [0.41, 0.39, 0.42, 0.38, 0.4, 0.43, 0.37];
    const out = movingAverage(abs, 5);
    expect(out[3]).toBeCloseTo(0.404, 12);
    expect(out.slice(0, 2)).toEqual([0.41, 0.39]);
    expect(out.slice(5)).toEqual([0.43, 0.37]);
  });

  it.each([
    [4, 5],
    [6, 5],
    [10, 5],
    [1, 5],
    [2, 5],
    [0, 5],
    [3, 3],
    [7, 7],
  ])("window %d smooths with %d", (window, used) => {
    const x = [5, 1, 8, 2, 9, 3, 7, 4, 6, 0, 5, 2];
    expect(movingAverage(x, window)).toEqual(movingAverage(x, used));
  });

  it("returns a list of at most two half-windows unchanged", () => {
    expect(movingAverage([1, 2, 3, 4], 5)).toEqual([1, 2, 3, 4]);
  });
});

describe("fourierDenoise", () => {
  it.each([2048, 1000, 3])("matches the direct transform at n = %d", (n) => {
    const x = noisyPeak(n);
    const fast = lowPass(x, 0.12);
    const slow = directLowPass(x, 0.12);
    for (let i = 0; i < n; i += 1) expect(fast[i]).toBeCloseTo(slow[i], 7);
  });

  it("rounds to thousandths, leaves short lists and keeps a constant", () => {
    const out = fourierDenoise(noisyPeak(256));
    expect(
      out.every((v) => Math.abs(v * 1000 - Math.round(v * 1000)) < 1e-6),
    ).toBe(true);
    expect(fourierDenoise([1.23456, 2, 3])).toEqual([1.23456, 2, 3]);
    expect(fourierDenoise(new Array(9).fill(2.34567))).toEqual(
      new Array(9).fill(2.346),
    );
  });

  it("removes high frequencies and keeps low ones", () => {
    const n = 512;
    const slow = Array.from({ length: n }, (_, i) =>
      Math.sin((2 * Math.PI * 3 * i) / n),
    );
    const fast = slow.map((v, i) => v + 0.5 * Math.cos(Math.PI * i));
    const out = fourierDenoise(fast);
    for (let i = 0; i < n; i += 1) expect(out[i]).toBeCloseTo(slow[i], 2);
  });
});

describe("normalizeToMax", () => {
  it.each([
    ["divides by the largest value", [1, 2, 4], [0.25, 0.5, 1]],
    ["rounds to 1e-4", [1, 3], [0.3333, 1]],
    ["leaves an all-zero list", [0, 0, 0], [0, 0, 0]],
    ["divides by a negative maximum", [-2, -4, -8], [1, 2, 4]],
    ["keeps an empty list", [], []],
  ])("%s", (_, input, expected) => {
    expect(normalizeToMax(input)).toEqual(expected);
  });

  it("yields NaN throughout when any value is NaN", () => {
    expect(normalizeToMax([1, Number.NaN, 3]).every(Number.isNaN)).toBe(true);
  });
});

describe("centralDerivative", () => {
  it.each([
    ["order 1 of [1, 2, 4, 8]", [1, 2, 4, 8], 1, [3, 3, 6, 6]],
    ["order 1 of one value", [5], 1, [0, 0]],
    ["order 2 of a spike", [0, 0, 1, 0, 0], 2, [-2, -2, -2, -2, -2]],
    ["order 2 of three values", [1, 2, 3], 2, [0, 0, 0, 0]],
    ["order 2 of a parabola", [0, 1, 4, 9, 16, 25], 2, [8, 8, 8, 8, 8, 8]],
  ])("%s", (_, input, order, expected) => {
    expect(centralDerivative(input, order)).toEqual(expected);
  });

  it("keeps the small slopes of a normalised curve", () => {
    const curve = [0, 0.01, 0.03, 0.06, 0.1];
    const d = centralDerivative(curve, 1);
    expect(d[1]).toBeCloseTo(0.03, 12);
    expect(d[2]).toBeCloseTo(0.05, 12);
    const d2 = centralDerivative([0, 0.01, 0.04, 0.09, 0.16, 0.25], 2);
    expect(d2[2]).toBeCloseTo(0.08, 12);
  });

  it("writes a NaN end value as 0 and keeps an inner NaN", () => {
    const d = centralDerivative([Number.NaN, 1, 2, 3, 4, Number.NaN], 1);
    expect(d[0]).toBe(0);
    expect(Number.isNaN(d[1])).toBe(true);
    expect(d[3]).toBe(2);
    expect(d[5]).toBe(0);
  });
});

describe("processChain", () => {
  const off = PROCESSING_OFF;

  it("smooths, then normalises, then differentiates", () => {
    const x = [0, 0, 0, 10, 0, 0, 0];
    const out = processChain(x, {
      ...off,
      smoothing: true,
      smoothingWidth: 2,
      normalize: true,
      derivative: true,
    });
    // Width 2 smooths with window 3: [0,0,3.33,3.33,3.33,0,0] -> /3.33 -> differences.
    expect(out).toEqual([1, 1, 1, 0, -1, -1, -1]);
  });

  it("skips smoothing of width 0 and leaves its input alone", () => {
    const x = [1, 5, 2, 8, 3];
    expect(processChain(x, { ...off, smoothing: true })).toEqual(x);
    processChain(x, { ...off, normalize: true });
    expect(x).toEqual([1, 5, 2, 8, 3]);
  });
});
