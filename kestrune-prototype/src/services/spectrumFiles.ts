// The project's spectrum files: the mode file (JSON of one spectrum, its
// extension naming the mode), the spectrum CSV beside it and the auto-save
// CSV; their names, their builders and the readers that take them back.
// Everything here is pure; writing goes through the file services.

import { modeInfo, type SpectrumMode } from "../processing/spectrumModes";
import type { FwhmResult, PeakPoint } from "../processing/peaks";
import type { SpectrumSettings } from "../state/settingsModel";
import { finiteExtent } from "../utils/axisRange";
import { baseName, joinPath, parentPath } from "../utils/paths";
import { sanitizeSerial } from "./serial";

export interface Series {
  wavelengths: number[];
  intensities: number[];
}

export interface Range {
  min: number;
  max: number;
}

// ---------------------------------------------------------------------------
// Number and time forms

/** Halves towards positive infinity, as the files have always been written. */
export function round3(value: number): number {
  return Number.isFinite(value) ? Math.round(value * 1000) / 1000 : value;
}

/** Exactly three decimals of the stored value; empty when not finite. */
export function fixed3(value: number): string {
  return Number.isFinite(value) ? value.toFixed(3) : "";
}

/** The shortest text that reads back as the same number; NaN and infinities by name. */
export function shortest(value: number): string {
  return String(value);
}

const two = (n: number) => String(n).padStart(2, "0");

