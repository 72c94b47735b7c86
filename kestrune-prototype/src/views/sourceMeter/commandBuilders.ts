// Measurement-setting command lists in SCPI, 2450 TSP and 2600 TSP, and the
// unit conversions of range ids they need. Levels travel between page and
// program in V and mA; the instrument wants amperes.

import { measureRangesFor } from "./ranges";

export type SourceMode = "voltage" | "current";

const exp6 = (value: number) => value.toExponential(6);
const onOff = (flag: boolean) => (flag ? "ON" : "OFF");
const tspOnOff = (flag: boolean) => (flag ? "smu.ON" : "smu.OFF");

// Integration time in power-line cycles each instrument takes; a value
// outside its range stops a 2450 or 2600 script and is refused by the 2400.
export const NPLC_LIMITS = {
  keithley2450: { min: 0.01, max: 10 },
  keithley2400: { min: 0.01, max: 10 },
  keysight2900: { min: 0.0004, max: 100 },
  keithley2600: { min: 0.001, max: 25 },
} as const;

type NplcLimits = { min: number; max: number };

function clampNplc(nplc: number | undefined, limits: NplcLimits): number {
  const value = !nplc || !Number.isFinite(nplc) ? 1 : nplc;
  return Math.min(limits.max, Math.max(limits.min, value));
}

