// The data browser's curves: processed or as saved, the wavelength range they
// are shown over, and the peaks above the operator's baseline.
//
// A value that is missing or could not be formed (NaN after normalising a
// series with a gap, say) is a gap in the line, never a point at 0: a zero
// there would draw a measurement that was never made.

import type { ChartDataset, ChartOptions } from "chart.js";
import {
  chainActive,
  processChain,
  type ProcessingSettings,
} from "../../processing/dataProcessing";
import {
  findPeaksAboveBaseline,
  type ChartPoint,
  type PeakPoint,
} from "../../processing/peaks";
import type { OptionalRange, ValueRange } from "../../state/settingsModel";
import {
  parseWavelengthRange,
  WAVELENGTH_RANGE_ERROR,
} from "../../toolbar/parameterInput";
import { finiteExtent, resolveAxisRange } from "../../utils/axisRange";
import { tickLabel } from "../../widgets/axisTicks";
import type { DataFileEntry } from "./dataLoading";

export const MAX_CURVES = 7;
export const CURVE_COLORS = [
  "#0EA5E9",
  "#F97316",
  "#10B981",
  "#8B5CF6",
  "#DC2626",
  "#DB2777",
];
const FIRST_RAW_COLOR = "#64748B";

export interface Curve {
  entry: DataFileEntry;
  wavelengths: number[];
  values: number[];
}

/** Each selected entry through the chain; a result of another length is cut to fit. */
export function processedCurves(
  selected: DataFileEntry[],
  settings: ProcessingSettings,
): Curve[] {
  return selected.map((entry) => {
    const values = processChain(entry.data.intensities, settings);
    const n = Math.min(values.length, entry.data.wavelengths.length);
    return {
      entry,
      wavelengths: entry.data.wavelengths.slice(0, n),
      values: values.slice(0, n),
    };
  });
}

export function rawCurve(entry: DataFileEntry): Curve {
  return {
    entry,
    wavelengths: entry.data.wavelengths,
    values: entry.data.intensities,
  };
}

/** Chart points; a missing value stays NaN, which the chart leaves as a gap. */
export function curvePoints(curve: Curve): ChartPoint[] {
  return curve.wavelengths.map((x, i) => {
    const y = curve.values[i];
    return { x, y: typeof y === "number" ? y : Number.NaN };
  });
}

/** Over every curve given, drawn or not; null when there is none. */
export function dataRange(curves: Curve[]): ValueRange | null {
  return finiteExtent(curves.flatMap((c) => c.wavelengths));
}

export function displayedRange(
  operator: ValueRange | null,
  setting: OptionalRange | undefined,
  data: ValueRange | null,
): ValueRange {
  if (operator) return operator;
  return resolveAxisRange(setting, data ?? { min: 200, max: 1100 }, {
    min: 0,
    max: 1,
  });
}

export function rangeMessage(range: ValueRange | null): string {
  return range
    ? `波长范围 ${range.min} ~ ${range.max} nm`
    : "请输入有效的波长范围";
}

/**
 * The range typed into the two fields, or null, with what the message line
 * says about it. The fields are judged as the page's other wavelength fields
 * are: an empty field is no bound (not 0), and a wavelength no range may name
 * is refused, since the curve would shrink to a line in a range of 1e12 nm.
 */
export function typedRange(
  minText: string,
  maxText: string,
): { range: ValueRange | null; message: string } {
  const typed = parseWavelengthRange(minText, maxText);
  if ("range" in typed) {
    return { range: typed.range, message: rangeMessage(typed.range) };
  }
  return {
    range: null,
    message:
      typed.error === WAVELENGTH_RANGE_ERROR ? typed.error : rangeMessage(null),
  };
}

/**
 * Decimals that show a value of a curve spanning `span` to three significant
 * digits of that span: none for counts, more for a normalised or derivative
 * curve, whose values lie well below 1.
 */
export function valueDecimals(span: number): number {
  if (!(span > 0) || !Number.isFinite(span)) return 0;
  return Math.min(12, Math.max(0, 2 - Math.floor(Math.log10(span))));
}

/** A value of a curve spanning `span`, written with the digits it needs. */
export function valueText(v: number, span: number): string {
  return v.toFixed(valueDecimals(span));
}

/**
 * A baseline to 0.01, or finer where the curve spans so little that 0.01
 * would put the baseline at a step of the curve's whole height (halves
 * upwards).
 */
