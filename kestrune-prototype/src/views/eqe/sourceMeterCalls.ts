// The EQE view's way to the source meter: four program commands, each
// answered as a result and never thrown, so a run can always go on to switch
// the source off.

import { invoke, isDesktopHost } from "../../services/desktopBridge";
import { unpackBridgeResponse } from "../../services/bridgeEnvelope";

export const SOURCE_METER_NEEDS_DESKTOP =
  "源表操作需要在桌面程序中运行，浏览器预览不支持真实源表通信";

export type SourceMeterResult<T> =
  | { kind: "success"; data: T }
  | { kind: "error" | "unsupported"; data: null; message: string };

export interface Addressing {
  modelId: string;
  protocolId: string;
  commType: string;
  resource: string;
}

export interface QueryRequest extends Addressing {
  command: string;
}

export interface ApplySourceRequest extends Addressing {
  channel: string;
  sourceMode: "voltage" | "current";
  sourceLevel: number;
  compliance: number;
  sourceRange: string;
}

export interface OutputRequest extends Addressing {
  channel: string;
  enabled: boolean;
}

export interface ReadRequest extends Addressing {
  channel: string;
  sourceMode: "voltage" | "current";
  sourceLevel: number;
  measureFunction: string;
}

export interface SourceMeterReading {
  voltage: number;
  currentMa: number;
  rawReading?: string;
  rawResponse?: string;
}

export async function invokeSourceMeterCommand<T>(
  command: string,
  request: object,
): Promise<SourceMeterResult<T>> {
  if (!isDesktopHost()) {
    return {
      kind: "unsupported",
      data: null,
      message: SOURCE_METER_NEEDS_DESKTOP,
    };
  }
  try {
    const reply = unpackBridgeResponse<T>(await invoke(command, { request }));
    return reply.kind === "success"
      ? { kind: "success", data: reply.data }
      : { kind: reply.kind, data: null, message: reply.message };
  } catch (rejection) {
    const message = (rejection as { message?: unknown } | null)?.message;
    return {
      kind: "error",
      data: null,
      message: typeof message === "string" ? message : String(rejection),
    };
  }
}

export interface SourceMeterCalls {
  query(
    r: QueryRequest,
  ): Promise<SourceMeterResult<{ command: string; response: string }>>;
  applySource(r: ApplySourceRequest): Promise<SourceMeterResult<unknown>>;
  setOutput(r: OutputRequest): Promise<SourceMeterResult<unknown>>;
  readOnce(r: ReadRequest): Promise<SourceMeterResult<SourceMeterReading>>;
}

export const sourceMeterCalls: SourceMeterCalls = {
  query: (r) => invokeSourceMeterCommand("source_meter_query_command", r),
  applySource: (r) => invokeSourceMeterCommand("source_meter_apply_source", r),
  setOutput: (r) => invokeSourceMeterCommand("source_meter_set_output", r),
  readOnce: (r) => invokeSourceMeterCommand("source_meter_read_once", r),
};
