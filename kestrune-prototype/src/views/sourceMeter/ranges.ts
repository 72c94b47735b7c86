// Source and measure ranges per model family. Voltage ids are volts, current
// ids milliamperes, as the operator reads them on the instrument's front panel.

export interface RangeEntry {
  id: string;
  label: string;
  value: number | null;
  kind: "auto" | "fixed";
}

export interface ModelRanges {
  sourceVoltageRanges: RangeEntry[];
  sourceCurrentRanges: RangeEntry[];
  measureVoltageRanges: RangeEntry[];
  measureCurrentRanges: RangeEntry[];
}

const AUTO: RangeEntry = {
  id: "auto",
  label: "自动",
  value: null,
  kind: "auto",
};

function list(entries: [string, string][]): RangeEntry[] {
  return [
    AUTO,
    ...entries.map(([id, label]): RangeEntry => ({
      id,
      label,
      value: Number(id),
      kind: "fixed",
    })),
  ];
}

const V_200MV_UP: [string, string][] = [
  ["0.2", "200 mV"],
  ["2", "2 V"],
  ["20", "20 V"],
  ["200", "200 V"],
];
const I_1UA_UP: [string, string][] = [
  ["0.001", "1 uA"],
  ["0.01", "10 uA"],
  ["0.1", "100 uA"],
  ["1", "1 mA"],
  ["10", "10 mA"],
  ["100", "100 mA"],
  ["1000", "1 A"],
];
const I_100NA_UP: [string, string][] = [["0.0001", "100 nA"], ...I_1UA_UP];
const I_10NA_UP: [string, string][] = [["0.00001", "10 nA"], ...I_100NA_UP];

function family(voltage: [string, string][], current: [string, string][]) {
  return {
    sourceVoltageRanges: list(voltage),
    sourceCurrentRanges: list(current),
    measureVoltageRanges: list(voltage),
    measureCurrentRanges: list(current),
  };
}

const K2450 = family([["0.02", "20 mV"], ...V_200MV_UP], I_10NA_UP);
const K2600 = family(V_200MV_UP, I_100NA_UP);
const K2400 = family(V_200MV_UP, I_1UA_UP);
const K2900 = family(V_200MV_UP, I_10NA_UP);

export const SOURCE_METER_RANGE_TABLES: Record<string, ModelRanges> = {
  keithley2450: K2450,
  keithley2611: K2600,
  keithley2614: K2600,
  keithley2632: K2600,
  keithley2636: K2600,
  keithley2400: K2400,
  keysight2901: K2900,
  keysight2912: K2900,
};

export function rangesForModel(modelId: string): ModelRanges {
  return SOURCE_METER_RANGE_TABLES[modelId] ?? K2450;
}

const PREFERRED_VOLTAGE = ["20", "200", "2", "0.2"];
const PREFERRED_CURRENT = ["100", "10", "1", "1000"];

/** The fixed range a switch from automatic to fixed starts on. */
export function preferredFixedRange(
  ranges: RangeEntry[],
  voltage: boolean,
): string {
  const ids = new Set(ranges.map((r) => r.id));
  const preferred = (voltage ? PREFERRED_VOLTAGE : PREFERRED_CURRENT).find(
    (id) => ids.has(id),
  );
  return preferred ?? ranges.find((r) => r.kind === "fixed")?.id ?? "auto";
}

/** The source ranges the workbench offers for a model and source mode. */
export function sourceRangesFor(modelId: string, mode: string): RangeEntry[] {
  const ranges = rangesForModel(modelId);
  return mode === "voltage"
    ? ranges.sourceVoltageRanges
    : ranges.sourceCurrentRanges;
}

/** Voltage ranges only when voltage alone is read; every other read mode ranges current. */
export function measureRangesFor(
  modelId: string,
  measureFunction: string,
): RangeEntry[] {
  const ranges = rangesForModel(modelId);
  return measureFunction === "v"
    ? ranges.measureVoltageRanges
    : ranges.measureCurrentRanges;
}
