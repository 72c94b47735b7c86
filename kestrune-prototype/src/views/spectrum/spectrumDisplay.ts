// What the spectrum view draws, worked out from the application state alone:
// the curves of the current mode, the warning over them and the axis ranges.

import type { ChartPoint } from "../../processing/peaks";
import {
  calibrationRange,
  computePowerTrace,
  processSpectrum,
  smoothForDisplay,
  stitchPowerTraces,
  type PowerTrace,
} from "../../processing/spectrumProcessing";
import { MODE_INFO, type SpectrumMode } from "../../processing/spectrumModes";
import type { SpectrumFrame } from "../../services/deviceService";
import { buildSpectrumRecord, sameAxis } from "../../services/spectrumRecords";
import type { AppState } from "../../state/appStateTypes";
import { currentDeviceSerial } from "../../state/currentDeviceSerial";
import {
  defaultSettings,
  type OptionalRange,
  type ValueRange,
} from "../../state/settingsModel";

export const VIEW_MODES: {
  key: SpectrumMode;
  label: string;
  unit: string;
  axisTitle: string;
}[] = [
  { key: "counts", label: "光谱", unit: "Counts", axisTitle: "强度 (Counts)" },
  {
    key: "dark",
    label: "扣暗光谱",
    unit: "Counts",
    axisTitle: "强度 (Counts)",
  },
  { key: "trans", label: "透射率", unit: "%", axisTitle: "透射率 (%)" },
  { key: "ref", label: "反射率", unit: "%", axisTitle: "反射率 (%)" },
  { key: "abs", label: "吸光度", unit: "Abs", axisTitle: "吸光度 (Abs)" },
  { key: "power", label: "光功率", unit: "μW/nm", axisTitle: "光功率 (μW/nm)" },
];

export const FRAME_COLORS = ["#1D4ED8", "#DC2626", "#059669", "#7C3AED"];
export const DISPLAY_SMOOTHING_WINDOW = 5;

export interface Series {
  wavelengths: number[];
  values: number[];
}

export interface FrameCurve {
  label: string;
  color: string;
  points: ChartPoint[];
}

export interface SpectrumDisplay {
  /** The mode values before display smoothing: what a save writes. */
  modeSeries: Series;
  /** The acquired counts of the latest spectrum; empty for a stitched power curve. */
  raw: Series;
  stitched: boolean;
  /** The main curve as drawn (finite points only). */
  points: ChartPoint[];
  /** One curve per device when several frames show in a counts-like mode. */
  frameCurves: FrameCurve[] | null;
  warning: string | null;
}

const EMPTY_FRAME: SpectrumFrame = { wavelengths: [], intensities: [] };

export function toPoints(
  wavelengths: number[],
  values: number[],
): ChartPoint[] {
  const points: ChartPoint[] = [];
  const n = Math.min(wavelengths.length, values.length);
  for (let i = 0; i < n; i += 1) {
    const x = wavelengths[i];
    const y = values[i];
    if (Number.isFinite(x) && Number.isFinite(y)) points.push({ x, y });
  }
  return points;
}

function recordFor(frame: SpectrumFrame, state: AppState, serial: string) {
  const record = buildSpectrumRecord(frame, state, serial);
  // Each device of a set is exposed for its own time, not the single-device setting.
  if (frame.params) {
    record.params = {
      integrationTimeMs: frame.params.integrationTime,
      averageCount: frame.params.averageCount,
      smoothingCount: frame.params.smoothCount,
    };
  }
  return record;
}

