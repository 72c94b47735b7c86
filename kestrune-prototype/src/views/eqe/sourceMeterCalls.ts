// The EQE view's way to the source meter: five program commands, each
// answered as a result and never thrown, so a run can always go on to switch
// the source off.

import {
  DESKTOP_ONLY_MESSAGE,
  sourceMeterApplySource,
  sourceMeterMarkRun,
  sourceMeterQueryCommand,
  sourceMeterReadOnce,
  sourceMeterSetOutput,
} from "../../services/sourceMeter/sourceMeterService";

export const SOURCE_METER_NEEDS_DESKTOP = DESKTOP_ONLY_MESSAGE;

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

/** Opens (running) or ends the run with the program, which switches the
 * channel of an open run off when the program is left. */
export interface RunMarkRequest extends Addressing {
  channel: string;
  sourceMode: "voltage" | "current";
  running: boolean;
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

export interface SourceMeterCalls {
  query(
    r: QueryRequest,
  ): Promise<SourceMeterResult<{ command: string; response: string }>>;
  applySource(r: ApplySourceRequest): Promise<SourceMeterResult<unknown>>;
  setOutput(r: OutputRequest): Promise<SourceMeterResult<unknown>>;
  readOnce(r: ReadRequest): Promise<SourceMeterResult<SourceMeterReading>>;
  markRun(r: RunMarkRequest): Promise<SourceMeterResult<unknown>>;
}

// The page's source-meter services already answer every call as a result.
export const sourceMeterCalls: SourceMeterCalls = {
  query: (r) => sourceMeterQueryCommand({ ...r }),
  applySource: (r) => sourceMeterApplySource({ ...r }),
  setOutput: (r) => sourceMeterSetOutput({ ...r }),
  readOnce: (r) =>
    sourceMeterReadOnce({ ...r }) as Promise<
      SourceMeterResult<SourceMeterReading>
    >,
  markRun: (r) => sourceMeterMarkRun({ ...r }),
};
