// Peaks and their full width at half maximum on the points a chart shows.

export interface ChartPoint {
  x: number;
  y: number;
}

export interface PeakPoint extends ChartPoint {
  index: number;
}

export interface FwhmResult {
  peak: PeakPoint;
  halfHeight: number;
  left: ChartPoint;
  right: ChartPoint;
  width: number;
}

export function nearestPointIndex(points: ChartPoint[], x: number): number {
  let best = -1;
  let bestDistance = Infinity;
  for (let i = 0; i < points.length; i += 1) {
    const d = Math.abs(points[i].x - x);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

/** The highest point of a window of `window` points around `index`, kept inside the list. */
export function findLocalPeak(
  points: ChartPoint[],
  index: number,
  window = 20,
): PeakPoint | null {
  const n = points.length;
  if (n === 0 || index < 0 || index >= n) return null;
  const size = Math.min(n, Math.max(1, Math.round(window)));
  let start = index - Math.floor(size / 2);
  start = Math.max(0, Math.min(start, n - size));
  let best = start;
  for (let i = start + 1; i < start + size; i += 1) {
    if (points[i].y > points[best].y) best = i;
  }
  return { ...points[best], index: best };
}

/** One peak per run of points above the baseline: the run's highest point. */
export function findPeaksAboveBaseline(
  points: ChartPoint[],
  baseline: number,
): PeakPoint[] {
  if (!Number.isFinite(baseline)) return [];
  const peaks: PeakPoint[] = [];
  let best = -1;
  for (let i = 0; i <= points.length; i += 1) {
    const y = i < points.length ? points[i].y : Number.NaN;
    if (Number.isFinite(y) && y > baseline) {
      if (best < 0 || y > points[best].y) best = i;
    } else if (best >= 0) {
      peaks.push({ ...points[best], index: best });
      best = -1;
    }
  }
  return peaks;
}

function crossing(a: ChartPoint, b: ChartPoint, h: number): ChartPoint | null {
  const da = a.y - h;
  const db = b.y - h;
  if (!(da * db <= 0) || a.y === b.y) return null;
  return { x: a.x + ((h - a.y) * (b.x - a.x)) / (b.y - a.y), y: h };
}

/** Width at half the peak's height above zero, crossings interpolated linearly. */
export function computeFwhm(
  points: ChartPoint[],
  peak: PeakPoint,
): FwhmResult | null {
  const n = points.length;
  const i = peak.index;
  if (n < 3 || i <= 0 || i >= n - 1) return null;
  if (!Number.isFinite(peak.y) || peak.y <= 0) return null;
  const h = peak.y / 2;
  let left: ChartPoint | null = null;
  for (let j = i; j >= 1 && !left; j -= 1) {
    left = crossing(points[j - 1], points[j], h);
  }
  let right: ChartPoint | null = null;
  for (let j = i; j < n - 1 && !right; j += 1) {
    right = crossing(points[j], points[j + 1], h);
  }
  if (!left || !right || right.x <= left.x) return null;
  return { peak, halfHeight: h, left, right, width: right.x - left.x };
}