function stitchedPower(state: AppState, frames: SpectrumFrame[]) {
  const { storedCalibrations, storedCalibration } = state.spectrum;
  const traces: PowerTrace[] = [];
  const warnings: string[] = [];
  frames.forEach((frame, i) => {
    const serial =
      frame.serialNumber ||
      state.acquisition.dualDevices[i]?.serialNumber ||
      currentDeviceSerial(state);
    const calibration =
      storedCalibrations[serial] ??
      (frames.length === 1 ? storedCalibration : null);
    const label = frame.label || state.device.deviceType || serial;
    const { trace, warning } = computePowerTrace({
      sample: recordFor(frame, state, serial),
      calibration,
      dark: null,
      label,
    });
    if (trace) traces.push(trace);
    if (warning) warnings.push(`${label || serial || i + 1}: ${warning}`);
  });
  const joined = stitchPowerTraces(traces);
  return {
    series: { wavelengths: joined.wavelengths, values: joined.values },
    warning:
      joined.warning ?? (warnings.length > 0 ? warnings.join("; ") : null),
  };
}

export function computeDisplay(state: AppState): SpectrumDisplay {
  const { mode, storedDark, storedReference, storedCalibration } =
    state.spectrum;
  const latest = state.acquisition.latestSpectrum ?? EMPTY_FRAME;
  const frames =
    state.acquisition.latestSpectra.length > 0
      ? state.acquisition.latestSpectra
      : state.acquisition.latestSpectrum
        ? [state.acquisition.latestSpectrum]
        : [];
  const sample = buildSpectrumRecord(latest, state);
  const dark = storedDark && sameAxis(sample, storedDark) ? storedDark : null;
  const reference =
    storedReference && sameAxis(sample, storedReference)
      ? storedReference
      : null;
  const processed = processSpectrum({
    mode,
    sample,
    dark,
    reference,
    responseCoefficients: storedCalibration?.responseCoefficients,
    responseWavelengthRange: calibrationRange(storedCalibration),
  });

  let modeSeries: Series = {
    wavelengths: latest.wavelengths,
    values: processed.values,
  };
  let raw: Series = {
    wavelengths: latest.wavelengths,
    values: latest.intensities,
  };
  let warning = processed.warning;
  let stitched = false;
  if (mode === "power" && frames.length > 0) {
    const power = stitchedPower(state, frames);
    modeSeries = power.series;
    raw = { wavelengths: [], values: [] };
    warning = power.warning;
    stitched = true;
  }

  const shown =
    mode === "counts"
      ? smoothForDisplay(modeSeries.values, DISPLAY_SMOOTHING_WINDOW)
      : modeSeries.values;
  const frameCurves =
    frames.length >= 2 && mode !== "power"
      ? frames.map((frame, i) => ({
          label:
            frame.label ||
            frame.deviceType ||
            frame.serialNumber ||
            `${MODE_INFO[mode].label} ${i + 1}`,
          color: FRAME_COLORS[i % FRAME_COLORS.length],
          points: toPoints(frame.wavelengths, frame.intensities),
        }))
      : null;
  return {
    modeSeries,
    raw,
    stitched,
    points: toPoints(modeSeries.wavelengths, shown),
    frameCurves,
    warning,
  };
}

/**
 * `computeDisplay` remembered for the parts of the state it reads, so that
 * the view's render and the live-frame path work each frame out once.
 */
export function rememberedDisplay(): (state: AppState) => SpectrumDisplay {
  let inputs: unknown[] = [];
  let display: SpectrumDisplay | null = null;
  return (state) => {
    const a = state.acquisition;
    const next = [
      a.latestSpectrum,
      a.latestSpectra,
      a.integrationTime,
      a.averageCount,
      a.smoothCount,
      a.dualDevices,
      state.spectrum,
      state.device,
    ];
    if (!display || next.some((value, i) => value !== inputs[i])) {
      display = computeDisplay(state);
      inputs = next;
    }
    return display;
  };
}

/** The points inside the X range. */
export function visiblePoints(
  points: ChartPoint[],
  x: ValueRange,
): ChartPoint[] {
  return points.filter((p) => p.x >= x.min && p.x <= x.max);
}

// ---------------------------------------------------------------------------
// Axes

const finite = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);

export function xAxisRange(
  display: OptionalRange | undefined,
  acquisition: ValueRange,
): ValueRange {
  const min = finite(display?.min) ? display.min : acquisition.min;
  let max = finite(display?.max) ? display.max : acquisition.max;
  if (max <= min) max = acquisition.max > min ? acquisition.max : min + 1;
  return { min, max };
}

