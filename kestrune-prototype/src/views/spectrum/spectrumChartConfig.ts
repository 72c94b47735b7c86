// The Chart.js datasets and options of the spectrum view. The chart redraws
// for every accepted frame, so it runs without animation, parsing or tooltip.

import type { ChartData, ChartDataset, ChartOptions } from "chart.js";
import type { ChartPoint, FwhmResult, PeakPoint } from "../../processing/peaks";
import type { ValueRange } from "../../state/settingsModel";
import type { Overlay } from "./overlays";
import type { FrameCurve } from "./spectrumDisplay";
import { toPoints } from "./spectrumDisplay";
import "../../widgets/lineCharts";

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

export function chartData(input: ChartInputs): ChartData<"line", ChartPoint[]> {
  const datasets: LineSet[] = input.frameCurves
    ? input.frameCurves.map((c) => line(c.label, c.points, c.color, 1.2))
    : [line("光谱", input.points, MAIN_COLOR, 1.2)];
  for (const overlay of input.overlays) {
    if (!overlay.visible) continue;
    const { wavelengths, intensities } = overlay.data;
    const values = wavelengths.map((_, i) =>
      i < intensities.length ? intensities[i] : 0,
    );
    datasets.push(
      line(overlay.name, toPoints(wavelengths, values), overlay.color, 1),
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

/** The decimals a tick step needs to be written exactly (0 for whole steps). */
function stepDecimals(step: number): number {
  for (let d = 0; d < 6; d += 1) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled))
      return d;
  }
  return 6;
}

/**
 * A tick label with as many decimals as the step between ticks needs: whole
 * numbers for the usual ranges, fractions where the range is small (an
 * absorbance of -0.2 to 3), so that no two ticks read the same.
 */
export function tickLabel(
  value: number | string,
  _index: number,
  ticks: { value: number }[],
): string {
  let step = Infinity;
  for (let i = 1; i < ticks.length; i += 1) {
    const gap = Math.abs(ticks[i].value - ticks[i - 1].value);
    if (gap > 0 && gap < step) step = gap;
  }
  const decimals = Number.isFinite(step) ? stepDecimals(step) : 0;
  return String(Number(Number(value).toFixed(decimals)) || 0);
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
    devicePixelRatio: Math.max(2, globalThis.devicePixelRatio || 1),
    events: [],
    plugins: {
      tooltip: { enabled: false },
      legend: { display: legend },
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
