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
  calculateSweepPoints,
  parseListSweepValues,
  sourceUnit,
} from "./workbenchFunctions";
import { formatG, modelLimitRefusal } from "./modelLimits";
import type { WorkbenchState } from "./workbenchState";

/** The most points one way of a sweep takes, linear or list. */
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

export interface SweepPlan {
  values: number[];
  /** Why the sweep must not start, or null. */
  refusal: string | null;
}

/**
 * The sweep values and whether they are what the operator asked for. A plan
 * cut at the point cap would end short of its stop level without a word, and
 * a stop level beyond the model is refused even when the cut would never
 * reach it: both are refused before anything is sent.
 */
export function sweepPlan(s: WorkbenchState): SweepPlan {
  const values = sweepValuesFor(s);
  const unit = sourceUnit(s.mode);
  const g = formatG;
  let refusal: string | null = null;
  if (s.sweepType === "list") {
    const given = parseListSweepValues(s.listValues).length;
    if (given > LIST_SWEEP_LIMIT)
      refusal = `列表有 ${given} 个值，超过 ${LIST_SWEEP_LIMIT} 点上限；请减少列表值`;
  } else {
    refusal = modelLimitRefusal(
      s.modelId,
      s.mode,
      [s.sweepStart, s.sweepStop],
      null,
      "auto",
    );
    const needed = calculateSweepPoints(s.sweepStart, s.sweepStop, s.sweepStep);
    if (refusal === null && needed > LIST_SWEEP_LIMIT) {
      const reached = values[LIST_SWEEP_LIMIT - 1];
      refusal =
        `扫描计划超过 ${LIST_SWEEP_LIMIT} 点上限：只能从 ${g(s.sweepStart)} ${unit} 扫到 ` +
        `${g(reached)} ${unit}，到不了终点 ${g(s.sweepStop)} ${unit}；请增大步长或缩小范围`;
    }
  }
  return { values, refusal };
}
