// The four side tables of the calibration view, its status chips and the
// text of the dialog after a save.

import type {
  LampPoint,
  WavelengthRange,
} from "../../services/spectrumRecordTypes";
import {
  channelCoefficients,
  coefficientSource,
  COEFFICIENT_SCALE,
  multiMode,
  type DrawInputs,
  type Series,
} from "./calibrationDisplay";
import { skippedLinesMessage } from "./calibrationWorkflow";

export const TABLE_STEP_NM = 5;

export interface TablePoint {
  wavelength: number;
  value: number;
}

export type BadgeTone = "ready" | "computed" | "idle";

export interface SideTable {
  title: string;
  badge: { text: string; tone: BadgeTone };
  valueHead: string;
  rows: [string, string][];
  emptyText: string;
  heightPx: number;
}

const finite = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);

function sortedFinite(points: TablePoint[]): TablePoint[] {
  return points
    .filter((p) => finite(p.wavelength) && finite(p.value))
    .sort((a, b) => a.wavelength - b.wavelength);
}

export function pointsOf(
  wavelengths: number[],
  values: number[],
): TablePoint[] {
  return values.map((value, i) => ({ wavelength: wavelengths[i], value }));
}

/**
 * Values on a 5-nm grid over the range: linear between the two neighbours,
 * the nearer neighbour outside them. Counts are shown whole; coefficients and
 * powers keep their digits, since rounding 1e-5-sized values leaves nothing.
 */
export function fiveNmTable(
  points: TablePoint[],
  range: WavelengthRange | null,
  round: boolean,
): TablePoint[] {
  const pts = sortedFinite(points);
  if (pts.length === 0 || !range) return [];
  const rows: TablePoint[] = [];
  let j = 0;
  for (let w = range.min; w <= range.max; w += TABLE_STEP_NM) {
    while (j + 1 < pts.length - 1 && pts[j + 1].wavelength < w) j += 1;
    const a = pts[j];
    const b = pts[j + 1] ?? a;
    let value: number;
    if (
      a.wavelength !== b.wavelength &&
      w >= a.wavelength &&
      w <= b.wavelength
    ) {
      const g = (w - a.wavelength) / (b.wavelength - a.wavelength);
      value = a.value + g * (b.value - a.value);
    } else {
      value =
        Math.abs(w - a.wavelength) <= Math.abs(w - b.wavelength)
          ? a.value
          : b.value;
    }
    rows.push({ wavelength: w, value: round ? Math.round(value) : value });
  }
  return rows;
}

export function tableRange(
  lampRows: LampPoint[],
  deviceWavelengths: number[],
): WavelengthRange | null {
  if (lampRows.length === 0) return null;
  let min = Infinity;
  let max = -Infinity;
  for (const row of lampRows) {
    if (row.wavelength < min) min = row.wavelength;
    if (row.wavelength > max) max = row.wavelength;
  }
  let deviceMax = -Infinity;
  for (const w of deviceWavelengths)
    if (finite(w) && w > deviceMax) deviceMax = w;
  return { min, max: Math.min(max, deviceMax) };
}

function rangeOfPoints(points: TablePoint[]): WavelengthRange | null {
  return points.length > 0
    ? { min: points[0].wavelength, max: points[points.length - 1].wavelength }
    : null;
}

/**
 * One coefficient table over several devices: at each 5-nm step the device
 * whose range begins last among those covering the step gives the value.
 */
