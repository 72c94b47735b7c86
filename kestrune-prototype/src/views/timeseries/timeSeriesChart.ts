// Chart.js datasets and options of the time-series view: one line per monitor
// point against wall-clock time, redrawn for every sample without animation.

import type { ChartData, ChartOptions } from "chart.js";
import "../../widgets/lineCharts";
import { clockTime, type MonitorPoint, type Sample } from "./timeSeriesModel";

type XY = { x: number; y: number | null };

export function seriesChartData(
  points: readonly MonitorPoint[],
  samples: readonly Sample[],
): ChartData<"line", XY[]> {
  return {
    datasets: points.map((point) => ({
      label: `${point.wavelength.toFixed(3)} nm`,
      data: samples.map((s) => ({ x: s.t, y: s.values[point.id] ?? null })),
      borderColor: point.color,
      backgroundColor: point.color,
      borderWidth: 1.5,
      pointRadius: 0,
      spanGaps: false,
      hidden: !point.visible,
    })),
  };
}

export function seriesChartOptions(
  axisTitle: string,
  fixedY: { min: number; max: number } | null,
): ChartOptions<"line"> {
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    interaction: { mode: "nearest", intersect: false },
    plugins: {
      legend: { display: false },
      tooltip: {
        callbacks: {
          title: (items) =>
            items.length > 0 ? clockTime(Number(items[0].parsed.x)) : "",
        },
      },
    },
    scales: {
      x: {
        type: "linear",
        ticks: {
          maxTicksLimit: 12,
          // Labels carry whole seconds; a tick between two would repeat its neighbour's.
          callback: (value) =>
            Number(value) % 1000 === 0 ? clockTime(Number(value)) : "",
        },
      },
      y: {
        title: { display: true, text: axisTitle },
        ...(fixedY ? { min: fixedY.min, max: fixedY.max } : {}),
      },
    },
  };
}