export function roundBaseline(v: number, span: number): number {
  const scale = 10 ** Math.max(2, valueDecimals(span));
  return Math.round(v * scale) / scale;
}

/** 8 % of the way up from the curve's lowest finite value. */
export function defaultBaseline(points: ChartPoint[]): number | null {
  const extent = finiteExtent(points.map((p) => p.y));
  if (!extent) return null;
  const span = extent.max - extent.min;
  return roundBaseline(extent.min + span * 0.08, span);
}

export function peaksOf(
  points: ChartPoint[],
  baseline: number | null,
): PeakPoint[] {
  if (baseline === null || points.length === 0) return [];
  return findPeaksAboveBaseline(points, baseline);
}

export const MAX_PEAK_LABELS = 12;

/**
 * The peaks that get a label: those inside the shown wavelength range, the
 * first MAX_PEAK_LABELS of them. A peak outside it would put its label over
 * the axis, and would take the place of one the operator can see.
 */
export function labelledPeaks<P extends ChartPoint>(
  peaks: P[],
  range: ValueRange,
): P[] {
  return peaks
    .filter((p) => p.x >= range.min && p.x <= range.max)
    .slice(0, MAX_PEAK_LABELS);
}

/** A peak's label on a chart whose y axis spans `span`. */
export function peakLabel(p: ChartPoint, span: number): string {
  return `${p.x.toFixed(2)}nm | ${valueText(p.y, span)}`;
}

type Line = ChartDataset<"line", { x: number; y: number | null }[]>;

/** Chart.js draws a gap where y is null. */
const drawn = (points: ChartPoint[]) =>
  points.map((p) => ({ x: p.x, y: Number.isFinite(p.y) ? p.y : null }));

export function curveDatasets(
  selected: DataFileEntry[],
  settings: ProcessingSettings,
  processed: Curve[],
): Line[] {
  if (chainActive(settings)) {
    const single = selected.length === 1;
    return processed.slice(0, MAX_CURVES).map((curve, i) => ({
      label: single ? "处理后" : curve.entry.name,
      data: drawn(curvePoints(curve)),
      borderColor: CURVE_COLORS[i % CURVE_COLORS.length],
      backgroundColor:
        single && i === 0 ? "rgba(14,165,233,0.08)" : "transparent",
      borderWidth: 1.6,
      pointRadius: 0,
      fill: single && i === 0 ? "origin" : false,
      spanGaps: false,
    }));
  }
  return selected.slice(0, MAX_CURVES).map((entry, i) => ({
    label: entry.name,
    data: drawn(curvePoints(rawCurve(entry))),
    borderColor:
      i === 0 ? FIRST_RAW_COLOR : CURVE_COLORS[(i - 1) % CURVE_COLORS.length],
    backgroundColor: "transparent",
    borderDash: i === 0 ? [4, 4] : [2, 3],
    borderWidth: 1,
    pointRadius: 0,
    fill: false,
    spanGaps: false,
  }));
}

export function peakDatasets(
  baseline: number | null,
  peaks: PeakPoint[],
  range: ValueRange,
): Line[] {
  if (baseline === null) return [];
  const sets: Line[] = [
    {
      label: "寻峰基线",
      data: [
        { x: range.min, y: baseline },
        { x: range.max, y: baseline },
      ],
      borderColor: "#7C3AED",
      borderDash: [6, 4],
      borderWidth: 1.2,
      pointRadius: 0,
      fill: false,
    },
  ];
  if (peaks.length > 0) {
    sets.push({
      label: "峰值",
      data: peaks.map((p) => ({ x: p.x, y: p.y })),
      borderColor: "#DC2626",
      backgroundColor: "#DC2626",
      pointRadius: 4,
      pointHoverRadius: 5,
      showLine: false,
    });
  }
  return sets;
}

export function chartOptions(range: ValueRange): ChartOptions<"line"> {
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    parsing: false,
    plugins: { legend: { display: false }, tooltip: { enabled: false } },
    scales: {
      x: {
        type: "linear",
        min: range.min,
        max: range.max,
        title: { display: true, text: "波长 (nm)" },
        ticks: { maxTicksLimit: 10, callback: tickLabel },
      },
      y: {
        type: "linear",
        ticks: { maxTicksLimit: 8, callback: tickLabel },
      },
    },
  };
}
