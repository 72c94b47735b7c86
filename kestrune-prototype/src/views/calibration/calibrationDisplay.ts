// What the calibration view draws, derived from its working data and the
// application state: the coefficient source, the main series of each chart
// mode, the per-device lines and the axis ranges.

import type { ChartDataset } from "chart.js";
import type { ChartPoint } from "../../processing/peaks";
import type { SpectrumFrame } from "../../services/deviceService";
import type {
  RadiometricCalibration,
  SpectrumParams,
  WavelengthRange,
} from "../../services/spectrumRecordTypes";
import type {
  CalibrationRange,
  CalibrationSettings,
  OptionalRange,
  ValueRange,
} from "../../state/settingsModel";
import { xAxisRange } from "../spectrum/spectrumDisplay";
import type { Channel } from "./calibrationChannels";
import type { CalibrationWork, ChartMode } from "./calibrationWorkflow";

export const COEFFICIENT_SCALE = 100000;

export interface DrawInputs {
  channels: Channel[];
  keySerial: string;
  deviceWavelengths: number[];
  calibrating: boolean;
  work: CalibrationWork;
  chartMode: ChartMode;
  storedCalibration: RadiometricCalibration | null;
  storedCalibrations: Record<string, RadiometricCalibration>;
  latest: SpectrumFrame | null;
  settings: SpectrumParams;
}

export interface CoefficientSource {
  wavelengths: number[];
  coefficients: number[];
  saved: boolean;
  /** A result of this view, not a stored calibration. */
  computed: boolean;
  lampFile: string;
  validRange?: WavelengthRange;
  lampRange?: WavelengthRange;
  params: SpectrumParams;
}

export interface Series {
  wavelengths: number[];
  values: number[];
  label: string;
  axisTitle: string;
  color: string;
}

export const multiMode = (inputs: DrawInputs) => inputs.channels.length >= 2;

export function coefficientSource(
  inputs: DrawInputs,
): CoefficientSource | null {
  const result = inputs.work.results[inputs.keySerial];
  if (result) {
    return {
      wavelengths: inputs.deviceWavelengths,
      coefficients: result.coefficients,
      saved: inputs.work.saved,
      computed: true,
      lampFile: inputs.work.lamp?.fileName ?? "",
      validRange: result.validWavelengthRange,
      lampRange: result.lampWavelengthRange,
      params: inputs.settings,
    };
  }
  const stored = inputs.storedCalibration;
  if (!inputs.calibrating && stored) {
    return {
      wavelengths: stored.wavelengths,
      coefficients: stored.responseCoefficients,
      saved: true,
      computed: false,
      lampFile: stored.standardLampFile,
      validRange: stored.validWavelengthRange,
      lampRange: stored.lampWavelengthRange,
      params: stored.params,
    };
  }
  return null;
}

const finite = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);

interface Counts {
  wavelengths: number[];
  values: number[];
  ownS0: boolean;
}

function darkSubtractedCounts(inputs: DrawInputs): Counts | null {
  const own = inputs.work.s0Subtracted[inputs.keySerial];
  if (own) {
    return { wavelengths: inputs.deviceWavelengths, values: own, ownS0: true };
  }
  const stored = inputs.storedCalibration?.s0SubtractedSpectrum;
  if (!inputs.calibrating && stored) {
    return {
      wavelengths: stored.wavelengths,
      values: stored.intensities,
      ownS0: false,
    };
  }
  return null;
}

function spectrumCounts(inputs: DrawInputs): Counts | null {
  if (inputs.calibrating) {
    const latest = inputs.latest;
    return latest
      ? {
          wavelengths: latest.wavelengths,
          values: latest.intensities,
          ownS0: false,
        }
      : null;
  }
  const own = inputs.work.s0Raw[inputs.keySerial];
  if (own) {
    return { wavelengths: inputs.deviceWavelengths, values: own, ownS0: true };
  }
  const stored = inputs.storedCalibration?.s0RawSpectrum;
  return stored
    ? {
        wavelengths: stored.wavelengths,
        values: stored.intensities,
        ownS0: false,
      }
    : null;
}

/** The S0 exposure in seconds that the power chart divides by. */
export function powerSeconds(
  inputs: DrawInputs,
  source: CoefficientSource,
  ownS0: boolean,
): number {
  const ms = ownS0
    ? (inputs.work.s0Params[inputs.keySerial]?.integrationTimeMs ??
      inputs.settings.integrationTimeMs)
    : (inputs.storedCalibration?.s0SubtractedSpectrum?.params
        ?.integrationTimeMs ??
      source.params?.integrationTimeMs ??
      inputs.settings.integrationTimeMs);
  return Number(ms) / 1000;
}

