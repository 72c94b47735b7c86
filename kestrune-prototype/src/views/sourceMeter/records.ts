// The workbench's records: their chart series, their I-V runs and their CSV.

import type { ChartPoint } from "./sweeps";
import { sourceUnit } from "./commandBuilders";

export const SOURCE_METER_RECORD_LIMIT = 10000;

export interface SourceMeterRecord {
  index: number;
  time: string;
  elapsedMs?: number;
  kind?: "pulse";
  waveformType?: string;
  rowIndex?: number;
  rowPulseIndex?: number;
  pulseIndex?: number;
  sampleIndex?: number;
  model: string;
  channel: string;
  sourceMode: string;
  sourceLevel: number;
  voltage: number;
  currentMa: number;
  status: string;
}

export function recordXValue(record: SourceMeterRecord, position: number) {
  return typeof record.elapsedMs === "number" ? record.elapsedMs : position + 1;
}

type ValueOf = (record: SourceMeterRecord) => number;

const isNumber = (v: unknown): v is number => typeof v === "number";

export function pulseShapeSeriesPoints(
  records: SourceMeterRecord[],
  value: ValueOf,
): ChartPoint[] | null {
  if (records.length < 4) return null;
  const usable = records.every(
    (r) =>
      r.kind === "pulse" &&
      r.waveformType === "pulse" &&
      isNumber(r.pulseIndex) &&
      isNumber(r.sampleIndex) &&
      isNumber(r.elapsedMs),
  );
  if (!usable) return null;
  const groups = new Map<number, SourceMeterRecord[]>();
  for (const r of records) {
    const group = groups.get(r.pulseIndex!) ?? [];
    group.push(r);
    groups.set(r.pulseIndex!, group);
  }
  const points: ChartPoint[] = [];
  for (const key of [...groups.keys()].sort((a, b) => a - b)) {
    const group = groups
      .get(key)!
      .sort((a, b) => a.sampleIndex! - b.sampleIndex!);
    const sample = (n: number) => group.find((r) => r.sampleIndex === n);
    const a = sample(1);
    const b = sample(2) ?? a;
    const c = sample(3);
    const d = sample(4) ?? group[group.length - 1];
    if (!a || !b || !c || !d) return null;
    const onTime = (c.elapsedMs! - a.elapsedMs!) / 0.8;
    if (!(onTime > 0 && Number.isFinite(onTime))) return null;
    const start = a.elapsedMs! - 0.1 * onTime;
    const end = start + onTime;
    const offTime = Math.max(0, (d.elapsedMs! - end) * 2);
    points.push(
      { x: start, y: value(b) },
      { x: end, y: value(b) },
      { x: end, y: value(d) },
      { x: end + offTime, y: value(d) },
    );
  }
  return points;
}

export function recordSeriesPoints(
  records: SourceMeterRecord[],
  value: ValueOf,
): ChartPoint[] {
  const shaped = pulseShapeSeriesPoints(records, value);
  if (shaped) return shaped;
  if (!records.some((r) => r.kind === "pulse")) {
    return records.map((r, i) => ({ x: recordXValue(r, i), y: value(r) }));
  }
  const points: ChartPoint[] = [];
  records.forEach((r, i) => {
    const x = recordXValue(r, i);
    const previous = records[i - 1];
    if (
      previous &&
      previous.kind === "pulse" &&
      r.kind === "pulse" &&
      Math.abs(r.sourceLevel - previous.sourceLevel) > 1e-12
    ) {
      points.push({ x, y: value(previous) });
    }
    points.push({ x, y: value(r) });
  });
  return points;
}

export interface IvRun {
  direction: "up" | "down";
  points: ChartPoint[];
}

export function buildIvRuns(records: SourceMeterRecord[]): IvRun[] {
  if (records.length === 0) return [];
  const point = (r: SourceMeterRecord) => ({ x: r.voltage, y: r.currentMa });
  const swept = (r: SourceMeterRecord) =>
    r.sourceMode === "voltage" ? r.sourceLevel : r.voltage;
  const runs: IvRun[] = [];
  let direction: IvRun["direction"] | null = null;
  let current: ChartPoint[] = [point(records[0])];
  for (let i = 1; i < records.length; i += 1) {
    const delta = swept(records[i]) - swept(records[i - 1]);
    const step: IvRun["direction"] = delta < 0 ? "down" : "up";
    if (direction === null) {
      direction = step;
    } else if (step !== direction && Math.abs(delta) > 1e-12) {
      runs.push({ direction, points: current });
      current = [point(records[i - 1])];
      direction = step;
    }
    current.push(point(records[i]));
  }
  runs.push({ direction: direction ?? "up", points: current });
  return runs;
}

export function csvCell(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// A quantity the instrument did not measure stays an empty cell, not "NaN".
function fixedOrEmpty(value: number, digits: number): string {
  return Number.isFinite(value) ? value.toFixed(digits) : "";
}

const CSV_HEADER =
  "index,time,elapsed_ms,model,channel,source_mode,source_level,source_unit,voltage_v,current_ma,status";

/** Records arrive newest first, as the workbench keeps them; the file reads oldest first. */
export function buildSourceMeterCsv(records: SourceMeterRecord[]): string {
  const rows = [...records]
    .reverse()
    .map((r) =>
      [
        r.index,
        r.time,
        typeof r.elapsedMs === "number" ? r.elapsedMs.toFixed(3) : "",
        r.model,
        r.channel,
        r.sourceMode,
        r.sourceLevel.toFixed(6),
        sourceUnit(r.sourceMode),
        fixedOrEmpty(r.voltage, 8),
        fixedOrEmpty(r.currentMa, 8),
        r.status,
      ]
        .map(csvCell)
        .join(","),
    );
  return [CSV_HEADER, ...rows].map((row) => row + "\r\n").join("");
}
