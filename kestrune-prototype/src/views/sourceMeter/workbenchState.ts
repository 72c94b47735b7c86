// Everything the workbench holds, with its defaults. It lives as long as the
// view; the program's cached instrument session outlives it.

import {
  sourceMeterModelById,
  type SourceMeterLogEntry,
  type SourceMeterModel,
} from "../../services/sourceMeter/sourceMeterService";
import type { SourceMeterRecord } from "./records";
import { measureRangesFor, sourceRangesFor } from "./ranges";
import { nowTime } from "./formatting";

export interface PulseListRow {
  id: number;
  level: number;
  onMs: number;
  offMs: number;
  count: number;
}

export interface WorkbenchEvent {
  time: string;
  message: string;
}

export interface PulseState {
  pulseInputMode: "single" | "list";
  pulseSourceMode: string;
  pulseBaseLevel: number;
  pulseLevel: number;
  pulseOnMs: number;
  pulseOffMs: number;
  pulseCount: number;
  pulsePreDelayMs: number;
  pulseSamplePosition: number;
  pulseEndAction: string;
  pulseSampleMode: string;
  pulseMeasureMode: string;
  pulseListRows: PulseListRow[];
}

export interface WaveState {
  waveType: string;
  waveSourceMode: string;
  waveOffset: number;
  waveAmplitude: number;
  waveLowLevel: number;
  waveHighLevel: number;
  waveFrequency: number;
  waveDutyCycle: number;
  waveCycles: number;
  wavePointsPerCycle: number;
  waveLimit: number;
}

export interface WorkbenchState extends PulseState, WaveState {
  modelId: string;
  commType: string;
  protocolId: string;
  resource: string;
  baudRate: number;
  connected: boolean;
  idn: string;
  busyCount: number;
  connecting: boolean;
  outputEnabled: boolean;
  channel: string;
  terminal: string;
  wiring: string;
  mode: string;
  level: number;
  compliance: number;
  range: string;
  tab: string;
  chartMode: string;
  continuousRead: boolean;
  measureFunction: string;
  measureRange: string;
  nplc: number;
  filterMode: string;
  filterCount: number;
  autoZero: boolean;
  sourceReadback: boolean;
  records: SourceMeterRecord[];
  events: WorkbenchEvent[];
  sweepType: string;
  sweepStart: number;
  sweepStop: number;
  sweepStep: number;
  sweepDelay: number;
  sweepLoop: boolean;
  listValues: string;
  lastVoltage: number;
  lastCurrentMa: number;
  sweeping: boolean;
  sweepStopRequested: boolean;
  pulseRunning: boolean;
  /** A stop was sent and the run has not answered yet. */
  pulseStopping: boolean;
  /** Counts safe shutdowns, so a run that ends after one does not claim the output is on. */
  shutdowns: number;
  overlayOpen: boolean;
  logBusy: boolean;
  backendLog: SourceMeterLogEntry[];
  localLog: SourceMeterLogEntry[];
  overlayPosition: { x: number; y: number } | null;
}

export const EVENT_LIMIT = 40;
export const LOCAL_LOG_LIMIT = 80;
export const DEFAULT_MODEL_ID = "keithley2450";

export function currentModel(state: { modelId: string }): SourceMeterModel {
  return (
    sourceMeterModelById.get(state.modelId) ??
    sourceMeterModelById.get(DEFAULT_MODEL_ID)!
  );
}

export function isBusy(state: WorkbenchState): boolean {
  return state.busyCount > 0;
}

export function withEvent(
  state: WorkbenchState,
  message: string,
): Partial<WorkbenchState> {
  return {
    events: [{ time: nowTime(), message }, ...state.events].slice(
      0,
      EVENT_LIMIT,
    ),
  };
}

export function initialWorkbenchState(): WorkbenchState {
  const base: WorkbenchState = {
    modelId: DEFAULT_MODEL_ID,
    commType: "",
    protocolId: "",
    resource: "",
    baudRate: 9600,
    connected: false,
    idn: "",
    busyCount: 0,
    connecting: false,
    outputEnabled: false,
    channel: "smua",
    terminal: "FRONT",
    wiring: "2-wire",
    mode: "voltage",
    level: 0,
    compliance: 20,
    range: "auto",
    tab: "sweep",
    chartMode: "iv",
    continuousRead: false,
    measureFunction: "vi",
    measureRange: "auto",
    nplc: 1,
    filterMode: "off",
    filterCount: 1,
    autoZero: true,
    sourceReadback: false,
    records: [],
    events: [],
    sweepType: "linear",
    sweepStart: 0,
    sweepStop: 5,
    sweepStep: 0.1,
    sweepDelay: 50,
    sweepLoop: false,
    listValues: "0, 0.1, 0.2, 0.5, 1.0",
    lastVoltage: 0,
    lastCurrentMa: 0,
    sweeping: false,
    sweepStopRequested: false,
    pulseRunning: false,
    pulseStopping: false,
    shutdowns: 0,
    overlayOpen: false,
    logBusy: false,
    backendLog: [],
    localLog: [],
    overlayPosition: null,
    pulseInputMode: "single",
    pulseSourceMode: "voltage",
    pulseBaseLevel: 0,
    pulseLevel: 3,
    pulseOnMs: 10,
    pulseOffMs: 90,
    pulseCount: 100,
    pulsePreDelayMs: 0,
    pulseSamplePosition: 80,
    pulseEndAction: "off",
    pulseSampleMode: "single",
    pulseMeasureMode: "current",
    pulseListRows: [
      { id: 1, level: 3, onMs: 10, offMs: 90, count: 10 },
      { id: 2, level: 4, onMs: 20, offMs: 80, count: 5 },
    ],
    waveType: "pulse",
    waveSourceMode: "voltage",
    waveOffset: 0,
    waveAmplitude: 1,
    waveLowLevel: 0,
    waveHighLevel: 3,
    waveFrequency: 10,
    waveDutyCycle: 50,
    waveCycles: 5,
    wavePointsPerCycle: 60,
    waveLimit: 20,
  };
  const loaded = { ...base, ...withEvent(base, "源表模块已加载") };
  return { ...loaded, ...modelChange(loaded, DEFAULT_MODEL_ID) };
}

/** What choosing a model resets: the connection, the run flags and the data. */
export function modelChange(
  state: WorkbenchState,
  modelId: string,
): Partial<WorkbenchState> {
  const model = currentModel({ modelId });
  const sourceList = sourceRangesFor(model.id, state.mode);
  const measureList = measureRangesFor(model.id, state.measureFunction);
  return {
    modelId: model.id,
    resource: model.defaultResource,
    channel: model.channels[0].id,
    commType: model.defaultCommType,
    protocolId: model.defaultProtocolId,
    tab: "sweep",
    chartMode: "iv",
    pulseInputMode: "single",
    pulseRunning: false,
    connected: false,
    outputEnabled: false,
    continuousRead: false,
    idn: "",
    records: [],
    lastVoltage: 0,
    lastCurrentMa: 0,
    range: sourceList.some((r) => r.id === state.range) ? state.range : "auto",
    measureRange: measureList.some((r) => r.id === state.measureRange)
      ? state.measureRange
      : "auto",
    ...withEvent(state, "已选择 " + model.label),
  };
}
