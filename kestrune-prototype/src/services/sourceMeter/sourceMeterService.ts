// The page's calls to the program's source-meter commands. Every function
// resolves to an unpacked reply and never rejects, so a view only has to show
// `message` when the kind is not "success".

import { hasDesktopBackend as desktopFlag } from "../desktopBridge";
import { invokeAndUnpack } from "../deviceBridge";
import type { UnpackedReply } from "../bridgeEnvelope";

export * from "./sourceMeterModels";

export interface SourceMeterResourceEntry {
  resource: string;
  modelId: string | null;
  label: string;
}

export interface SourceMeterConnectResult {
  resource: string;
  idn: string;
  commandSet: string | null;
  protocolId: string | null;
}

export interface SourceMeterReading {
  voltage: number | null;
  currentMa: number | null;
  rawReading: number | null;
  rawResponse: string;
}

export interface SourceMeterQueryResult {
  command: string;
  response: string;
}

export interface SourceMeterPulseSample {
  index: number;
  rowIndex?: number;
  rowPulseIndex?: number;
  pulseIndex: number;
  sampleIndex: number;
  elapsedMs: number | null;
  sourceLevel: number | null;
  reading: SourceMeterReading;
}

export interface SourceMeterPulseRun {
  completed: boolean;
  cancelled: boolean;
  endAction: string;
  points: SourceMeterPulseSample[];
}

export interface SourceMeterLogEntry {
  id: number;
  time: string;
  level: string;
  resource: string | null;
  operation: string;
  message: string;
  status: number | null;
}

export type SourceMeterRequest = Record<string, unknown>;

export const DESKTOP_ONLY_MESSAGE = "真实源表采集需要在桌面程序中运行";

function hasDesktopBackend(): boolean {
  try {
    return desktopFlag();
  } catch {
    return false;
  }
}

function desktopOnlyResult<T>(): UnpackedReply<T> {
  return { kind: "unsupported", data: null, message: DESKTOP_ONLY_MESSAGE };
}

async function invokeSourceMeterCommand<T>(
  command: string,
  args: Record<string, unknown>,
): Promise<UnpackedReply<T>> {
  try {
    return await invokeAndUnpack<T>(command, args);
  } catch (error) {
    const message =
      error instanceof Error ? error.message : String(error ?? "");
    return { kind: "error", data: null, message };
  }
}

function call<T>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<UnpackedReply<T>> {
  if (!hasDesktopBackend()) return Promise.resolve(desktopOnlyResult<T>());
  return invokeSourceMeterCommand<T>(command, args);
}

export const sourceMeterScanResources = () =>
  call<SourceMeterResourceEntry[]>("source_meter_scan_resources");
export const sourceMeterConnect = (request: SourceMeterRequest) =>
  call<SourceMeterConnectResult>("source_meter_connect", { request });
export const sourceMeterDisconnect = () =>
  call<boolean>("source_meter_disconnect");
export const sourceMeterApplySource = (request: SourceMeterRequest) =>
  call<boolean>("source_meter_apply_source", { request });
export const sourceMeterSetOutput = (request: SourceMeterRequest) =>
  call<boolean>("source_meter_set_output", { request });
export const sourceMeterReadOnce = (request: SourceMeterRequest) =>
  call<SourceMeterReading>("source_meter_read_once", { request });
export const sourceMeterSweepPoint = (request: SourceMeterRequest) =>
  call<SourceMeterReading>("source_meter_sweep_point", { request });
export const sourceMeterPulseSequence = (request: SourceMeterRequest) =>
  call<SourceMeterPulseRun>("source_meter_pulse_sequence", { request });
export const sourceMeterCancelPulse = () =>
  call<boolean>("source_meter_cancel_pulse");
/**
 * Opens (`running` true) or ends a run the page drives step by step on a
 * channel, so that leaving the program switches that channel off.
 */
export const sourceMeterMarkRun = (request: SourceMeterRequest) =>
  call<boolean>("source_meter_mark_run", { request });
export const sourceMeterWriteCommands = (request: SourceMeterRequest) =>
  call<boolean>("source_meter_write_commands", { request });
export const sourceMeterGoToLocal = (request: SourceMeterRequest) =>
  call<boolean>("source_meter_go_to_local", { request });
export const sourceMeterQueryCommand = (request: SourceMeterRequest) =>
  call<SourceMeterQueryResult>("source_meter_query_command", { request });
export const sourceMeterGetDebugLog = () =>
  call<SourceMeterLogEntry[]>("source_meter_get_debug_log");
export const sourceMeterClearDebugLog = () =>
  call<boolean>("source_meter_clear_debug_log");

/** The fifteen calls as one object, so views can be driven by stand-ins in tests. */
export const sourceMeterServices = {
  sourceMeterScanResources,
  sourceMeterConnect,
  sourceMeterDisconnect,
  sourceMeterApplySource,
  sourceMeterSetOutput,
  sourceMeterReadOnce,
  sourceMeterSweepPoint,
  sourceMeterPulseSequence,
  sourceMeterCancelPulse,
  sourceMeterMarkRun,
  sourceMeterWriteCommands,
  sourceMeterGoToLocal,
  sourceMeterQueryCommand,
  sourceMeterGetDebugLog,
  sourceMeterClearDebugLog,
};

export type SourceMeterServices = typeof sourceMeterServices;
