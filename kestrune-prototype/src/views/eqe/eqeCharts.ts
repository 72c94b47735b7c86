// The EQE view's six plots: five curves through the records in measurement
// order, and the optical power of every measured point.

import type { ChartData, ChartDataset, ChartOptions } from "chart.js";
import type { ChartPoint } from "../../processing/peaks";
import { NEAREST_POINT, STILL_LINE_CHART } from "../../widgets/lineCharts";
import type { EqeRecord, PointSpectrum } from "./eqeFiles";

export interface RecordPlot {
  key: string;
  title: string;
  xLabel: string;
  yLabel: string;
  color: string;
  point: (r: EqeRecord) => ChartPoint;
}

const BLUE = "#165dff";
const J = "电流密度(mA/cm²)";

export const RECORD_PLOTS: RecordPlot[] = [
  {
    key: "jv",
    title: "电压-电流密度",
    xLabel: "电压(V)",
    yLabel: J,
    color: BLUE,
    point: (r) => ({ x: r.voltageV, y: r.currentDensityMaCm2 }),
  },
  {
    key: "lj",
    title: "电流密度-光亮度",
    xLabel: J,
    yLabel: "光亮度(cd/m²)",
    color: BLUE,
    point: (r) => ({ x: r.currentDensityMaCm2, y: r.luminanceCdM2 }),
  },
  {
    key: "peak",
    title: "峰强-电压",
    xLabel: "电压(V)",
    yLabel: "峰值强度(Counts)",
    color: "#8b2bb8",
    point: (r) => ({ x: r.voltageV, y: r.peakIntensityCounts ?? 0 }),
  },
  {
    key: "eqe",
    title: "电流密度-EQE",
    xLabel: J,
    yLabel: "EQE(%)",
    color: BLUE,
    point: (r) => ({ x: r.currentDensityMaCm2, y: r.eqePercent }),
  },
  {
    key: "ce",
    title: "电流密度-CE",
    xLabel: J,
    yLabel: "电流效率CE(cd/A)",
    color: "#e05b46",
    point: (r) => ({ x: r.currentDensityMaCm2, y: r.currentEfficiencyCdA }),
  },
];

export const POWER_PLOT = {
  key: "power",
  title: "波长-光功率",
  xLabel: "波长(nm)",
  yLabel: "光功率(uW/nm)",
};

const POWER_COLORS = [
  "#0891b2",
  "#ea580c",
  "#16a34a",
  "#7c3aed",
  "#dc2626",
  "#2563eb",
  "#ca8a04",
  "#0f766e",
];

type Data = ChartData<"line", ChartPoint[]>;
type Dataset = ChartDataset<"line", ChartPoint[]>;

export function recordPlotData(plot: RecordPlot, records: EqeRecord[]): Data {
  const line: Dataset = {
    label: plot.title,
    data: records.map(plot.point),
    borderColor: plot.color,
    backgroundColor: plot.color,
    borderWidth: 1.5,
    pointRadius: 2,
    tension: 0.16,
    fill: false,
  };
  return { datasets: [line] };
}

export function powerPlotData(spectra: PointSpectrum[]): Data {
  return {
    datasets: spectra.map((s, i): Dataset => {
      const color = POWER_COLORS[i % POWER_COLORS.length];
      return {
        label: s.label,
        data: s.wavelengths.map((x, j) => ({ x, y: s.powersUwPerNm[j] })),
        borderColor: color,
        backgroundColor: color,
        borderWidth: 1.2,
        pointRadius: 0,
        tension: 0.12,
        fill: false,
      };
    }),
  };
}

export function plotOptions(
  title: string,
  xLabel: string,
  yLabel: string,
  legend: boolean,
): ChartOptions<"line"> {
  return {
    ...STILL_LINE_CHART,
    interaction: NEAREST_POINT,
    plugins: {
      title: { display: true, text: title },
      legend: { display: legend },
      tooltip: { enabled: true, ...NEAREST_POINT },
    },
    scales: {
      x: {
        type: "linear",
        title: { display: true, text: xLabel },
        ticks: { maxTicksLimit: legend ? 5 : 4 },
      },
      y: {
        type: "linear",
        title: { display: true, text: yLabel },
        ticks: { maxTicksLimit: 5 },
      },
    },
  };
}
