// The arithmetic of the time-series view: its modes, sampling interval, monitor
// points, kept samples and CSV export. Nothing here touches React or a device.

import {
  compactTimestamp,
  fixed3,
  localDateTime,
  nearestValues,
  round3,
} from "../../services/spectrumFiles";
import { MODE_INFO } from "../../processing/spectrumModes";
import type { SpectrumMode } from "../../state/settingsModel";

export interface SeriesMode {
  key: SpectrumMode;
  button: string;
  axisTitle: string;
  defaultRange: { min: number; max: number };
}

export const SERIES_MODES: readonly SeriesMode[] = [
  {
    key: "counts",
    button: "光谱值",
    axisTitle: "强度 (Counts)",
    defaultRange: { min: 0, max: 65535 },
  },
  {
    key: "dark",
    button: "扣暗",
    axisTitle: "扣暗强度 (Counts)",
    defaultRange: { min: 0, max: 65535 },
  },
  {
    key: "abs",
    button: "吸光度",
    axisTitle: "吸光度 (Abs)",
    defaultRange: { min: 0, max: 2 },
  },
  {
    key: "trans",
    button: "透射率",
    axisTitle: "透射率 (%)",
    defaultRange: { min: 0, max: 100 },
  },
  {
    key: "ref",
    button: "反射率",
    axisTitle: "反射率 (%)",
    defaultRange: { min: 0, max: 100 },
  },
  {
    key: "power",
    button: "光功率",
    axisTitle: "光功率 (μW/nm)",
    defaultRange: { min: 0, max: 50000 },
  },
];

export function seriesMode(key: SpectrumMode): SeriesMode {
  return SERIES_MODES.find((m) => m.key === key) ?? SERIES_MODES[0];
}

export const POINT_COLORS = [
  "#2563eb",
  "#dc2626",
  "#059669",
  "#d97706",
  "#7c3aed",
  "#0891b2",
  "#db2777",
  "#65a30d",
  "#c2410c",
  "#4f46e5",
];

export const WINDOW_MS = 60000;
/** A step later than the effective interval by more than this is an overrun. */
export const OVERRUN_SLACK_MS = 5;

// ---------------------------------------------------------------------------
// Interval

export type IntervalUnit = "ms" | "s" | "min";
export const UNIT_FACTOR: Record<IntervalUnit, number> = {
  ms: 1,
  s: 1000,
  min: 60000,
};
const MIN_INTERVAL_MS = 1;
const MAX_INTERVAL_MS = 3600000;

/** The device cannot deliver faster than one exposure series plus overhead. */
export function minimumIntervalMs(
  integrationTimeMs: number,
  averageCount: number,
): number {
  return integrationTimeMs * averageCount + 10;
}

export function effectiveIntervalMs(
  setIntervalMs: number,
  integrationTimeMs: number,
  averageCount: number,
): number {
  return Math.max(
    setIntervalMs,
    minimumIntervalMs(integrationTimeMs, averageCount),
  );
}

export function clampIntervalMs(ms: number): number {
  return Math.min(MAX_INTERVAL_MS, Math.max(MIN_INTERVAL_MS, Math.round(ms)));
}

/** The interval in a unit, with at most three decimals. */
export function formatInterval(ms: number, unit: IntervalUnit): string {
  return String(Math.round((ms / UNIT_FACTOR[unit]) * 1000) / 1000);
}