/** YYYYMMDD_HHMMSS in local time. */
export function compactTimestamp(date: Date): string {
  return (
    `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}_` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`
  );
}

/** YYYY-MM-DD HH:MM:SS in local time. */
export function localDateTime(date: Date): string {
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

/** YYMMDD-HHMMSS-mmm in local time. */
export function autoSaveStamp(date: Date): string {
  return (
    `${two(date.getFullYear() % 100)}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}-` +
    String(date.getMilliseconds()).padStart(3, "0")
  );
}

// ---------------------------------------------------------------------------
// Names

/** A text fit to be one file name: never empty, never a path. */
export function sanitizeFileStem(text: unknown): string {
  return sanitizeSerial(typeof text === "string" ? text : "") || "project";
}

const MODE_FILE_ENDING = /\.(raw|sraw|draw|trs|rfc|abs|pwr|csv)$/i;

/** The CSV stem of a mode file's name: extension off, "_<abbreviation>" on, once. */
export function withModeSuffix(name: string, extension: string): string {
  const stem = name.replace(MODE_FILE_ENDING, "");
  const suffix = "_" + extension.replace(/^\./, "");
  return stem.toLowerCase().endsWith(suffix.toLowerCase())
    ? stem
    : stem + suffix;
}

/**
 * The spectrum CSV that goes with a mode file: in a "csv" folder beside the
 * mode file's folder. A mode file in a root folder keeps its CSV below that
 * root, never at a path relative to wherever the program happens to run.
 */
export function spectrumCsvPath(
  modeFilePath: string,
  name: string,
  extension: string,
): string {
  const folder = parentPath(modeFilePath);
  const parent = parentPath(folder) || folder;
  return joinPath(parent, "csv", withModeSuffix(name, extension) + ".csv");
}

/** The project's stem: its name, else its folder's name, else "project". */
export function projectStem(projectName: string, projectPath: string): string {
  return sanitizeFileStem(projectFallbackName(projectName, projectPath));
}

export function projectFallbackName(
  projectName: string,
  projectPath: string,
): string {
  return projectName.trim() || baseName(projectPath) || "project";
}

export function reducedModeFileName(
  projectName: string,
  projectPath: string,
  mode: SpectrumMode,
  date: Date,
): string {
  const stem = projectStem(projectName, projectPath);
  return `${stem}_${compactTimestamp(date)}${modeInfo(mode).extension}`;
}

export function autoSaveFileName(
  prefix: string,
  mode: SpectrumMode,
  date: Date,
): string {
  const head = prefix.trim() ? sanitizeFileStem(prefix) + "-" : "";
  return `${head}${autoSaveStamp(date)}-${modeInfo(mode).abbreviation}.csv`;
}

/** `name` with "_2", "_3", ... before its extension until `taken` says no. */
export async function uniqueName(
  name: string,
  taken: (candidate: string) => Promise<boolean> | boolean,
): Promise<string> {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : "";
  let candidate = name;
  for (let n = 2; await taken(candidate); n += 1) {
    candidate = `${stem}_${n}${ext}`;
  }
  return candidate;
}

// ---------------------------------------------------------------------------
// Save range

function finiteBounds(values: number[]): Range {
  return finiteExtent(values) ?? { min: 0, max: 0 };
}

export function resolveSaveRange(
  spectrum: Pick<SpectrumSettings, "xRange" | "saveRange" | "saveRangeMode">,
  wavelengths: number[],
): Range {
  const configured =
    spectrum.saveRangeMode === "auto" ? spectrum.xRange : spectrum.saveRange;
  const bounds = finiteBounds(wavelengths);
  const bound = (value: unknown, fallback: number) =>
    typeof value === "number" && Number.isFinite(value) ? value : fallback;
  let min = bound(configured?.min, bounds.min);
  let max = bound(configured?.max, bounds.max);
  if (min > max) [min, max] = [max, min];
  return { min, max };
}

/** The pairs inside the range, bounds included, wavelengths rounded to three decimals. */
export function cutToRange(
  wavelengths: number[],
  values: number[],
  range: Range,
): Series {
  const out: Series = { wavelengths: [], intensities: [] };
  wavelengths.forEach((w, i) => {
    if (!Number.isFinite(w) || w < range.min || w > range.max) return;
    out.wavelengths.push(round3(w));
    out.intensities.push(i < values.length ? values[i] : Number.NaN);
  });
  return out;
}

// ---------------------------------------------------------------------------
// Mode file

export interface AcquisitionSettings {
  integrationTime: number;
  averageCount: number;
  smoothCount: number;
}

export interface CalibrationSummary {
  darkSerial: string;
  referenceSerial: string;
  hasResponseCalibration: boolean;
}

export interface SpectrumAnalysis {
  peakMarkers: PeakPoint[];
  fwhm: FwhmResult | null;
  baseline: number | null;
}

export interface DocumentInput {
  form: "full" | "reduced";
  mode: SpectrumMode;
  savedAt: Date;
  /** The mode values on their wavelengths (already cut to the save range for the full form). */
  series: Series;
  warning: string | null;
  /** The acquired counts (cut like the series; empty for a stitched power curve). */
  raw: Series;
  pixelCount: number;
  params: AcquisitionSettings;
  projectName: string;
  projectPath: string;
  source: string;
  vendor: string | null;
  deviceModel: string;
  deviceSerial: string;
  calibration: CalibrationSummary;
  saveRange?: Range;
  analysis?: SpectrumAnalysis;
}

export function buildSpectrumDocument(input: DocumentInput) {
  const full = input.form === "full";
  const info = modeInfo(input.mode);
  const savedAt = input.savedAt.toISOString();
  const wavelengths = input.series.wavelengths.map(round3);
  const intensities = input.series.intensities.slice();
  const warning = input.warning ?? "";
  return {
    formatVersion: 1,
    dataId: `${input.mode}-${input.savedAt.getTime()}`,
    wavelengths,
    intensities,
    mode: input.mode,
    timestamp: savedAt,
    params: {
      integrationTime: input.params.integrationTime,
      averageCount: input.params.averageCount,
      smoothCount: input.params.smoothCount,
    },
    metadata: {
      formatVersion: 1,
      projectName: input.projectName,
      projectPath: input.projectPath,
      source: input.source,
      savedAt,
      mode: input.mode,
      modeLabel: info.label,
      ...(full ? { unit: info.unit } : {}),
      vendor: input.vendor,
      deviceModel: input.deviceModel,
      deviceSerial: input.deviceSerial,
      pixelCount: input.pixelCount,
      ...(full
        ? {
            savedPointCount: wavelengths.length,
            saveRange: {
              min: input.saveRange?.min ?? 0,
              max: input.saveRange?.max ?? 0,
            },
          }
        : {}),
    },
    raw: {
      wavelengths: input.raw.wavelengths.map(round3),
      intensities: input.raw.intensities.slice(),
    },
    processed: {
      wavelengths: wavelengths.slice(),
      intensities: intensities.slice(),
      ...(full ? { unit: info.unit } : {}),
      warning,
    },
    calibration: { ...input.calibration },
    ...(full
      ? {
          analysis: input.analysis ?? {
            peakMarkers: [],
            fwhm: null,
            baseline: null,
          },
        }
      : {}),
    warnings: warning ? [warning] : [],
  };
}

export type SpectrumDocument = ReturnType<typeof buildSpectrumDocument>;

// ---------------------------------------------------------------------------
// Spectrum CSV

const CRLF = "\r\n";

export function csvCell(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export interface SpectrumCsvInput {
  mode: SpectrumMode;
  savedAt: Date;
  /** Wavelengths already rounded to three decimals. */
  wavelengths: number[];
  raw: number[];
  values: number[];
  params: AcquisitionSettings;
  projectName: string;
  deviceModel: string;
  deviceSerial: string;
  saveRange: Range;
  warning: string | null;
}

export function buildSpectrumCsv(input: SpectrumCsvInput): string {
  const info = modeInfo(input.mode);
  const power = input.mode === "power";
  const rows: string[][] = [
    ["Kestrune spectrum csv"],
    ["savedAt", input.savedAt.toISOString()],
    ["mode", input.mode],
    ["modeLabel", info.label],
    ["unit", info.unit],
    ["projectName", input.projectName],
    ["deviceModel", input.deviceModel],
    ["deviceSerial", input.deviceSerial],
    ["saveRangeMinNm", fixed3(input.saveRange.min)],
    ["saveRangeMaxNm", fixed3(input.saveRange.max)],
    ["integrationTimeMs", shortest(input.params.integrationTime)],
    ["averageCount", shortest(input.params.averageCount)],
    ["smoothCount", shortest(input.params.smoothCount)],
    ["warning", input.warning ?? ""],
    [],
    power
      ? ["wavelength_nm", `${input.mode}_value`]
      : ["wavelength_nm", "raw_counts", `${input.mode}_value`, "unit"],
  ];
  input.wavelengths.forEach((w, i) => {
    const value = i < input.values.length ? input.values[i] : Number.NaN;
    if (power) {
      rows.push([fixed3(w), fixed3(value)]);
      return;
    }
    const raw = i < input.raw.length ? shortest(input.raw[i]) : "";
    rows.push([fixed3(w), raw, shortest(value), info.unit]);
  });
  return rows.map((row) => row.map(csvCell).join(",")).join(CRLF);
}

// ---------------------------------------------------------------------------
// Auto-save CSV

export interface AutoSaveFrameOptions {
  prefix?: string;
  sessionStart?: string;
  intervalMs?: number;
  index?: number;
  total?: number;
  wlRangeMin?: number;
  wlRangeMax?: number;
  wlInterval?: number;
  wlRound?: boolean;
}

/**
 * More rows than any spectrometer has pixels many times over: an interval of
 * a tiny fraction of a nanometre would otherwise build a file the size of the
 * memory before anything is written.
 */
export const MAX_AUTOSAVE_ROWS = 100000;
export const TOO_MANY_ROWS_MESSAGE = `波长间隔过小：输出行数超过 ${MAX_AUTOSAVE_ROWS} 行`;
export const REVERSED_RANGE_MESSAGE = "波长范围无效：起始波长大于结束波长";
export const NO_ROWS_MESSAGE = "波长范围内没有光谱数据点";

const given = (v: number | undefined): v is number =>
  typeof v === "number" && Number.isFinite(v);

/**
 * Why a wavelength range and interval cannot give a file with data rows, or
 * "" when they can. A file of header lines alone would read as a measurement
 * that holds nothing.
 */
export function autoSaveRangeProblem(
  start: number,
  end: number,
  interval: number | undefined,
): string {
  if (start > end) return REVERSED_RANGE_MESSAGE;
  if (
    given(interval) &&
    interval > 0 &&
    (end - start) / interval + 1 > MAX_AUTOSAVE_ROWS
  )
    return TOO_MANY_ROWS_MESSAGE;
  return "";
}

function autoSaveBounds(
  wavelengths: number[],
  options: AutoSaveFrameOptions,
): { start: number; end: number } {
  const bounds = wavelengths.length > 0 ? finiteBounds(wavelengths) : null;
  return {
    start: given(options.wlRangeMin) ? options.wlRangeMin : (bounds?.min ?? 0),
    end: given(options.wlRangeMax) ? options.wlRangeMax : (bounds?.max ?? 0),
  };
}

/** The row wavelengths of an auto-save; null when the range cannot be laid out. */
export function autoSaveRowWavelengths(
  wavelengths: number[],
  options: AutoSaveFrameOptions,
): { start: number; end: number; rows: number[] } | null {
  const { start, end } = autoSaveBounds(wavelengths, options);
  const d = options.wlInterval;
  if (autoSaveRangeProblem(start, end, d)) return null;
  const rows: number[] = [];
  if (given(d) && d > 0) {
    const round = options.wlRound
      ? (w: number) => Math.round(w)
      : (w: number) => round3(w);
    for (let w = start; w <= end + d / 2; w += d) rows.push(round(w));
  } else {
    for (const w of wavelengths) {
      const r = round3(w);
      if (r >= start && r <= end) rows.push(r);
    }
  }
  return { start, end, rows };
}

/** The pixel nearest to each wavelength (the first on a tie); never interpolated. */
export function nearestValues(
  wavelengths: number[],
  values: number[],
  targets: number[],
): number[] {
  return targets.map((t) => {
    let best = -1;
    let bestDistance = Infinity;
    for (let i = 0; i < wavelengths.length; i += 1) {
      const d = Math.abs(wavelengths[i] - t);
      if (d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    }
    return best >= 0 && best < values.length ? values[best] : Number.NaN;
  });
}

export interface AutoSaveCsvInput {
  mode: SpectrumMode;
  savedAt: Date;
  wavelengths: number[];
  values: number[];
  serial: string;
  params: AcquisitionSettings;
  options: AutoSaveFrameOptions;
}

export function buildAutoSaveCsv(input: AutoSaveCsvInput): {
  name: string;
  text: string;
} {
  const { options } = input;
  const info = modeInfo(input.mode);
  const layout = autoSaveRowWavelengths(input.wavelengths, options);
  if (!layout) {
    const { start, end } = autoSaveBounds(input.wavelengths, options);
    throw new Error(autoSaveRangeProblem(start, end, options.wlInterval));
  }
  if (layout.rows.length === 0) throw new Error(NO_ROWS_MESSAGE);
  const rows: string[][] = [
    ["Kestrune auto-save csv"],
    ["serial", input.serial],
    ["mode", input.mode],
    ["modeLabel", info.label],
    ["unit", info.unit],
    ["integrationTimeMs", shortest(input.params.integrationTime)],
    ["averageCount", shortest(input.params.averageCount)],
    ["smoothCount", shortest(input.params.smoothCount)],
    [
      "wavelengthRangeNm",
      `${shortest(round3(layout.start))}~${shortest(round3(layout.end))}`,
    ],
  ];
  if (given(options.wlInterval) && options.wlInterval > 0) {
    rows.push(["wavelengthIntervalNm", shortest(options.wlInterval)]);
  }
  if (options.wlRound) rows.push(["wavelengthRounded", "yes"]);
  const now = localDateTime(input.savedAt);
  const index = options.index ?? 0;
  rows.push(
    ["startTime", options.sessionStart || now],
    ["endTime", now],
    [
      "intervalMs",
      given(options.intervalMs) ? shortest(options.intervalMs) : "",
    ],
    [
      "measurement",
      options.total && options.total > 0
        ? `${index}/${options.total}`
        : `${index}`,
    ],
    [],
    ["wavelength_nm", `${input.mode}_value`],
  );
  const values = nearestValues(input.wavelengths, input.values, layout.rows);
  layout.rows.forEach((w, i) => rows.push([shortest(w), fixed3(values[i])]));
  return {
    name: autoSaveFileName(options.prefix ?? "", input.mode, input.savedAt),
    text: rows.map((row) => row.join(",")).join(CRLF),
  };
}

// ---------------------------------------------------------------------------
// Reading back

/**
 * A file's value as a number. JSON has no NaN, so a value that could not be
 * formed was written as null, and a CSV writes it as an empty cell: both read
 * as missing, never as a measured zero.
 */
export function fileNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (value === true) return 1;
  if (value === false) return 0;
  if (typeof value === "string") return decimalNumber(value);
  return Number.NaN;
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * A text's decimal number, blanks around it allowed; NaN for anything else.
 * Number() alone would also read "0x1A" as 26 and "0b11" as 3.
 */
export function decimalNumber(text: string): number {
  const trimmed = text.trim();
  return DECIMAL.test(trimmed) ? Number(trimmed) : Number.NaN;
}

type Loose = Record<string, unknown>;

function member(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Loose)[key]
    : undefined;
}

/**
 * The data browser's series: the first of `processed`, `raw` and the document
 * itself with at least one point. A pair with a missing value on either side
 * is dropped whole, so every value stays at its own wavelength.
 */
export function readBrowserSeries(document: unknown): Series | null {
  for (const candidate of [
    member(document, "processed"),
    member(document, "raw"),
    document,
  ]) {
    const w = member(candidate, "wavelengths");
    const v = member(candidate, "intensities");
    if (!Array.isArray(w) || !Array.isArray(v)) continue;
    const series: Series = { wavelengths: [], intensities: [] };
    const n = Math.min(w.length, v.length);
    for (let i = 0; i < n; i += 1) {
      const x = fileNumber(w[i]);
      const y = fileNumber(v[i]);
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
      series.wavelengths.push(x);
      series.intensities.push(y);
    }
    if (series.wavelengths.length > 0) return series;
  }
  return null;
}

/** The rows of an auto-save CSV; a row without both numbers is left out. */
export function parseAutoSaveCsv(text: string): Series | null {
  const series: Series = { wavelengths: [], intensities: [] };
  let inTable = false;
  // A bare CR ends a line too: a file saved by an old editor is otherwise
  // one line, and reads as holding nothing.
  for (const rawLine of text.split(/\r\n|\r|\n/)) {
    const line = rawLine.trim();
    if (line === "" || line.startsWith("#")) continue;
    if (!inTable) {
      inTable = line.startsWith("wavelength_nm,");
      continue;
    }
    const cells = line.split(",");
    const x = fileNumber(cells[0]);
    const y = fileNumber(cells[1]);
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    series.wavelengths.push(x);
    series.intensities.push(y);
  }
  return series.wavelengths.length > 0 ? series : null;
}

function present(...values: unknown[]): unknown {
  return values.find((v) => v !== undefined && v !== null);
}

/** A saved file as an overlay curve, point for point; missing values stay NaN. */
export function readOverlaySeries(document: unknown): Series | null {
  const processed = member(document, "processed");
  const raw = member(document, "raw");
  const w = present(
    member(processed, "wavelengths"),
    member(raw, "wavelengths"),
    member(document, "wavelengths"),
  );
  const v = present(
    member(processed, "intensities"),
    member(document, "intensities"),
    member(raw, "intensities"),
  );
  if (!Array.isArray(w) || !Array.isArray(v)) return null;
  return { wavelengths: w.map(fileNumber), intensities: v.map(fileNumber) };
}

/** Where a project's files of one kind go. */
export function projectFolder(projectPath: string, folder: string): string {
  return projectPath === "" ? "" : joinPath(projectPath, folder);
}