export function fixedYRange(
  mode: SpectrumMode,
  ranges: Record<string, ValueRange> | undefined,
): ValueRange {
  const fallback = defaultSettings().spectrum.yRanges[mode];
  const range = ranges?.[mode] ?? fallback;
  const min = finite(range.min) ? range.min : fallback.min;
  const max = finite(range.max) && range.max > min ? range.max : fallback.max;
  return { min, max };
}

/**
 * The automatic Y range of the visible values, or null when the fixed range
 * holds. The top lies a tenth of its magnitude above the largest value, so
 * negative data is never cut off at the top either.
 */
export function autoYRange(
  points: ChartPoint[],
  x: ValueRange,
  running: boolean,
): ValueRange | null {
  let largest = -Infinity;
  let smallest = Infinity;
  for (const p of points) {
    if (p.x < x.min || p.x > x.max || !Number.isFinite(p.y)) continue;
    if (p.y > largest) largest = p.y;
    if (p.y < smallest) smallest = p.y;
  }
  if (largest === -Infinity) return null;
  if (!running && !(largest > 0)) return null;
  const max = largest === 0 ? 1 : largest + 0.1 * Math.abs(largest);
  const min = Math.min(0, 1.1 * smallest) - 0.03 * largest;
  return { min, max };
}

// ---------------------------------------------------------------------------
// Pointer helpers

export const BOX_ZOOM_MIN_PX = 8;

export function boxAction(
  start: { x: number; y: number },
  end: { x: number; y: number },
): "zoom" | "reset" | "none" {
  const dx = end.x - start.x;
  const dy = end.y - start.y;
  if (Math.abs(dx) < BOX_ZOOM_MIN_PX || Math.abs(dy) < BOX_ZOOM_MIN_PX) {
    return "none";
  }
  if (dx > 0 && dy > 0) return "zoom";
  if (dx < 0 && dy < 0) return "reset";
  return "none";
}

export const MENU_WIDTH = 170;
const MENU_ITEM_PX = 33;
const MENU_MARGIN = 8;

/** The context menu's corner at the pointer, kept inside the container. */
export function menuPosition(
  pointer: { x: number; y: number },
  container: { width: number; height: number },
  tracking: boolean,
): { left: number; top: number } {
  const height = (tracking ? 7 : 6) * MENU_ITEM_PX + 2;
  const clamp = (v: number, size: number, limit: number) =>
    Math.max(MENU_MARGIN, Math.min(v, limit - size - MENU_MARGIN));
  return {
    left: clamp(pointer.x, MENU_WIDTH, container.width),
    top: clamp(pointer.y, height, container.height),
  };
}

export function formatModeValue(
  mode: SpectrumMode,
  value: number,
  decimals: number,
): string {
  return mode === "counts"
    ? String(Math.round(value))
    : value.toFixed(decimals);
}

export function copyPointText(mode: SpectrumMode, point: ChartPoint): string {
  const info = MODE_INFO[mode];
  return [
    `模式: ${info.label}`,
    `波长: ${point.x.toFixed(4)} nm`,
    `数值: ${formatModeValue(mode, point.y, 4)} ${info.unit}`,
  ].join("\n");
}

/** The open dialog's preview polyline in a 260 x 150 box. */
export function previewPolyline(
  wavelengths: number[],
  intensities: number[],
): string | null {
  const n = Math.min(wavelengths.length, intensities.length);
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < n; i += 1) {
    const v = intensities[i];
    if (!Number.isFinite(v)) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (n < 2 || min > max) return null;
  const range = max === min ? 1 : max - min;
  const points: string[] = [];
  for (let i = 0; i < n; i += 1) {
    const v = intensities[i];
    if (!Number.isFinite(v)) continue;
    const x = (i / Math.max(1, n - 1)) * 260;
    const y = 150 - ((v - min) / range) * 150;
    points.push(`${x.toFixed(1)},${y.toFixed(1)}`);
  }
  return points.join(" ");
}