function numberFromText(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export interface IntervalInput {
  intervalMs: number;
  text: string;
}

/** What Enter or leaving the field makes of the typed text. */
export function commitIntervalText(
  text: string,
  unit: IntervalUnit,
  currentMs: number,
): IntervalInput {
  const value = numberFromText(text);
  const intervalMs =
    value === null ? currentMs : clampIntervalMs(value * UNIT_FACTOR[unit]);
  return { intervalMs, text: formatInterval(intervalMs, unit) };
}

/** The typed value, read in the old unit, shown in the new one. */
export function changeIntervalUnit(
  text: string,
  from: IntervalUnit,
  to: IntervalUnit,
  currentMs: number,
): IntervalInput {
  const value = numberFromText(text);
  const intervalMs =
    value === null ? currentMs : clampIntervalMs(value * UNIT_FACTOR[from]);
  return { intervalMs, text: formatInterval(intervalMs, to) };
}

// ---------------------------------------------------------------------------
// Monitor points

export interface MonitorPoint {
  id: string;
  wavelength: number;
  visible: boolean;
  color: string;
}

export type AddPointResult =
  | { kind: "ignored" }
  | { kind: "refused"; message: string }
  | { kind: "added"; point: MonitorPoint };

const SAME_POINT_NM = 0.0005;

export function addMonitorPoint(
  points: readonly MonitorPoint[],
  text: string,
  range: { min: number; max: number },
  nowMs: number,
): AddPointResult {
  const value = numberFromText(text);
  if (value === null) return { kind: "ignored" };
  if (value < range.min || value > range.max) {
    return {
      kind: "refused",
      message: `监测点需在 ${range.min} ~ ${range.max} nm 范围内`,
    };
  }
  const wavelength = round3(value);
  if (
    points.some((p) => Math.abs(p.wavelength - wavelength) <= SAME_POINT_NM)
  ) {
    return {
      kind: "refused",
      message: `监测点 ${wavelength.toFixed(3)} nm 已存在`,
    };
  }
  return {
    kind: "added",
    point: {
      id: `point-${nowMs}-${points.length}`,
      wavelength,
      visible: true,
      color: POINT_COLORS[points.length % POINT_COLORS.length],
    },
  };
}

// ---------------------------------------------------------------------------
// Samples

export interface Sample {
  t: number;
  values: Record<string, number | null>;
}

export function sampleAt(
  points: readonly MonitorPoint[],
  wavelengths: readonly number[],
  values: readonly number[],
  t: number,
): Sample {
  const found = nearestValues(
    wavelengths as number[],
    values as number[],
    points.map((p) => p.wavelength),
  );
  const sample: Sample = { t, values: {} };
  points.forEach((point, i) => {
    sample.values[point.id] = Number.isFinite(found[i]) ? found[i] : null;
  });
  return sample;
}

/** The new sample appended, and only the last minute kept. */
export function appendSample(
  samples: readonly Sample[],
  sample: Sample,
): Sample[] {
  const kept = samples.filter((s) => sample.t - s.t <= WINDOW_MS);
  kept.push(sample);
  return kept;
}

// ---------------------------------------------------------------------------
// Mode checks

export interface StoredReferences {
  hasDark: boolean;
  hasReference: boolean;
  hasCalibration: boolean;
}

/** Why a mode cannot be shown yet, or null when it can. */
export function modeRefusal(
  mode: SpectrumMode,
  stored: StoredReferences,
): string | null {
  if (mode !== "counts" && !stored.hasDark) {
    return "未发现暗背景数据，请先在光谱模块采集暗背景";
  }
  if (mode !== "counts" && mode !== "dark" && !stored.hasReference) {
    return "未发现白参考数据，请先在光谱模块采集白参考";
  }
  if (mode === "power" && !stored.hasCalibration) {
    return "未发现辐射校准系数，请先完成辐射定标";
  }
  return null;
}

// ---------------------------------------------------------------------------
// Export

/** Local HH:MM:SS. */
export function clockTime(t: number): string {
  return localDateTime(new Date(t)).slice(11);
}

/** The prefix as one safe piece of a file name; empty when nothing is left. */
export function sanitizePrefix(text: string): string {
  return text
    .trim()
    .replace(/[<>:"/\\|?*\u0000-\u001f]+/g, "_")
    .replace(/\s+/g, "_");
}

export function seriesFileName(
  prefix: string,
  date: Date,
  mode: SpectrumMode,
): string {
  // Two-digit year: YYMMDD_HHMMSS.
  const stamp = compactTimestamp(date).slice(2);
  return `${prefix}_${stamp}_${MODE_INFO[mode].abbreviation}.csv`;
}

export function seriesCsv(
  points: readonly MonitorPoint[],
  samples: readonly Sample[],
): string {
  const header = [
    "time_stamp",
    ...points.map((p) => `${p.wavelength.toFixed(3)}_nm`),
  ];
  const rows = samples.map((s) => [
    clockTime(s.t),
    ...points.map((p) => {
      const value = s.values[p.id];
      return typeof value === "number" ? fixed3(round3(value)) : "";
    }),
  ]);
  return [header, ...rows].map((cells) => cells.join(",")).join("\r\n");
}