const SERIES_STYLE: Record<
  ChartMode,
  Pick<Series, "label" | "axisTitle" | "color">
> = {
  spectrum: { label: "光谱", axisTitle: "强度 (counts)", color: "#3B82F6" },
  darkSubtracted: {
    label: "扣暗光谱",
    axisTitle: "强度 (counts)",
    color: "#10B981",
  },
  power: { label: "光功率", axisTitle: "光功率 (μW/nm)", color: "#F97316" },
  coefficients: {
    label: "定标系数 (E-5)",
    axisTitle: "定标系数 (E-5)",
    color: "#0891B2",
  },
};

function styled(
  mode: ChartMode,
  data: { wavelengths: number[]; values: number[] } | null,
): Series | null {
  return data
    ? {
        wavelengths: data.wavelengths,
        values: data.values,
        ...SERIES_STYLE[mode],
      }
    : null;
}

export function mainSeries(inputs: DrawInputs): Series | null {
  const source = coefficientSource(inputs);
  switch (inputs.chartMode) {
    case "spectrum":
      return styled("spectrum", spectrumCounts(inputs));
    case "darkSubtracted":
      return styled("darkSubtracted", darkSubtractedCounts(inputs));
    case "power": {
      const counts = darkSubtractedCounts(inputs);
      if (!counts || !source) return null;
      const t = powerSeconds(inputs, source, counts.ownS0);
      const k = source.coefficients;
      return styled("power", {
        wavelengths: counts.wavelengths,
        values: counts.values.map((c, i) =>
          finite(c) && finite(k[i]) && t > 0 ? (c * k[i]) / t : NaN,
        ),
      });
    }
    case "coefficients":
      return source
        ? styled("coefficients", {
            wavelengths: source.wavelengths,
            values: source.coefficients.map((k) =>
              finite(k) ? k * COEFFICIENT_SCALE : k,
            ),
          })
        : null;
  }
}

/** A series' x values: its wavelength, or the pixel index where it has none. */
export function seriesPoints(series: {
  wavelengths: number[];
  values: number[];
}): ChartPoint[] {
  return series.values.map((y, i) => {
    const w = series.wavelengths[i];
    return { x: finite(w) && w !== 0 ? w : i, y };
  });
}

// ---------------------------------------------------------------------------
// Chart datasets

type LineSet = ChartDataset<"line", ChartPoint[]>;

const CHANNEL_COLORS = ["#2563EB", "#DC2626", "#059669", "#7C3AED"];
const SUBTRACTED_COLORS = ["#10B981", "#F97316", "#0EA5E9", "#8B5CF6"];
const COEFFICIENT_COLORS = ["#0891B2", "#EA580C", "#16A34A", "#9333EA"];

function channelLine(
  label: string,
  wavelengths: number[],
  values: number[],
  color: string,
): LineSet {
  return {
    label,
    data: seriesPoints({ wavelengths, values }).filter((p) => finite(p.y)),
    borderColor: color,
    backgroundColor: color,
    borderWidth: 1.3,
    pointRadius: 0,
    tension: 0,
    fill: false,
    spanGaps: true,
  };
}

/** A channel's own coefficients: its result, else its stored calibration. */
export function channelCoefficients(
  inputs: DrawInputs,
  channel: Channel,
): {
  wavelengths: number[];
  coefficients: number[];
  validRange?: WavelengthRange;
  lampRange?: WavelengthRange;
} | null {
  const result = inputs.work.results[channel.serial];
  if (result) {
    return {
      wavelengths: channel.wavelengths,
      coefficients: result.coefficients,
      validRange: result.validWavelengthRange,
      lampRange: result.lampWavelengthRange,
    };
  }
  const stored = inputs.storedCalibrations[channel.serial];
  if (!stored) return null;
  return {
    wavelengths:
      stored.wavelengths.length > 0 ? stored.wavelengths : channel.wavelengths,
    coefficients: stored.responseCoefficients,
    validRange: stored.validWavelengthRange,
    lampRange: stored.lampWavelengthRange,
  };
}

