// Measurement-setting command lists in SCPI, 2450 TSP and 2600 TSP, and the
// unit conversions of range ids they need. Levels travel between page and
// program in V and mA; the instrument wants amperes.

export type SourceMode = "voltage" | "current";

const exp6 = (value: number) => value.toExponential(6);
const onOff = (flag: boolean) => (flag ? "ON" : "OFF");
const tspOnOff = (flag: boolean) => (flag ? "smu.ON" : "smu.OFF");

function clampNplc(nplc: number | undefined, min: number): number {
  const value = !nplc || !Number.isFinite(nplc) ? 1 : nplc;
  return Math.min(10, Math.max(min, value));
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

export function buildMeasurementConfigCommands(
  s: ScpiMeasurementSettings,
): string[] {
  const nplc = clampNplc(s.nplc, 0.01).toFixed(3);
  const filterMode = s.filterMode ?? "off";
  const filterCount =
    filterMode === "off" ? 1 : Math.max(1, Math.round(s.filterCount || 1));
  const functions =
    s.measureFunction === "vi"
      ? ["CURR", "VOLT"]
      : s.measureFunction === "v"
        ? ["VOLT"]
        : s.measureFunction === "r"
          ? ["RES"]
          : ["CURR"];
  const out = [
    `ROUT:TERM ${s.terminal === "REAR" ? "REAR" : "FRONT"}`,
    `SENS:VOLT:RSEN ${s.wiring === "4-wire" ? "ON" : "OFF"}`,
  ];
  for (const f of functions) {
    out.push(`SENS:${f}:NPLC ${nplc}`, `SENS:${f}:AZER ${onOff(s.autoZero)}`);
  }
  // A voltage-only read offers voltage ranges, whose ids are volts; read as
  // milliamperes they would pin the current range a thousandfold off.
  const voltsRange =
    s.measureFunction === "v" ? sourceRangeToBaseUnit(s.measureRange) : null;
  const measureAmps =
    s.measureFunction === "v" ? null : currentRangeToAmp(s.measureRange);
  if (measureAmps === null) {
    out.push("SENS:CURR:RANG:AUTO ON");
  } else {
    out.push("SENS:CURR:RANG:AUTO OFF", `SENS:CURR:RANG ${exp6(measureAmps)}`);
  }
  if (voltsRange === null) {
    out.push("SENS:VOLT:RANG:AUTO ON");
  } else {
    out.push("SENS:VOLT:RANG:AUTO OFF", `SENS:VOLT:RANG ${voltsRange}`);
  }
  for (const f of functions) {
    if (filterCount > 1) {
      out.push(
        `SENS:${f}:AVER:TCON ${filterMode === "mov" ? "MOV" : "REP"}`,
        `SENS:${f}:AVER:COUN ${filterCount}`,
        `SENS:${f}:AVER ON`,
      );
    } else {
      out.push(`SENS:${f}:AVER OFF`);
    }
  }
  const src = s.sourceMode === "voltage" ? "VOLT" : "CURR";
  const range = sourceRangeToBaseUnit(s.sourceRange, s.sourceMode);
  if (range === null) {
    out.push(`SOUR:${src}:RANG:AUTO ON`);
  } else {
    const text = s.sourceMode === "current" ? exp6(range / 1000) : `${range}`;
    out.push(`SOUR:${src}:RANG:AUTO OFF`, `SOUR:${src}:RANG ${text}`);
  }
  out.push(`SOUR:${src}:READ:BACK ${onOff(s.sourceReadback)}`);
  return out;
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
}

export function buildTsp2450MeasurementConfigCommands(
  s: Tsp2450MeasurementSettings,
): string[] {
  const current = s.sourceMode === "current";
  return [
    `smu.source.func = smu.${current ? "FUNC_DC_CURRENT" : "FUNC_DC_VOLTAGE"}`,
    ...buildTsp2450SourceRangeCommands(s.sourceMode, s.sourceRange),
    current
      ? `smu.source.vlimit.level = ${exp6(s.compliance)}`
      : `smu.source.ilimit.level = ${exp6(s.compliance / 1000)}`,
    `smu.measure.func = smu.${current ? "FUNC_DC_VOLTAGE" : "FUNC_DC_CURRENT"}`,
    `smu.measure.nplc = ${clampNplc(s.nplc, 0.001).toFixed(6)}`,
    `smu.measure.autozero.enable = ${tspOnOff(s.autoZero)}`,
    `smu.source.readback = ${tspOnOff(s.sourceReadback)}`,
    `smu.measure.terminals = smu.${s.terminal === "REAR" ? "TERMINALS_REAR" : "TERMINALS_FRONT"}`,
    `smu.measure.sense = smu.${s.wiring === "4-wire" ? "SENSE_4WIRE" : "SENSE_2WIRE"}`,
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
    `${c}.measure.nplc = ${clampNplc(s.nplc, 0.001).toFixed(6)}`,
  ];
}
