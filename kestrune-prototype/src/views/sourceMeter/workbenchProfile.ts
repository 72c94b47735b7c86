// The saved settings of the workbench, in the key order operators' tools
// already read. Baud rate and filter mode are deliberately not part of it.

import type { WorkbenchState } from "./workbenchState";

export function buildProfile(s: WorkbenchState, savedAt: Date) {
  return {
    savedAt: savedAt.toISOString(),
    modelId: s.modelId,
    commType: s.commType,
    protocolId: s.protocolId,
    resource: s.resource,
    channel: s.channel,
    terminal: s.terminal,
    wiring: s.wiring,
    source: {
      mode: s.mode,
      level: s.level,
      compliance: s.compliance,
      range: s.range,
      outputEnabled: s.outputEnabled,
    },
    measurement: {
      measureFunction: s.measureFunction,
      measureRange: s.measureRange,
      nplc: s.nplc,
      filterCount: s.filterCount,
      autoZero: s.autoZero,
      sourceReadback: s.sourceReadback,
    },
    sweep: {
      sweepType: s.sweepType,
      sweepStart: s.sweepStart,
      sweepStop: s.sweepStop,
      sweepStep: s.sweepStep,
      sweepDelay: s.sweepDelay,
      sweepLoop: s.sweepLoop,
      listValues: s.listValues,
    },
    pulse: {
      pulseInputMode: s.pulseInputMode,
      pulseSourceMode: s.pulseSourceMode,
      pulseBaseLevel: s.pulseBaseLevel,
      pulseLevel: s.pulseLevel,
      pulseOnMs: s.pulseOnMs,
      pulseOffMs: s.pulseOffMs,
      pulseCount: s.pulseCount,
      pulsePreDelayMs: s.pulsePreDelayMs,
      pulseSamplePosition: s.pulseSamplePosition,
      pulseEndAction: s.pulseEndAction,
      pulseSampleMode: s.pulseSampleMode,
      pulseMeasureMode: s.pulseMeasureMode,
      pulseListRows: s.pulseListRows,
    },
    wave: {
      waveType: s.waveType,
      waveSourceMode: s.waveSourceMode,
      waveOffset: s.waveOffset,
      waveAmplitude: s.waveAmplitude,
      waveLowLevel: s.waveLowLevel,
      waveHighLevel: s.waveHighLevel,
      waveFrequency: s.waveFrequency,
      waveDutyCycle: s.waveDutyCycle,
      waveCycles: s.waveCycles,
      wavePointsPerCycle: s.wavePointsPerCycle,
      waveLimit: s.waveLimit,
    },
  };
}