function perChannelLines(inputs: DrawInputs): LineSet[] | null {
  if (!multiMode(inputs)) return null;
  const { channels, chartMode, calibrating, work } = inputs;
  if (chartMode === "spectrum" && calibrating) {
    return channels.map((c, i) =>
      channelLine(
        c.label || c.serial,
        c.wavelengths,
        c.intensities,
        CHANNEL_COLORS[i % CHANNEL_COLORS.length],
      ),
    );
  }
  if (chartMode === "darkSubtracted") {
    return channels
      .filter((c) => work.s0Subtracted[c.serial])
      .map((c, i) =>
        channelLine(
          `${c.label} 扣暗`,
          c.wavelengths,
          work.s0Subtracted[c.serial],
          SUBTRACTED_COLORS[i % SUBTRACTED_COLORS.length],
        ),
      );
  }
  if (chartMode === "coefficients") {
    const lines: LineSet[] = [];
    for (const c of channels) {
      const own = channelCoefficients(inputs, c);
      if (!own) continue;
      lines.push(
        channelLine(
          `${c.label} 定标系数`,
          own.wavelengths,
          own.coefficients.map((k) => k * COEFFICIENT_SCALE),
          COEFFICIENT_COLORS[lines.length % COEFFICIENT_COLORS.length],
        ),
      );
    }
    return lines;
  }
  return null;
}

export function chartDatasets(
  inputs: DrawInputs,
  series: Series | null,
): LineSet[] {
  const lines = perChannelLines(inputs);
  if (lines) return lines;
  if (!series) return [];
  const coefficients = inputs.chartMode === "coefficients";
  const datasets: LineSet[] = [
    {
      label: series.label,
      data: seriesPoints(series),
      borderColor: series.color,
      backgroundColor: coefficients
        ? "rgba(8, 145, 178, 0.08)"
        : "rgba(59, 130, 246, 0.04)",
      borderWidth: coefficients ? 1.6 : 1.5,
      pointRadius: 0,
      tension: 0.1,
      fill: true,
      spanGaps: false,
    },
  ];
  const dark = inputs.work.dark[inputs.keySerial];
  if (inputs.chartMode === "spectrum" && dark) {
    datasets.push({
      label: "暗背景 D(λ)",
      data: seriesPoints({
        wavelengths: inputs.deviceWavelengths,
        values: dark,
      }),
      borderColor: "#94A3B8",
      backgroundColor: "#94A3B8",
      borderWidth: 1,
      borderDash: [6, 3],
      pointRadius: 0,
      fill: false,
    });
  }
  return datasets;
}

// ---------------------------------------------------------------------------
// Axes

function bounds(values: number[]): ValueRange | null {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (!finite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return min <= max ? { min, max } : null;
}

export function xRange(
  inputs: DrawInputs,
  series: Series | null,
  display: OptionalRange | undefined,
): ValueRange {
  const fromChannels = bounds(inputs.channels.flatMap((c) => c.wavelengths));
  const fromSeries = series
    ? bounds(seriesPoints(series).map((p) => p.x))
    : null;
  const range = fromChannels ??
    fromSeries ??
    bounds(inputs.deviceWavelengths) ?? { min: 0, max: 1 };
  const span = {
    min: range.min,
    max: range.max > range.min ? range.max : range.min + 1,
  };
  return xAxisRange(display, span);
}

export function rangeSetting(
  chartMode: ChartMode,
  ranges: CalibrationSettings,
): CalibrationRange {
  switch (chartMode) {
    case "coefficients":
      return ranges.coefficientRange;
    case "darkSubtracted":
      return ranges.darkSubtractedRange;
    case "power":
      return ranges.powerRange;
    case "spectrum":
      return ranges.spectrumRange;
  }
}

export const rangeKeyOf = (chartMode: ChartMode) =>
  (
    ({
      coefficients: "coefficientRange",
      darkSubtracted: "darkSubtractedRange",
      power: "powerRange",
      spectrum: "spectrumRange",
    }) as const
  )[chartMode];

/** Y bounds; an undefined bound is left to the chart, which starts at zero. */
export function yRange(
  setting: CalibrationRange,
  series: Series | null,
): { min?: number; max?: number } {
  const fixed = {
    min: finite(setting.min) ? setting.min : undefined,
    max: finite(setting.max) ? setting.max : undefined,
  };
  if (setting.mode !== "auto") return fixed;
  const data = series ? bounds(series.values) : null;
  if (!data) return fixed;
  const { min: lo, max: hi } = data;
  const span = hi > lo ? hi - lo : Math.max(Math.abs(hi), 1);
  return { min: Math.min(0, lo - 0.08 * span), max: hi + 0.08 * span };
}

export function yAxisTitle(series: Series | null, calibrating: boolean) {
  if (series) return series.axisTitle;
  return calibrating ? "相对强度 (counts)" : "辐射定标系数";
}
