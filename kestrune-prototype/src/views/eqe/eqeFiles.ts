// What the EQE view keeps: its records, the results CSV and the power CSV,
// their names and their folder. Pure; the view writes them.

import type { EqePointResult } from "../../processing/eqeMath";
import { csvCell, localDateTime } from "../../services/spectrumFiles";
import type { SettingsRecord } from "../../state/settingsModel";
import { joinPath, stripTrailingSeparators } from "../../utils/paths";

export interface EqeRecord {
  index: number;
  /** Local "YYYY-MM-DD HH:MM:SS". */
  time: string;
  voltageV: number;
  currentMa: number;
  currentDensityMaCm2: number;
  totalPowerUw: number;
  peakIntensityCounts: number | null;
  peakWavelengthNm: number | null;
  luminanceCdM2: number;
  eqePercent: number;
  currentEfficiencyCdA: number;
  x: number | null;
  y: number | null;
  /** Why the reading cannot be right, when it cannot; the table marks the row. */
  suspect: string | null;
}

export interface PointSpectrum {
  label: string;
  wavelengths: number[];
  powersUwPerNm: number[];
}

export function makeRecord(
  index: number,
  at: Date,
  r: EqePointResult,
  suspect: string | null = null,
): EqeRecord {
  return {
    index,
    time: localDateTime(at),
    voltageV: r.voltageV,
    currentMa: r.currentMa,
    currentDensityMaCm2: r.currentDensityMaCm2,
    totalPowerUw: r.totalPowerUw,
    peakIntensityCounts: r.peakIntensityCounts,
    peakWavelengthNm: r.peakWavelengthNm,
    luminanceCdM2: r.luminanceCdM2,
    eqePercent: r.eqePercent,
    currentEfficiencyCdA: r.currentEfficiencyCdA,
    x: r.chromaticity.x,
    y: r.chromaticity.y,
    suspect,
  };
}

export const pointLabel = (level: number) => `${level.toFixed(3)} V`;

const CRLF = "\r\n";

const present = (v: number | null | undefined): v is number =>
  typeof v === "number" && Number.isFinite(v);
const cell = (v: number | null | undefined, decimals: number) =>
  present(v) ? v.toFixed(decimals) : "";
const shown = (v: number | null | undefined, decimals: number) =>
  present(v) ? v.toFixed(decimals) : "--";

/** One column of the results: its header, its CSV cell and its table cell. */
export interface ResultColumn {
  header: string;
  csv: (r: EqeRecord) => string;
  shown: (r: EqeRecord) => string;
}

// The file keeps more decimals than the table: the file is for further work.
const numberColumn = (
  header: string,
  pick: (r: EqeRecord) => number | null,
  csvDecimals: number,
  shownDecimals: number,
): ResultColumn => ({
  header,
  csv: (r) => cell(pick(r), csvDecimals),
  shown: (r) => shown(pick(r), shownDecimals),
});

const chromaticity = (r: EqeRecord, decimals: number, none: string) =>
  r.x === null || r.y === null
    ? none
    : `${r.x.toFixed(decimals)}, ${r.y.toFixed(decimals)}`;

export const RESULT_COLUMNS: ResultColumn[] = [
  {
    header: "序号",
    csv: (r) => String(r.index),
    shown: (r) => String(r.index),
  },
  { header: "时间", csv: (r) => r.time, shown: (r) => r.time },
  numberColumn("读取电压(V)", (r) => r.voltageV, 9, 6),
  numberColumn("读取电流(mA)", (r) => r.currentMa, 9, 9),
  numberColumn("电流密度(mA/cm²)", (r) => r.currentDensityMaCm2, 9, 6),
  numberColumn("总功率(uW)", (r) => r.totalPowerUw, 6, 4),
  numberColumn("峰强(counts)", (r) => r.peakIntensityCounts, 0, 0),
  numberColumn("峰值波长(nm)", (r) => r.peakWavelengthNm, 3, 2),
  numberColumn("亮度L(cd/m²)", (r) => r.luminanceCdM2, 6, 5),
  numberColumn("EQE(%)", (r) => r.eqePercent, 6, 5),
  numberColumn("电流效率CE(cd/A)", (r) => r.currentEfficiencyCdA, 6, 5),
  {
    header: "色品坐标(x,y)",
    csv: (r) => chromaticity(r, 5, ""),
    shown: (r) => chromaticity(r, 3, "--"),
  },
];

function csv(rows: string[][]): string {
  return rows.map((row) => row.map(csvCell).join(",") + CRLF).join("");
}

export function writeEqeCsv(records: EqeRecord[]): string {
  return csv([
    RESULT_COLUMNS.map((c) => c.header),
    ...records.map((r) => RESULT_COLUMNS.map((c) => c.csv(r))),
  ]);
}

export function writeEqePowerCsv(spectra: PointSpectrum[]): string {
  if (spectra.length === 0) return "wavelength_nm" + CRLF;
  const header = ["wavelength_nm", ...spectra.map((s) => s.label)];
  const rows = spectra[0].wavelengths.map((nm, i) => [
    cell(nm, 3),
    ...spectra.map((s) => cell(s.powersUwPerNm[i], 9)),
  ]);
  return csv([header, ...rows]);
}

// ---------------------------------------------------------------------------
// Names and places

/** Trimmed, with reserved characters and white space runs made one "_" each. */
export function sanitizeNamePart(text: string): string {
  const safe = text
    .trim()
    .replace(/[\\/:*?"<>|]+/g, "_")
    .replace(/\s+/g, "_");
  // A name made only of dots would lead out of the folder.
  return safe === "" || /^\.+$/.test(safe) ? "eqe" : safe;
}

const two = (n: number) => String(n).padStart(2, "0");

export function exportName(
  prefixEnabled: boolean,
  prefix: string,
  probePosition: string,
  at: Date,
): string {
  const stamp =
    `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-` +
    `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  const head =
    prefixEnabled && prefix.trim() !== "" ? `${sanitizeNamePart(prefix)}-` : "";
  return `${head}${sanitizeNamePart(probePosition)}-${stamp}`;
}

export const EQE_FALLBACK_FOLDER = "Kestrune_EQE";

/**
 * The folder the exports go to: the project, else the data or auto-save
 * folder, else a folder beside the program. Without any of them there is no
 * folder, rather than one relative to wherever the program was started.
 */
export function eqeDataRoot(
  settings: SettingsRecord,
  programDir: string | null,
): string | null {
  const candidates = [
    settings.global.projectPath,
    settings.spectrum.dataPath,
    settings.global.autoSavePath,
  ];
  let base = candidates.find((p) => typeof p === "string" && p.trim() !== "");
  if (base === undefined) {
    if (!programDir || programDir.trim() === "") return null;
    base = joinPath(programDir, EQE_FALLBACK_FOLDER);
  }
  const trimmed = stripTrailingSeparators(base);
  return joinPath(trimmed === "" ? base : trimmed, "data");
}

export const NO_DATA_FOLDER_MESSAGE =
  "没有数据文件夹：请先打开项目或设置数据路径，再保存。";
