// The workbench chart's data and options for each chart mode.

import type { ChartData, ChartOptions } from "chart.js";
import {
  buildIvRuns,
  createListPulsePreviewPoints,
  createPulsePreviewPoints,
  createWavePoints,
  recordSeriesPoints,
  recordXValue,
  sourceUnit,
  type ChartPoint,
  type SourceMeterRecord,
} from "./workbenchFunctions";
import type { WorkbenchState } from "./workbenchState";
import { currentModel } from "./workbenchState";
import { WAVE_TYPE_LABELS } from "./workbenchTabs";

export function pulsePreview(s: WorkbenchState): ChartPoint[] {
  return s.pulseInputMode === "list"
    ? createListPulsePreviewPoints({
        baseLevel: s.pulseBaseLevel,
        rows: s.pulseListRows,
        preDelayMs: s.pulsePreDelayMs,
      })
    : createPulsePreviewPoints({
        baseLevel: s.pulseBaseLevel,
        pulseLevel: s.pulseLevel,
        onMs: s.pulseOnMs,
        offMs: s.pulseOffMs,
        count: s.pulseCount,
        preDelayMs: s.pulsePreDelayMs,
      });
}

export function wavePreview(s: WorkbenchState): ChartPoint[] {
  return createWavePoints({
    waveType: s.waveType,
    offset: s.waveOffset,
    amplitude: s.waveAmplitude,
    lowLevel: s.waveLowLevel,
    highLevel: s.waveHighLevel,
    dutyCycle: s.waveDutyCycle,
    cycles: s.waveCycles,
    pointsPerCycle: s.wavePointsPerCycle,
  });
}

interface Series {
  label: string;
  data: ChartPoint[];
  color: string;
  fill?: boolean;
  tension?: number;
  pointRadius?: number;
}

export interface WorkbenchChart {
  data: ChartData<"line", ChartPoint[]>;
  options: ChartOptions<"line">;
  caption: string;
}

export function workbenchChart(s: WorkbenchState): WorkbenchChart {
  const oldestFirst: SourceMeterRecord[] = [...s.records].reverse();
  const model = currentModel(s);
  const timed = oldestFirst.some((r) => typeof r.elapsedMs === "number");
  const pulsed = oldestFirst.some((r) => r.kind === "pulse");
  const timeStyle = pulsed
    ? { pointRadius: 1.5, tension: 0 }
    : { pointRadius: 0, tension: 0.2 };
  let series: Series[];
  let xTitle = timed ? "时间 (ms)" : "记录序号";
  let yTitle: string;
  let xRange: { min: number; max: number } | null = null;
  let caption = `${model.label} / ${model.channels.find((c) => c.id === s.channel)?.label ?? s.channel}`;
  switch (s.chartMode) {
    case "pulse": {
      const pulseUnit = sourceUnit(s.pulseSourceMode);
      series = [
        {
          label: `源输出预览 (${pulseUnit})`,
          data: pulsePreview(s),
          color: "#0ea5e9",
          fill: true,
          pointRadius: 0,
        },
      ];
      xTitle = "时间 (ms)";
      yTitle = `源输出 (${pulseUnit})`;
      const pulses = s.pulseListRows.reduce(
        (n, r) => n + Math.max(1, Math.round(r.count)),
        0,
      );
      caption =
        s.pulseInputMode === "list"
          ? `列表脉冲 / ${pulses} 次`
          : `源输出 / 前 ${Math.min(20, Math.max(1, Math.round(s.pulseCount)))} 次预览`;
      break;
    }
    case "wave": {
      const points = wavePreview(s);
      const waveUnit = sourceUnit(s.waveSourceMode);
      const label = WAVE_TYPE_LABELS[s.waveType] ?? s.waveType;
      series = [
        {
          label: `${label} (${waveUnit})`,
          data: points,
          color: "#8b5cf6",
          fill: true,
          pointRadius: 0,
          tension: s.waveType === "sine" ? 0.25 : 0,
        },
      ];
      xTitle = "点序号";
      yTitle = `输出 (${waveUnit})`;
      caption = `${label} / ${points.length} 点`;
      break;
    }
    case "iv": {
      series = buildIvRuns(oldestFirst).map((run) => ({
        label: run.direction === "down" ? "降压" : "升压",
        data: run.points,
        color: run.direction === "down" ? "#f97316" : "#0ea5e9",
      }));
      xTitle = "电压 (V)";
      yTitle = "电流 (mA)";
      const [a, b] = [s.sweepStart, s.sweepStop];
      if (
        s.mode === "voltage" &&
        Number.isFinite(a) &&
        Number.isFinite(b) &&
        a !== b
      ) {
        xRange = { min: Math.min(a, b), max: Math.max(a, b) };
      }
      break;
    }
    case "vt":
      series = [
        {
          label: "读取电压",
          data: recordSeriesPoints(oldestFirst, (r) => r.voltage),
          color: "#0ea5e9",
          ...timeStyle,
        },
      ];
      yTitle = "电压 (V)";
      break;
    case "it":
      series = [
        {
          label: "读取电流",
          data: recordSeriesPoints(oldestFirst, (r) => r.currentMa),
          color: "#10b981",
          ...timeStyle,
        },
      ];
      yTitle = "电流 (mA)";
      break;
    default:
      series = [
        {
          label: "读取电压",
          data: oldestFirst.map((r, i) => ({
            x: recordXValue(r, i),
            y: r.voltage,
          })),
          color: "#0ea5e9",
        },
        {
          label: "读取电流",
          data: oldestFirst.map((r, i) => ({
            x: recordXValue(r, i),
            y: r.currentMa,
          })),
          color: "#10b981",
        },
      ];
      yTitle = "电压 / 电流";
  }
  return {
    caption,
    data: {
      datasets: series.map((d) => ({
        label: d.label,
        data: d.data,
        borderColor: d.color,
        backgroundColor: d.fill ? d.color + "33" : d.color,
        fill: d.fill ?? false,
        tension: d.tension ?? 0,
        pointRadius: d.pointRadius ?? 2,
        borderWidth: 1.5,
      })),
    },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      interaction: { mode: "nearest", intersect: false },
      plugins: {
        legend: { position: "top" },
        tooltip: {
          callbacks: {
            label: (ctx) => {
              const p = ctx.raw as ChartPoint;
              return `${ctx.dataset.label}: x=${p.x.toFixed(4)}, y=${p.y.toFixed(4)}`;
            },
          },
        },
      },
      scales: {
        x: {
          type: "linear",
          title: { display: true, text: xTitle },
          ...(xRange ?? {}),
        },
        y: { title: { display: true, text: yTitle } },
      },
    },
  };
}