export function sourceRangeToBaseUnit(
  id: string,
  _sourceMode?: string,
): number | null {
  const trimmed = String(id ?? "")
    .trim()
    .toLowerCase();
  if (trimmed === "" || trimmed === "auto") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function sourceRangeToInstrumentUnit(
  id: string,
  sourceMode: string,
): number | null {
  const value = sourceRangeToBaseUnit(id, sourceMode);
  if (value === null) return null;
  return sourceMode === "current" ? value / 1000 : value;
}

export function currentRangeToAmp(id: string): number | null {
  const trimmed = String(id ?? "").trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value / 1000 : null;
}

export function tspChannelName(channel: string): "smua" | "smub" {
  return channel === "smub" ? "smub" : "smua";
}

export function supportsTspListPulseProtocol(
  protocolId: string,
  modelId: string,
): boolean {
  return (
    protocolId === "keithley2450-tsp" ||
    (protocolId === "keithley2600-tsp" && modelId.startsWith("keithley26"))
  );
}

export const sourceUnit = (mode: string) => (mode === "voltage" ? "V" : "mA");
export const complianceUnit = (mode: string) =>
  mode === "voltage" ? "mA" : "V";

export interface ScpiMeasurementSettings {
  measureFunction: string;
  measureRange: string;
  nplc: number;
  filterMode?: string;
  filterCount?: number;
  autoZero: boolean;
  sourceReadback: boolean;
  sourceMode: string;
  sourceRange: string;
  terminal: string;
  wiring: string;
}

type ScpiWord = "CURR" | "VOLT" | "RES";

function measureWords(measureFunction: string): ScpiWord[] {
  return measureFunction === "vi"
    ? ["CURR", "VOLT"]
    : measureFunction === "v"
      ? ["VOLT"]
      : measureFunction === "r"
        ? ["RES"]
        : ["CURR"];
}

function filterSetting(
  s: Pick<ScpiMeasurementSettings, "filterMode" | "filterCount">,
) {
  const mode = s.filterMode ?? "off";
  const count =
    mode === "off" ? 1 : Math.max(1, Math.round(s.filterCount || 1));
  return { moving: mode === "mov", count };
}

// Measure ranges under `sense` ("SENS", ":SENS", ":SENS2"): a fixed range
// applies to current (ids in mA) or, when only voltage is read, to voltage
// (ids in volts; read as milliamperes they would pin the current range a
// thousandfold off).
function measureRangeCommands(sense: string, s: ScpiMeasurementSettings) {
  const out: string[] = [];
  const voltsRange =
    s.measureFunction === "v" ? sourceRangeToBaseUnit(s.measureRange) : null;
  const measureAmps =
    s.measureFunction === "v" ? null : currentRangeToAmp(s.measureRange);
  if (measureAmps === null) {
    out.push(`${sense}:CURR:RANG:AUTO ON`);
  } else {
    out.push(
      `${sense}:CURR:RANG:AUTO OFF`,
      `${sense}:CURR:RANG ${exp6(measureAmps)}`,
    );
  }
  if (voltsRange === null) {
    out.push(`${sense}:VOLT:RANG:AUTO ON`);
  } else {
    out.push(`${sense}:VOLT:RANG:AUTO OFF`, `${sense}:VOLT:RANG ${voltsRange}`);
  }
  return out;
}

function sourceRangeCommands(source: string, s: ScpiMeasurementSettings) {
  const src = s.sourceMode === "voltage" ? "VOLT" : "CURR";
  const range = sourceRangeToBaseUnit(s.sourceRange, s.sourceMode);
  if (range === null) return [`${source}:${src}:RANG:AUTO ON`];
  const text = s.sourceMode === "current" ? exp6(range / 1000) : `${range}`;
  return [`${source}:${src}:RANG:AUTO OFF`, `${source}:${src}:RANG ${text}`];
}

/** The 2450's SCPI. */
export function buildMeasurementConfigCommands(
  s: ScpiMeasurementSettings,
): string[] {
  const nplc = clampNplc(s.nplc, NPLC_LIMITS.keithley2450).toFixed(3);
  const filter = filterSetting(s);
  const functions = measureWords(s.measureFunction);
  const out = [
    `ROUT:TERM ${s.terminal === "REAR" ? "REAR" : "FRONT"}`,
    `SENS:VOLT:RSEN ${s.wiring === "4-wire" ? "ON" : "OFF"}`,
  ];
  for (const f of functions) {
    out.push(`SENS:${f}:NPLC ${nplc}`, `SENS:${f}:AZER ${onOff(s.autoZero)}`);
  }
  out.push(...measureRangeCommands("SENS", s));
  for (const f of functions) {
    if (filter.count > 1) {
      out.push(
        `SENS:${f}:AVER:TCON ${filter.moving ? "MOV" : "REP"}`,
        `SENS:${f}:AVER:COUN ${filter.count}`,
        `SENS:${f}:AVER ON`,
      );
    } else {
      out.push(`SENS:${f}:AVER OFF`);
    }
  }
  out.push(...sourceRangeCommands("SOUR", s));
  const src = s.sourceMode === "voltage" ? "VOLT" : "CURR";
  out.push(`SOUR:${src}:READ:BACK ${onOff(s.sourceReadback)}`);
  return out;
}

/**
 * The 2400's SCPI: remote sensing and auto-zero are SYSTem settings, the
 * filter and the integration time are one setting for every function, and
 * there is no source readback switch.
 */
export function buildScpi2400MeasurementConfigCommands(
  s: ScpiMeasurementSettings,
): string[] {
  const nplc = clampNplc(s.nplc, NPLC_LIMITS.keithley2400).toFixed(3);
  const filter = filterSetting(s);
  const [first] = measureWords(s.measureFunction);
  const out = [
    `:ROUT:TERM ${s.terminal === "REAR" ? "REAR" : "FRON"}`,
    `:SYST:RSEN ${s.wiring === "4-wire" ? "ON" : "OFF"}`,
    `:SENS:${first}:NPLC ${nplc}`,
    `:SYST:AZER ${onOff(s.autoZero)}`,
    ...measureRangeCommands(":SENS", s),
  ];
  if (filter.count > 1) {
    out.push(
      `:SENS:AVER:TCON ${filter.moving ? "MOV" : "REP"}`,
      `:SENS:AVER:COUN ${Math.min(100, filter.count)}`,
      ":SENS:AVER ON",
    );
  } else {
    out.push(":SENS:AVER OFF");
  }
  out.push(...sourceRangeCommands(":SOUR", s));
  return out;
}

/** The channel number of a 2900 channel id ("ch2" -> "2"). */
export function channel2900Number(channel: string): "1" | "2" {
  const id = String(channel ?? "")
    .trim()
    .toLowerCase();
  return id === "ch2" || id === "2" || id === "smub" || id === "b" ? "2" : "1";
}

/**
 * The 2900's SCPI: every sense and source header names its channel; the
 * integration time is one setting for voltage and current (there is no
 * resistance form); terminals, auto-zero, filter and readback have no
 * command on this instrument and are not sent (see `settingsNotSent`).
 */
export function buildScpi2900MeasurementConfigCommands(
  s: ScpiMeasurementSettings & { channel: string },
): string[] {
  const c = channel2900Number(s.channel);
  const nplc = clampNplc(s.nplc, NPLC_LIMITS.keysight2900).toFixed(4);
  const [first] = measureWords(s.measureFunction);
  return [
    `:SENS${c}:REM ${s.wiring === "4-wire" ? "ON" : "OFF"}`,
    `:SENS${c}:${first === "VOLT" ? "VOLT" : "CURR"}:NPLC ${nplc}`,
    ...measureRangeCommands(`:SENS${c}`, s),
    ...sourceRangeCommands(`:SOUR${c}`, s),
  ];
}

type SettingKey =
  "terminal" | "wiring" | "autoZero" | "filter" | "readback" | "measureRange";

export type NotSentSettings = Pick<
  ScpiMeasurementSettings,
  | "terminal"
  | "wiring"
  | "autoZero"
  | "filterMode"
  | "filterCount"
  | "sourceReadback"
  | "measureFunction"
  | "measureRange"
> & { modelId: string };

// Per command set: the settings its instrument has no command for, and those
// its set-up leaves as the instrument has them (the 2600 and 2450 TSP set-ups
// carry the source, the limit and the integration time only, plus on the
// 2450 what its readings select per function).
const NOT_SENT: Record<
  string,
  { noCommand?: [string, SettingKey[]]; notInSetUp?: [string, SettingKey[]] }
> = {
  "keysight2900-scpi": {
    noCommand: [
      "Keysight 2900",
      ["terminal", "autoZero", "filter", "readback"],
    ],
  },
  "keithley2400-scpi": { noCommand: ["Keithley 2400", ["readback"]] },
  "keithley2600-tsp": {
    noCommand: ["Keithley 2600", ["terminal", "readback"]],
    notInSetUp: ["2600 TSP", ["wiring", "autoZero", "filter", "measureRange"]],
  },
  "keithley2450-tsp": { notInSetUp: ["2450 TSP", ["filter", "measureRange"]] },
};

function settingText(key: SettingKey, s: NotSentSettings): string {
  switch (key) {
    case "terminal":
      return `端子 ${s.terminal === "REAR" ? "REAR" : "FRONT"}`;
    case "wiring":
      return `接线 ${s.wiring === "4-wire" ? "四线制" : "两线制"}`;
    case "autoZero":
      return `AutoZero ${onOff(s.autoZero)}`;
    case "filter": {
      const filter = filterSetting(s);
      return filter.count > 1
        ? `滤波 ${filter.moving ? "MOV" : "REP"} ${filter.count}`
        : "滤波 OFF";
    }
    case "readback":
      return `源回读 ${onOff(s.sourceReadback)}`;
    case "measureRange": {
      const range = measureRangesFor(s.modelId, s.measureFunction).find(
        (r) => r.id === s.measureRange,
      );
      return `测量量程 ${range?.label ?? s.measureRange}`;
    }
  }
}

/**
 * The operator's settings a command set's set-up leaves out, and why: the
 * text that says so, or null when every setting was sent.
 */
export function settingsNotSent(
  protocolId: string,
  s: NotSentSettings,
): string | null {
  const entry = NOT_SENT[protocolId];
  if (!entry) return null;
  const list = (keys: SettingKey[]) =>
    keys.map((k) => settingText(k, s)).join("、");
  const parts: string[] = [];
  if (entry.noCommand) {
    const [model, keys] = entry.noCommand;
    parts.push(`${model} 没有对应命令，未下发：${list(keys)}`);
  }
  if (entry.notInSetUp) {
    const [set, keys] = entry.notInSetUp;
    parts.push(`${set} 设置不含以下项，仪器保持原设置，未下发：${list(keys)}`);
  }
  return parts.join("；");
}

/**
 * The error queue of each command set: emptied with `clear`, its oldest
 * entry read with `query`.
 */
export function errorQueueCommands(protocolId: string): {
  clear: string;
  query: string;
} {
  switch (protocolId) {
    case "keithley2450-tsp":
      return {
        clear: "eventlog.clear()",
        query: "print(eventlog.next(eventlog.SEV_ERROR))",
      };
    case "keithley2600-tsp":
      return { clear: "errorqueue.clear()", query: "print(errorqueue.next())" };
    case "keithley2400-scpi":
    case "keysight2900-scpi":
      return { clear: "*CLS", query: ":SYST:ERR?" };
    default:
      return { clear: "*CLS", query: "SYST:ERR?" };
  }
}

export function buildTsp2450SourceRangeCommands(
  sourceMode: string,
  sourceRange: string,
): string[] {
  const range = sourceRangeToInstrumentUnit(sourceRange, sourceMode);
  if (range === null) return ["smu.source.autorange = smu.ON"];
  return [
    "smu.source.autorange = smu.OFF",
    `smu.source.range = ${exp6(range)}`,
  ];
}

export function buildTsp2600SourceRangeCommands(
  channel: string,
  sourceMode: string,
  sourceRange: string,
): string[] {
  const c = tspChannelName(channel);
  const letter = sourceMode === "current" ? "i" : "v";
  const range = sourceRangeToInstrumentUnit(sourceRange, sourceMode);
  if (range === null)
    return [`${c}.source.autorange${letter} = ${c}.AUTORANGE_ON`];
  return [
    `${c}.source.autorange${letter} = ${c}.AUTORANGE_OFF`,
    `${c}.source.range${letter} = ${exp6(range)}`,
  ];
}

export interface Tsp2450MeasurementSettings {
  sourceMode: string;
  sourceRange: string;
  compliance: number;
  nplc: number;
  autoZero: boolean;
  sourceReadback: boolean;
  terminal: string;
  wiring: string;
  measureFunction?: string;
}

/**
 * The 2450 keeps integration time, auto-zero and sensing per measure
 * function, and a reading selects the function it needs ("vi" reads current,
 * then voltage; "r" reads resistance): every one of them gets the operator's
 * settings, and the function not sourced comes last so it stays selected.
 * Terminals are one setting of the instrument, under the name its current
 * manual gives (`smu.measure.terminals` is deprecated there).
 */
export function buildTsp2450MeasurementConfigCommands(
  s: Tsp2450MeasurementSettings,
): string[] {
  const current = s.sourceMode === "current";
  const nplc = clampNplc(s.nplc, NPLC_LIMITS.keithley2450).toFixed(6);
  const functions = [
    current ? "FUNC_DC_CURRENT" : "FUNC_DC_VOLTAGE",
    ...(s.measureFunction === "r" ? ["FUNC_RESISTANCE"] : []),
    current ? "FUNC_DC_VOLTAGE" : "FUNC_DC_CURRENT",
  ];
  return [
    `smu.source.func = smu.${current ? "FUNC_DC_CURRENT" : "FUNC_DC_VOLTAGE"}`,
    ...buildTsp2450SourceRangeCommands(s.sourceMode, s.sourceRange),
    current
      ? `smu.source.vlimit.level = ${exp6(s.compliance)}`
      : `smu.source.ilimit.level = ${exp6(s.compliance / 1000)}`,
    ...functions.flatMap((f) => [
      `smu.measure.func = smu.${f}`,
      `smu.measure.nplc = ${nplc}`,
      `smu.measure.autozero.enable = ${tspOnOff(s.autoZero)}`,
      `smu.measure.sense = smu.${s.wiring === "4-wire" ? "SENSE_4WIRE" : "SENSE_2WIRE"}`,
    ]),
    `smu.source.readback = ${tspOnOff(s.sourceReadback)}`,
    `smu.terminals = smu.${s.terminal === "REAR" ? "TERMINALS_REAR" : "TERMINALS_FRONT"}`,
  ];
}

export interface Tsp2600MeasurementSettings {
  channel: string;
  sourceMode: string;
  sourceRange: string;
  compliance: number;
  nplc: number;
}

export function buildTsp2600MeasurementConfigCommands(
  s: Tsp2600MeasurementSettings,
): string[] {
  const c = tspChannelName(s.channel);
  const current = s.sourceMode === "current";
  return [
    `${c}.source.func = ${c}.${current ? "OUTPUT_DCAMPS" : "OUTPUT_DCVOLTS"}`,
    ...buildTsp2600SourceRangeCommands(s.channel, s.sourceMode, s.sourceRange),
    current
      ? `${c}.source.limitv = ${exp6(s.compliance)}`
      : `${c}.source.limiti = ${exp6(s.compliance / 1000)}`,
    `${c}.measure.nplc = ${clampNplc(s.nplc, NPLC_LIMITS.keithley2600).toFixed(6)}`,
  ];
}
