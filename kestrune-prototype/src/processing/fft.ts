// A discrete Fourier transform of any length in n log n: radix 2 for powers of
// two, Bluestein's chirp convolution for the rest (spectrometers report pixel
// counts such as 3648 or 2047). The direct double sum takes seconds at those
// sizes, which the data browser cannot spend on every click.

export interface Complex {
  re: number[];
  im: number[];
}

function isPowerOfTwo(n: number): boolean {
  return n > 0 && (n & (n - 1)) === 0;
}

/** In place; `re.length` must be a power of two. `sign` -1 forward, +1 backward. */
function radix2(re: Float64Array, im: Float64Array, sign: number): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i += 1) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1;
    const step = (sign * 2 * Math.PI) / size;
    for (let k = 0; k < half; k += 1) {
      // Each twiddle from its own angle: a running product drifts at large sizes.
      const wr = Math.cos(step * k);
      const wi = Math.sin(step * k);
      for (let start = 0; start < n; start += size) {
        const a = start + k;
        const b = a + half;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

function bluestein(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  let m = 1;
  while (m < 2 * n - 1) m <<= 1;
  // exp(-i pi k^2 / n), with k^2 taken modulo 2n so the angle stays small.
  const cr = new Float64Array(n);
  const ci = new Float64Array(n);
  for (let k = 0; k < n; k += 1) {
    const angle = (Math.PI * ((k * k) % (2 * n))) / n;
    cr[k] = Math.cos(angle);
    ci[k] = -Math.sin(angle);
  }
  const ar = new Float64Array(m);
  const ai = new Float64Array(m);
  for (let k = 0; k < n; k += 1) {
    ar[k] = re[k] * cr[k] - im[k] * ci[k];
    ai[k] = re[k] * ci[k] + im[k] * cr[k];
  }
  const br = new Float64Array(m);
  const bi = new Float64Array(m);
  br[0] = cr[0];
  bi[0] = -ci[0];
  for (let k = 1; k < n; k += 1) {
    br[k] = br[m - k] = cr[k];
    bi[k] = bi[m - k] = -ci[k];
  }
  radix2(ar, ai, -1);
  radix2(br, bi, -1);
  for (let k = 0; k < m; k += 1) {
    const r = ar[k] * br[k] - ai[k] * bi[k];
    ai[k] = ar[k] * bi[k] + ai[k] * br[k];
    ar[k] = r;
  }
  radix2(ar, ai, 1);
  for (let k = 0; k < n; k += 1) {
    const r = ar[k] / m;
    const i = ai[k] / m;
    re[k] = r * cr[k] - i * ci[k];
    im[k] = r * ci[k] + i * cr[k];
  }
}

function forward(re: Float64Array, im: Float64Array): void {
  if (re.length <= 1) return;
  if (isPowerOfTwo(re.length)) radix2(re, im, -1);
  else bluestein(re, im);
}

/** X[k] = sum of x[d] exp(-2 pi i k d / n). */
export function fft(values: number[]): Complex {
  const re = Float64Array.from(values);
  const im = new Float64Array(values.length);
  forward(re, im);
  return { re: Array.from(re), im: Array.from(im) };
}

/** The real part of the inverse transform, divided by n. */
export function ifft(reIn: number[], imIn: number[]): number[] {
  const n = reIn.length;
  // The inverse is the conjugate of the forward transform of the conjugate.
  const re = Float64Array.from(reIn);
  const im = Float64Array.from(imIn, (v) => -v);
  forward(re, im);
  return Array.from(re, (v) => v / n);
}
