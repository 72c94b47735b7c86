// The spectrometer the page shows when no real one is connected: four
// Gaussian lines whose noise shrinks with exposure, averaged and smoothed as a
// device would.

export const SIMULATED_AXIS_MIN = 200;
export const SIMULATED_AXIS_MAX = 1100;
const MAX_SIMULATED_FRAMES = 32;

const PEAKS: [height: number, centre: number, sigma: number][] = [
  [45000, 520, 25],
  [15000, 450, 20],
  [8000, 550, 15],
  [5000, 620, 18],
];

export interface SimulationParams {
  integrationTime: number;
  averageCount: number;
  smoothCount: number;
}

export function simulatedAxis(): number[] {
  const axis: number[] = [];
  for (let nm = SIMULATED_AXIS_MIN; nm <= SIMULATED_AXIS_MAX; nm += 1) {
    axis.push(nm);
  }
  return axis;
}

function baseSpectrum(axis: number[]): number[] {
  return axis.map((nm) =>
    Math.round(
      PEAKS.reduce(
        (sum, [height, centre, sigma]) =>
          sum + height * Math.exp(-((nm - centre) ** 2) / (2 * sigma ** 2)),
        0,
      ),
    ),
  );
}

/** Mean over a window of `width` points centred on each point, shrinking at the ends. */
export function boxSmooth(values: number[], width: number): number[] {
  if (!(width >= 2)) return values;
  const half = Math.floor(width / 2);
  return values.map((_, i) => {
    const from = Math.max(0, i - half);
    const to = Math.min(values.length - 1, i + half);
    let sum = 0;
    for (let j = from; j <= to; j += 1) sum += values[j];
    return sum / (to - from + 1);
  });
}

export function simulatedFrame(
  params: SimulationParams,
  random: () => number = Math.random,
): { wavelengths: number[]; intensities: number[] } {
  const axis = simulatedAxis();
  const base = baseSpectrum(axis);
  const noise = Math.max(0.005, 0.05 - 0.004 * params.integrationTime);
  const rounded = Math.round(params.averageCount);
  const frames = Number.isFinite(rounded)
    ? Math.min(MAX_SIMULATED_FRAMES, Math.max(1, rounded))
    : 1;
  const sums = new Array<number>(base.length).fill(0);
  for (let k = 0; k < frames; k += 1) {
    for (let i = 0; i < base.length; i += 1) {
      sums[i] += base[i] + base[i] * (random() - 0.5) * 2 * noise;
    }
  }
  const averaged = sums.map((s) => s / frames);
  return {
    wavelengths: axis,
    intensities: boxSmooth(averaged, params.smoothCount),
  };
}
