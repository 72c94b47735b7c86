// What the workbench's state turns into before it reaches the instrument:
// the measurement command list of the chosen command set and the sweep values.

import {
  buildCyclicSweepValues,
  buildLinearSweepValues,
  buildMeasurementConfigCommands,
  buildScpi2400MeasurementConfigCommands,
  buildScpi2900MeasurementConfigCommands,
  buildTsp2450MeasurementConfigCommands,
  buildTsp2600MeasurementConfigCommands,
  parseListSweepValues,
} from "./workbenchFunctions";
import { modelLimitRefusal } from "./modelLimits";
import type { WorkbenchState } from "./workbenchState";

export const LIST_SWEEP_LIMIT = 1000;

export function measurementCommandsFor(s: WorkbenchState): string[] {
  if (s.protocolId === "keithley2600-tsp") {
    return buildTsp2600MeasurementConfigCommands({
      channel: s.channel,
      sourceMode: s.mode,
      sourceRange: s.range,
      compliance: s.compliance,
      nplc: s.nplc,
    });
  }
  if (s.protocolId === "keithley2450-tsp") {
    return buildTsp2450MeasurementConfigCommands({
      sourceMode: s.mode,
      sourceRange: s.range,
      compliance: s.compliance,
      nplc: s.nplc,
      autoZero: s.autoZero,
      sourceReadback: s.sourceReadback,
      terminal: s.terminal,
      wiring: s.wiring,
      measureFunction: s.measureFunction,
    });
  }
  const scpi = {
    measureFunction: s.measureFunction,
    measureRange: s.measureRange,
    nplc: s.nplc,
    filterMode: s.filterMode,
    filterCount: s.filterCount,
    autoZero: s.autoZero,
    sourceReadback: s.sourceReadback,
    sourceMode: s.mode,
    sourceRange: s.range,
    terminal: s.terminal,
    wiring: s.wiring,
  };
  if (s.protocolId === "keithley2400-scpi") {
    return buildScpi2400MeasurementConfigCommands(scpi);
  }
  if (s.protocolId === "keysight2900-scpi") {
    return buildScpi2900MeasurementConfigCommands({
      ...scpi,
      channel: s.channel,
    });
  }
  return buildMeasurementConfigCommands(scpi);
}

/**
 * Why the set-up must not be written, or null. It carries the fixed source
 * range and, in TSP, the limit; before a sweep, whose next steps send the
 * limit and every level, those are held to the model's table too.
 */
export function setUpRefusal(
  s: WorkbenchState,
  sweepLevels?: number[],
): string | null {
  const setUpHasLimit =
    s.protocolId === "keithley2600-tsp" || s.protocolId === "keithley2450-tsp";
  return modelLimitRefusal(
    s.modelId,
    s.mode,
    sweepLevels ?? [],
    sweepLevels || setUpHasLimit ? s.compliance : null,
    s.range,
  );
}

export function sweepValuesFor(s: WorkbenchState): number[] {
  const values =
    s.sweepType === "list"
      ? parseListSweepValues(s.listValues).slice(0, LIST_SWEEP_LIMIT)
      : buildLinearSweepValues(s.sweepStart, s.sweepStop, s.sweepStep);
  return s.sweepLoop ? buildCyclicSweepValues(values) : values;
}
