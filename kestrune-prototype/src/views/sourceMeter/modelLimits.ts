// What each model sources and takes as a limit (DC), in the page's units (V
// and mA). The program refuses the same values on every command that sources;
// the measurement set-up is written as plain commands, so the page holds it to
// this table itself before anything reaches the instrument.

import { sourceRangeToBaseUnit } from "./commandBuilders";

/** `[lo, hi]`; `lo` 0 means any value above 0. */
type Span = readonly [number, number];

export interface ModelLimits {
  label: string;
  /** The largest level, over-range included. */
  maxVolts: number;
  maxMa: number;
  /** The largest fixed source range. */
  voltageRange: number;
  currentRangeMa: number;
  /** V, the limit of a current source. */
  voltageLimit: Span;
  /** mA, the limit of a voltage source. */
  currentLimitMa: Span;
}

const K2600_HIGH_CURRENT = {
  maxVolts: 202,
  maxMa: 1515,
  voltageRange: 200,
  currentRangeMa: 1500,
  voltageLimit: [0.02, 200],
  currentLimitMa: [1e-5, 3000],
} as const;
const K2600_LOW_CURRENT = {
  ...K2600_HIGH_CURRENT,
  currentLimitMa: [1e-7, 1500],
} as const;
const K2900 = {
  maxVolts: 210,
  maxMa: 3030,
  voltageRange: 200,
  currentRangeMa: 3000,
  voltageLimit: [0, 210],
  currentLimitMa: [0, 3030],
} as const;

export const SOURCE_METER_MODEL_LIMITS: Record<string, ModelLimits> = {
  keithley2400: {
    label: "Keithley 2400",
    maxVolts: 210,
    maxMa: 1050,
    voltageRange: 200,
    currentRangeMa: 1000,
    voltageLimit: [0, 210],
    currentLimitMa: [0, 1050],
  },
  keithley2450: {
    label: "Keithley 2450",
    maxVolts: 210,
    maxMa: 1050,
    voltageRange: 200,
    currentRangeMa: 1000,
    voltageLimit: [0.02, 210],
    currentLimitMa: [1e-6, 1050],
  },
  keithley2611: { label: "Keithley 2611", ...K2600_HIGH_CURRENT },
  keithley2614: { label: "Keithley 2614", ...K2600_HIGH_CURRENT },
  keithley2632: { label: "Keithley 2632", ...K2600_LOW_CURRENT },
  keithley2636: { label: "Keithley 2636", ...K2600_LOW_CURRENT },
  keysight2901: { label: "Keysight 2901", ...K2900 },
  keysight2912: { label: "Keysight 2912", ...K2900 },
};

/** A number as the program writes it in its messages (C's `%g`). */
export function formatG(x: number): string {
  if (x === 0 || !Number.isFinite(x)) return String(x);
  const exponent = Number(x.toExponential(5).split("e")[1]);
  if (exponent >= -4 && exponent < 6) return String(Number(x.toPrecision(6)));
  const [mantissa] = x.toExponential(5).split("e");
  const digits = String(Math.abs(exponent)).padStart(2, "0");
  return `${mantissa.replace(/\.?0+$/, "")}e${exponent < 0 ? "-" : "+"}${digits}`;
}

/**
 * The program's refusal of a level, a limit or a fixed source range the model
 * cannot take, or null when it takes them all. Values that are not numbers,
 * and models without a table, pass.
 */
export function modelLimitRefusal(
  modelId: string,
  sourceMode: string,
  levels: number[],
  compliance: number | null,
  sourceRange: string,
): string | null {
  const m = SOURCE_METER_MODEL_LIMITS[modelId];
  if (!m) return null;
  const current = sourceMode === "current";
  const levelUnit = current ? "mA" : "V";
  const limitUnit = current ? "V" : "mA";
  const maxLevel = current ? m.maxMa : m.maxVolts;
  const g = formatG;
  for (const level of levels) {
    if (Number.isFinite(level) && Math.abs(level) > maxLevel) {
      return `源电平 ${g(level)} ${levelUnit} 超出 ${m.label} 的输出范围 -${g(maxLevel)} 至 ${g(maxLevel)} ${levelUnit}`;
    }
  }
  if (compliance !== null && Number.isFinite(compliance)) {
    const [lo, hi] = current ? m.voltageLimit : m.currentLimitMa;
    const below = lo > 0 ? compliance < lo : compliance <= 0;
    if (below || compliance > hi) {
      return lo > 0
        ? `限值 ${g(compliance)} ${limitUnit} 超出 ${m.label} 的限值范围 ${g(lo)} 至 ${g(hi)} ${limitUnit}`
        : `限值 ${g(compliance)} ${limitUnit} 超出 ${m.label} 的限值范围：须大于 0 且不超过 ${g(hi)} ${limitUnit}`;
    }
  }
  const fixed = sourceRangeToBaseUnit(sourceRange);
  const largest = current ? m.currentRangeMa : m.voltageRange;
  if (fixed !== null && fixed > largest) {
    return `源量程 ${g(fixed)} ${levelUnit} 超出 ${m.label} 的最大源量程 ${g(largest)} ${levelUnit}`;
  }
  return null;
}
