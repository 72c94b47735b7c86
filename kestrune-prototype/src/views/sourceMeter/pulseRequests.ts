// The pulse-train, pulse-list and waveform requests of the 2600-series
// panels, and the records their samples become.

import type {
  SourceMeterPulseRun,
  SourceMeterPulseSample,
} from "../../services/sourceMeter/sourceMeterService";
import type { SourceMeterRecord } from "./records";
import type { WorkbenchState } from "./workbenchState";

const atLeastOne = (n: number) => Math.max(1, Math.round(n));

function sharedFields(s: WorkbenchState) {
  return {
    channel: s.channel,
    sourceRange: s.range,
    measureRange: s.measureRange,
    nplc: s.nplc,
    filterCount: s.filterCount,
    autoZero: s.autoZero,
    sourceReadback: s.sourceReadback,
    terminal: s.terminal,
    wiring: s.wiring,
  };
}

export function buildPulseRequest(s: WorkbenchState): Record<string, unknown> {
  const request: Record<string, unknown> = {
    ...sharedFields(s),
    sourceMode: s.pulseSourceMode,
    baseLevel: s.pulseBaseLevel,
    pulseLevel: s.pulseLevel,
    compliance: s.compliance,
    onMs: s.pulseOnMs,
    offMs: s.pulseOffMs,
    count: atLeastOne(s.pulseCount),
    preDelayMs: s.pulsePreDelayMs,
    samplePositionPercent: s.pulseSamplePosition,
    endAction: s.pulseEndAction,
    sampleMode: s.pulseSampleMode,
    measureFunction:
      s.pulseMeasureMode === "voltage"
        ? "v"
        : s.pulseMeasureMode === "vi"
          ? "vi"
          : "i",
  };
  if (s.pulseInputMode === "list") {
    request.listRows = s.pulseListRows.map((row) => ({
      level: row.level,
      onMs: row.onMs,
      offMs: row.offMs,
      count: atLeastOne(row.count),
    }));
  }
  return request;
}

export interface WaveTiming {
  periodMs: number;
  onMs: number;
  offMs: number;
  cycles: number;
  pointsPerCycle: number;
}

export function waveTiming(s: WorkbenchState): WaveTiming {
  const periodMs = 1000 / Math.max(0.001, s.waveFrequency);
  const duty = Math.min(95, Math.max(5, s.waveDutyCycle)) / 100;
  const onMs = periodMs * duty;
  return {
    periodMs,
    onMs,
    offMs: Math.max(0, periodMs - onMs),
    cycles: atLeastOne(s.waveCycles),
    pointsPerCycle:
      s.waveType === "square" || s.waveType === "pulse"
        ? 24
        : Math.max(4, Math.round(s.wavePointsPerCycle)),
  };
}

export function buildWaveRequest(s: WorkbenchState): Record<string, unknown> {
  const t = waveTiming(s);
  const pulseType = s.waveType === "pulse";
  return {
    ...sharedFields(s),
    sourceMode: s.waveSourceMode,
    baseLevel: pulseType ? s.waveLowLevel : s.waveOffset - s.waveAmplitude,
    pulseLevel: pulseType ? s.waveHighLevel : s.waveOffset + s.waveAmplitude,
    compliance: s.waveLimit,
    onMs: t.onMs,
    offMs: t.offMs,
    count: t.cycles,
    preDelayMs: 0,
    samplePositionPercent: 50,
    endAction: "off",
    sampleMode: pulseType ? "shape" : "wave",
    measureFunction: s.waveSourceMode === "voltage" ? "i" : "v",
    waveType: s.waveType,
    offset: s.waveOffset,
    amplitude: s.waveAmplitude,
    dutyCycle: s.waveDutyCycle,
    pointsPerCycle: t.pointsPerCycle,
  };
}

const num = (v: unknown) => (typeof v === "number" ? v : NaN);

export type SampleSource =
  { run: "pulse"; multi: boolean } | { run: "wave"; waveType: string };

function sampleStatus(sample: SourceMeterPulseSample, source: SampleSource) {
  if (typeof sample.rowIndex === "number") {
    return `列表 ${sample.rowIndex}-${sample.rowPulseIndex ?? sample.pulseIndex}`;
  }
  if (source.run === "pulse" && !source.multi)
    return `脉冲 ${sample.pulseIndex}`;
  return `脉冲 ${sample.pulseIndex}-${sample.sampleIndex}`;
}

/** A run's samples as records, newest first like every other record list. */
export function sampleRecords(
  run: SourceMeterPulseRun,
  source: SampleSource,
  context: { model: string; channel: string; sourceMode: string },
): SourceMeterRecord[] {
  const waveformType = source.run === "pulse" ? "pulse" : source.waveType;
  const pulseKind = waveformType === "pulse" || waveformType === "square";
  const points = Array.isArray(run.points) ? run.points : [];
  return points
    .map((sample): SourceMeterRecord => {
      const elapsed = num(sample.elapsedMs);
      return {
        index: sample.index,
        time: `${elapsed.toFixed(3)} ms`,
        elapsedMs: elapsed,
        ...(pulseKind ? { kind: "pulse" as const } : {}),
        waveformType,
        ...(typeof sample.rowIndex === "number"
          ? { rowIndex: sample.rowIndex }
          : {}),
        ...(typeof sample.rowPulseIndex === "number"
          ? { rowPulseIndex: sample.rowPulseIndex }
          : {}),
        pulseIndex: sample.pulseIndex,
        sampleIndex: sample.sampleIndex,
        model: context.model,
        channel: context.channel,
        sourceMode: context.sourceMode,
        sourceLevel: num(sample.sourceLevel),
        voltage: num(sample.reading?.voltage),
        currentMa: num(sample.reading?.currentMa),
        status: sampleStatus(sample, source),
      };
    })
    .reverse();
}