export function stitchedCoefficientRows(
  inputs: DrawInputs,
  table: WavelengthRange | null,
): TablePoint[] {
  const parts: { range: WavelengthRange; points: TablePoint[] }[] = [];
  for (const channel of inputs.channels) {
    const own = channelCoefficients(inputs, channel);
    if (!own) continue;
    const all = sortedFinite(
      pointsOf(
        own.wavelengths,
        own.coefficients.map((k) => k * COEFFICIENT_SCALE),
      ),
    );
    const range = own.validRange ?? own.lampRange ?? rangeOfPoints(all);
    if (!range) continue;
    const points = all.filter(
      (p) => p.wavelength >= range.min && p.wavelength <= range.max,
    );
    if (points.length > 0) parts.push({ range, points });
  }
  parts.sort((a, b) => a.range.min - b.range.min);
  if (parts.length === 0) return [];
  let lo = table?.min ?? Infinity;
  let hi = table?.max ?? -Infinity;
  for (const { range } of parts) {
    lo = Math.min(lo, range.min);
    hi = Math.max(hi, range.max);
  }
  const rows: TablePoint[] = [];
  for (let w = lo; w <= hi; w += TABLE_STEP_NM) {
    let chosen: (typeof parts)[number] | null = null;
    for (const part of parts) {
      if (w < part.range.min || w > part.range.max) continue;
      if (!chosen || part.range.min > chosen.range.min) chosen = part;
    }
    if (!chosen) continue;
    let nearest = chosen.points[0];
    for (const p of chosen.points) {
      if (Math.abs(p.wavelength - w) < Math.abs(nearest.wavelength - w)) {
        nearest = p;
      }
    }
    rows.push({ wavelength: w, value: nearest.value });
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Formats

export const exponent = (value: number, decimals: number) =>
  finite(value) ? value.toExponential(decimals) : "—";

const fixed = (value: number, decimals: number) =>
  finite(value) ? value.toFixed(decimals) : "—";

const rowsOf = (points: TablePoint[], format: (v: number) => string) =>
  points.map((p): [string, string] => [
    fixed(p.wavelength, 2),
    format(p.value),
  ]);

// ---------------------------------------------------------------------------
// The four tables

export function shownLampRows(inputs: DrawInputs): LampPoint[] {
  if (inputs.work.lamp) return inputs.work.lamp.rows;
  if (!inputs.calibrating) return inputs.storedCalibration?.lampData ?? [];
  return [];
}

export function lampTable(inputs: DrawInputs): SideTable {
  const rows = shownLampRows(inputs);
  return {
    title: "灯文件 I₀(λ)",
    badge:
      rows.length > 0
        ? { text: `已加载 ${rows.length} 行`, tone: "ready" }
        : { text: "未加载", tone: "idle" },
    valueHead: "光功率 (μW/nm)",
    rows: rows.map((r) => [fixed(r.wavelength, 2), exponent(r.power, 5)]),
    emptyText: "点击工具栏「打开灯文件」选择 .lmp / .txt 格式灯文件",
    heightPx: 200,
  };
}

function countsTable(
  inputs: DrawInputs,
  own: number[] | undefined,
  stored: { wavelengths: number[]; intensities: number[] } | undefined,
  title: string,
  emptyText: string,
): SideTable {
  const data = own
    ? { wavelengths: inputs.deviceWavelengths, values: own }
    : !inputs.calibrating && stored
      ? { wavelengths: stored.wavelengths, values: stored.intensities }
      : null;
  const range = tableRange(shownLampRows(inputs), inputs.deviceWavelengths);
  const rows = data
    ? fiveNmTable(pointsOf(data.wavelengths, data.values), range, true)
    : [];
  return {
    title,
    badge: data
      ? { text: `已采集 ${data.values.length} 点`, tone: "ready" }
      : { text: "未采集", tone: "idle" },
    valueHead: "强度 (counts)",
    rows: rowsOf(rows, (v) => fixed(v, 1)),
    emptyText,
    heightPx: 120,
  };
}

export function darkTable(inputs: DrawInputs): SideTable {
  return countsTable(
    inputs,
    inputs.work.dark[inputs.keySerial],
    inputs.storedCalibration?.darkSpectrum,
    "暗背景 D(λ)",
    "点击工具栏「暗背景」采集当前暗光谱（请先遮挡光源）",
  );
}

export function s0Table(inputs: DrawInputs): SideTable {
  return countsTable(
    inputs,
    inputs.work.s0Subtracted[inputs.keySerial],
    inputs.storedCalibration?.s0SubtractedSpectrum,
    "光谱 S₀(λ) 扣暗后",
    "打开标准光源后，点击工具栏「保存S0」采集并自动扣除暗背景",
  );
}

export function coefficientRows(
  inputs: DrawInputs,
  series: Series | null,
): TablePoint[] {
  const table = tableRange(shownLampRows(inputs), inputs.deviceWavelengths);
  const coefficients = inputs.chartMode === "coefficients";
  if (coefficients && multiMode(inputs)) {
    return stitchedCoefficientRows(inputs, table);
  }
  if (!series) return [];
  const points = pointsOf(series.wavelengths, series.values);
  if (!coefficients) {
    return fiveNmTable(points, table, inputs.chartMode !== "power");
  }
  const source = coefficientSource(inputs);
  const range = source?.validRange ?? source?.lampRange ?? table;
  if (!inputs.calibrating && inputs.storedCalibration) {
    return fiveNmTable(points, range, false);
  }
  return range
    ? points.filter(
        (p) => p.wavelength >= range.min && p.wavelength <= range.max,
      )
    : points;
}

export function coefficientTable(
  inputs: DrawInputs,
  series: Series | null,
  rows: TablePoint[],
): SideTable {
  const { chartMode, work } = inputs;
  const source = coefficientSource(inputs);
  const result = work.results[inputs.keySerial];
  const saved = work.saved || !!source?.saved;
  let text = "未计算";
  if (saved) text = "已保存";
  else if (result) text = `已计算 ${result.validCount} 点`;
  else if (source) {
    const n = multiMode(inputs)
      ? rows.length
      : source.coefficients.filter(finite).length;
    text = `有效 ${n} 点`;
  } else if (series) text = `已加载 ${series.values.length} 点`;
  const format =
    chartMode === "coefficients"
      ? (v: number) => fixed(v, 4)
      : chartMode === "power"
        ? (v: number) => exponent(v, 4)
        : (v: number) => fixed(v, 1);
  return {
    title: "辐射定标系数",
    badge: { text, tone: saved ? "ready" : result ? "computed" : "idle" },
    valueHead:
      chartMode === "coefficients"
        ? "定标系数 f(λ) (E-5)"
        : chartMode === "power"
          ? "光功率"
          : "强度 (counts)",
    rows: rowsOf(rows, format),
    emptyText: "依次完成 ①灯文件加载 → ②暗背景 → ③S₀ 后，点击「计算」",
    heightPx: 360,
  };
}

// ---------------------------------------------------------------------------
// Status row and saved dialog

export interface Chip {
  label: string;
  ready: boolean;
  detail?: string;
}

const rangeText = (r: WavelengthRange) =>
  `${r.min.toFixed(1)}-${r.max.toFixed(1)} nm`;

export function statusChips(inputs: DrawInputs): {
  chips: Chip[];
  warnings: number;
  /** What the loaded lamp file lacks, kept in sight while that lamp is used. */
  lampNotice: string;
} {
  const { work, keySerial } = inputs;
  const source = coefficientSource(inputs);
  const result = work.results[keySerial];
  const saved = work.saved || !!source?.saved;
  const range = source?.validRange ?? source?.lampRange;
  let detail: string;
  if (range) detail = rangeText(range);
  else if (saved) detail = "已保存";
  else if (source && !source.computed) detail = "已加载";
  else if (result) detail = "已计算";
  else detail = "未计算";
  return {
    chips: [
      { label: "暗背景", ready: !!work.dark[keySerial] },
      { label: "S₀", ready: !!work.s0Subtracted[keySerial] },
      { label: "灯文件", ready: !!work.lamp, detail: work.lamp?.fileName },
      { label: "定标系数", ready: saved, detail },
    ],
    warnings: result?.warnings.length ?? 0,
    lampNotice: skippedLinesMessage(work.lamp?.skippedLines ?? 0).join(""),
  };
}

export function savedSummary(validCount: number, range?: WavelengthRange) {
  return range
    ? `有效点数：${validCount}，有效范围：${range.min.toFixed(1)}-${range.max.toFixed(1)} nm`
    : `有效点数：${validCount}`;
}

export function hasChartData(
  inputs: DrawInputs,
  series: Series | null,
  coefficientTableRows: TablePoint[],
): boolean {
  if (series?.values.some(finite)) return true;
  return (
    inputs.chartMode === "coefficients" &&
    multiMode(inputs) &&
    coefficientTableRows.some((r) => finite(r.value))
  );
}
