import { memo } from "react";
import type { ChartDataset, ChartOptions } from "chart.js";
import { Line } from "react-chartjs-2";
import type { ChartPoint } from "../../processing/peaks";
import type { ValueRange } from "../../state/settingsModel";
import "../../widgets/lineCharts";

export interface CalibrationChartProps {
  datasets: ChartDataset<"line", ChartPoint[]>[];
  x: ValueRange;
  y: { min?: number; max?: number };
  yTitle: string;
}

function options({
  x,
  y,
  yTitle,
}: CalibrationChartProps): ChartOptions<"line"> {
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    parsing: false,
    plugins: { legend: { display: true, position: "top" } },
    scales: {
      x: {
        type: "linear",
        min: x.min,
        max: x.max,
        title: { display: true, text: "波长 (nm)" },
        ticks: { maxTicksLimit: 10 },
      },
      y: {
        type: "linear",
        min: y.min,
        max: y.max,
        beginAtZero: true,
        title: { display: true, text: yTitle },
      },
    },
  };
}

export const CalibrationChart = memo(function CalibrationChart(
  props: CalibrationChartProps,
) {
  return <Line data={{ datasets: props.datasets }} options={options(props)} />;
});
