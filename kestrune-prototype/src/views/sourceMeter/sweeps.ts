// Sweep value lists and the preview curves of pulses, pulse lists and waveforms.

const MIN_STEP = 1e-9;
const MAX_POINTS = 100000;
// A stop value that lies on the grid must be reached even when the division
// lands just below a whole number in binary floating point (0.3 / 0.1).
const GRID_TOLERANCE = 1e-9;

export function calculateSweepPoints(
  start: number,
  stop: number,
  step: number,
): number {
  const size = Math.max(Math.abs(step), MIN_STEP);
  const ratio = Math.abs(stop - start) / size;
  if (!Number.isFinite(ratio)) return MAX_POINTS;
  const whole = Math.floor(ratio + GRID_TOLERANCE * Math.max(1, ratio));
  return Math.min(MAX_POINTS, whole + 1);
}

export function buildLinearSweepValues(
  start: number,
  stop: number,
  step: number,
  maximum = 1000,
): number[] {
  const size = Math.max(Math.abs(step), MIN_STEP);
  const direction = stop >= start ? 1 : -1;
  const count = Math.min(maximum, calculateSweepPoints(start, stop, step));
  const values: number[] = [];
  for (let k = 0; k < count; k += 1) {
    const value = start + direction * size * k;
    // A value that reaches the stop only by rounding is the stop itself.
    const past = direction * (value - stop) >= 0;
    values.push(past ? stop : value);
  }
  return values;
}

export function buildLogSweepValues(
  start: number,
  stop: number,
  points: number,
): number[] {
  if (start <= 0 || stop <= 0) {
    return buildLinearSweepValues(
      start,
      stop,
      (stop - start) / Math.max(1, points - 1),
    );
  }
  const n = Math.min(1000, Math.max(2, Math.round(points) || 2));
  const a = Math.log10(start);
  const b = Math.log10(stop);
  return Array.from(
    { length: n },
    (_, k) => 10 ** (a + ((b - a) * k) / (n - 1)),
  );
}

export function buildCyclicSweepValues(values: number[]): number[] {
  if (values.length <= 1) return [...values];
  return [...values, ...values.slice(0, -1).reverse()];
}

export function parseListSweepValues(text: string): number[] {
  return String(text ?? "")
    .split(/[\s,;，；]+/)
    .filter((piece) => piece !== "")
    .map(Number)
    .filter(Number.isFinite);
}

export interface ChartPoint {
  x: number;
  y: number;
}

export interface PulsePreviewInput {
  baseLevel: number;
  pulseLevel: number;
  onMs: number;
  offMs: number;
  count: number;
  preDelayMs: number;
}

function pulseSteps(
  points: ChartPoint[],
  start: number,
  on: number,
  off: number,
  base: number,
  level: number,
) {
  points.push(
    { x: start, y: base },
    { x: start, y: level },
    { x: start + on, y: level },
    { x: start + on, y: base },
    { x: start + on + off, y: base },
  );
}

export function createPulsePreviewPoints(p: PulsePreviewInput): ChartPoint[] {
  const on = Math.max(p.onMs, 0.001);
  const off = Math.max(p.offMs, 0);
  const pulses = Math.min(20, Math.max(1, Math.round(p.count) || 1));
  const pre = Math.max(p.preDelayMs, 0);
  const points: ChartPoint[] = [
    { x: 0, y: p.baseLevel },
    { x: pre, y: p.baseLevel },
  ];
  for (let k = 0; k < pulses; k += 1) {
    pulseSteps(
      points,
      pre + k * (on + off),
      on,
      off,
      p.baseLevel,
      p.pulseLevel,
    );
  }
  return points;
}

export interface PreviewRow {
  level: number;
  onMs: number;
  offMs: number;
  count: number;
}

export function createListPulsePreviewPoints(p: {
  baseLevel: number;
  rows: PreviewRow[];
  preDelayMs: number;
  maxPulseCount?: number;
}): ChartPoint[] {
  const limit = p.maxPulseCount ?? 40;
  const pre = Math.max(p.preDelayMs, 0);
  const points: ChartPoint[] = [
    { x: 0, y: p.baseLevel },
    { x: pre, y: p.baseLevel },
  ];
  let s = pre;
  let drawn = 0;
  for (const row of p.rows) {
    const count = Math.max(1, Math.round(row.count) || 1);
    const on = Math.max(row.onMs, 0.001);
    const off = Math.max(row.offMs, 0);
    for (let k = 0; k < count && drawn < limit; k += 1, drawn += 1) {
      pulseSteps(points, s, on, off, p.baseLevel, row.level);
      s += on + off;
    }
  }
  return points;
}

export interface WaveInput {
  waveType: string;
  offset: number;
  amplitude: number;
  lowLevel: number;
  highLevel: number;
  dutyCycle: number;
  cycles: number;
  pointsPerCycle: number;
}

export function createWavePoints(w: WaveInput): ChartPoint[] {
  const cycles = Math.max(1, Math.trunc(w.cycles) || 1);
  const perCycle =
    w.waveType === "pulse" || w.waveType === "square"
      ? 24
      : Math.max(12, Math.trunc(w.pointsPerCycle) || 12);
  const duty = Math.min(95, Math.max(5, w.dutyCycle)) / 100;
  const points: ChartPoint[] = [];
  for (let l = 0; l < cycles * perCycle; l += 1) {
    const phase = (l % perCycle) / perCycle;
    let y: number;
    switch (w.waveType) {
      case "pulse":
        y = phase < duty ? w.highLevel : w.lowLevel;
        break;
      case "square":
        y = phase < duty ? w.offset + w.amplitude : w.offset - w.amplitude;
        break;
      case "triangle":
        y =
          phase < 0.5
            ? w.offset + w.amplitude * (-1 + 4 * phase)
            : w.offset + w.amplitude * (3 - 4 * phase);
        break;
      default:
        y = w.offset + w.amplitude * Math.sin(2 * Math.PI * phase);
    }
    points.push({ x: l, y });
  }
  return points;
}
