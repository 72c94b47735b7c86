// The Chart.js datasets and options of the spectrum view. The chart redraws
// for every accepted frame, so it runs without animation, parsing or tooltip,
// thins curves denser than its width, and is written in place.

import type { Chart, ChartData, ChartDataset, ChartOptions } from "chart.js";
import type { ChartPoint, FwhmResult, PeakPoint } from "../../processing/peaks";
import type { ValueRange } from "../../state/settingsModel";
import type { Overlay } from "./overlays";
import type { FrameCurve } from "./spectrumDisplay";
import { toPoints } from "./spectrumDisplay";
import "../../widgets/lineCharts";
import { tickLabel } from "../../widgets/axisTicks";

export const MAIN_COLOR = "#1D4ED8";

type LineSet = ChartDataset<"line", ChartPoint[]>;

export interface ChartInputs {
  points: ChartPoint[];
  frameCurves: FrameCurve[] | null;
  overlays: Overlay[];
  x: ValueRange;
  y: ValueRange;
  baseline: number | null;
  peaks: PeakPoint[];
  fwhm: FwhmResult | null;
}

function line(
  label: string,
  data: ChartPoint[],
  color: string,
  width: number,
): LineSet {
  return {
    label,
    data,
    borderColor: color,
    backgroundColor: color,
    borderWidth: width,
    pointRadius: 0,
    fill: false,
  };
}

// An overlay's curve stays the same from frame to frame: its points are made once.
const overlayPoints = new WeakMap<Overlay["data"], ChartPoint[]>();

function pointsOfOverlay(data: Overlay["data"]): ChartPoint[] {
  let points = overlayPoints.get(data);
  if (!points) {
    const { wavelengths, intensities } = data;
    const values = wavelengths.map((_, i) =>
      i < intensities.length ? intensities[i] : 0,
    );
    points = toPoints(wavelengths, values);
    overlayPoints.set(data, points);
  }
  return points;
}

export function chartData(input: ChartInputs): ChartData<"line", ChartPoint[]> {
  const datasets: LineSet[] = input.frameCurves
    ? input.frameCurves.map((c) => line(c.label, c.points, c.color, 1.2))
    : [line("光谱", input.points, MAIN_COLOR, 1.2)];
  for (const overlay of input.overlays) {
    if (!overlay.visible) continue;
    datasets.push(
      line(overlay.name, pointsOfOverlay(overlay.data), overlay.color, 1),
    );
  }
  if (input.baseline !== null) {
    datasets.push({
      ...line(
        "寻峰基线",
        [
          { x: input.x.min, y: input.baseline },
          { x: input.x.max, y: input.baseline },
        ],
        "#7C3AED",
        1,
      ),
      borderDash: [6, 4],
    });
  }
  if (input.peaks.length > 0) {
    datasets.push({
      ...line(
        "峰值",
        input.peaks.map(({ x, y }) => ({ x, y })),
        "#DC2626",
        0,
      ),
      showLine: false,
      pointRadius: 4,
    });
  }
  if (input.fwhm) {
    datasets.push({
      ...line("半高宽", [input.fwhm.left, input.fwhm.right], "#F97316", 1.5),
      borderDash: [5, 4],
    });
  }
  return { datasets };
}

export function chartOptions(
  input: ChartInputs,
  axisTitle: string,
  legend: boolean,
): ChartOptions<"line"> {
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    parsing: false,
    normalized: true,
    // No devicePixelRatio: Chart.js then draws at the screen's own ratio and
    // follows it when the window moves to another screen. Forcing a higher
    // one on a plain screen multiplies the pixels of every frame for nothing.
    events: [],
    plugins: {
      tooltip: { enabled: false },
      legend: { display: legend },
      // Down to one point per pixel of width: a 4096-pixel curve is otherwise
      // mostly stroked over itself. The threshold only has to be exceeded;
      // curves no wider than the chart are kept whole.
      decimation: { enabled: true, algorithm: "lttb", threshold: 1 },
    },
    scales: {
      x: {
        type: "linear",
        min: input.x.min,
        max: input.x.max,
        title: { display: true, text: "波长 (nm)" },
        ticks: { maxTicksLimit: 10, includeBounds: false, callback: tickLabel },
      },
      y: {
        type: "linear",
        min: input.y.min,
        max: input.y.max,
        title: { display: true, text: axisTitle },
        ticks: { maxTicksLimit: 8, includeBounds: false, callback: tickLabel },
      },
    },
  };
}

/** What the chart shows: its inputs, the Y-axis title and whether the legend shows. */
export interface ChartContent {
  inputs: ChartInputs;
  axisTitle: string;
  legend: boolean;
}

function sameOptions(a: ChartContent, b: ChartContent): boolean {
  return (
    a.axisTitle === b.axisTitle &&
    a.legend === b.legend &&
    a.inputs.x.min === b.inputs.x.min &&
    a.inputs.x.max === b.inputs.x.max &&
    a.inputs.y.min === b.inputs.y.min &&
    a.inputs.y.max === b.inputs.y.max
  );
}

/** Whether the chart already shows `b` when it shows `a`. */
export function sameContent(a: ChartContent, b: ChartContent): boolean {
  const i = a.inputs;
  const j = b.inputs;
  return (
    sameOptions(a, b) &&
    i.points === j.points &&
    i.frameCurves === j.frameCurves &&
    i.overlays === j.overlays &&
    i.baseline === j.baseline &&
    i.peaks === j.peaks &&
    i.fwhm === j.fwhm
  );
}

function sameStyle(a: object, b: object): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  keys.delete("data");
  for (const key of keys) {
    // Chart.js's own bookkeeping (the decimation plugin keeps the whole curve there).
    if (key.startsWith("_")) continue;
    const u = (a as Record<string, unknown>)[key];
    const v = (b as Record<string, unknown>)[key];
    if (Array.isArray(u) && Array.isArray(v)) {
      if (u.length !== v.length || u.some((item, k) => item !== v[k]))
        return false;
    } else if (u !== v) return false;
  }
  return true;
}

/**
 * Writes `next` into a chart that shows `shown` and redraws it at once.
 * Datasets whose style is unchanged keep their object, so Chart.js updates
 * their elements instead of building them anew; the options are replaced only
 * when an axis or the legend changed.
 */
export function writeChart(
  chart: Chart<"line", ChartPoint[]>,
  shown: ChartContent,
  next: ChartContent,
): void {
  const sets = chart.data.datasets as LineSet[];
  const datasets = chartData(next.inputs).datasets;
  datasets.forEach((dataset, i) => {
    if (i < sets.length && sameStyle(sets[i], dataset)) {
      sets[i].data = dataset.data;
    } else {
      sets[i] = dataset;
    }
  });
  sets.length = datasets.length;
  if (!sameOptions(shown, next)) {
    chart.options = chartOptions(next.inputs, next.axisTitle, next.legend);
  }
  chart.update("none");
}
