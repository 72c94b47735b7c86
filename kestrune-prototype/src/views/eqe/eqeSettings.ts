// The EQE view's parameters and how they live in the web view's storage.
// Stored values are read leniently: an older or hand-edited entry gives what
// it can, and the defaults fill the rest.

import { EQE_SETTINGS_STORAGE_KEY } from "../../services/storageKeys";
import {
  WAVELENGTH_LIMIT_NM,
  wavelengthWithinLimit,
} from "../../utils/axisRange";

export const PROBE_POSITIONS: readonly string[] = [
  "全关",
  ...Array.from({ length: 16 }, (_, i) => String(i + 1)),
  "全开",
];

export interface EqeSettings {
  emittingAreaMm2: number;
  stableTimeMs: number;
  rangeStartNm: number;
  rangeEndNm: number;
  startLevel: number;
  stopLevel: number;
  stepLevel: number;
  peakThresholdCounts: number;
  probePosition: string;
  filePrefixEnabled: boolean;
  filePrefix: string;
}

export const DEFAULT_EQE_SETTINGS: EqeSettings = {
  emittingAreaMm2: 4,
  stableTimeMs: 100,
  rangeStartNm: 380,
  rangeEndNm: 760,
  startLevel: 0,
  stopLevel: 5,
  stepLevel: 0.1,
  peakThresholdCounts: 0.1,
  probePosition: "全关",
  filePrefixEnabled: false,
  filePrefix: "",
};

/**
 * The longest settling wait per step, ms: an hour, far beyond any device's
 * settling, and well inside what a timer can wait (a longer one fires at once).
 */
export const MAX_STABLE_TIME_MS = 3_600_000;
/** The largest emitting area, mm²: a square metre, beyond any device a sphere or probe takes. */
export const MAX_AREA_MM2 = 1_000_000;
/** The 2450's largest source voltage: its 200 V range, over-range included. */
export const MAX_LEVEL_V = 210;
export const AREA_REFUSED = "面积必须大于 0 mm²，输入未采用";
export const AREA_TOO_LARGE = `面积不能超过 ${MAX_AREA_MM2} mm²（1 m²），输入未采用`;
export const STABLE_TIME_REFUSED = "稳定时长不能为负数，输入未采用";
export const STABLE_TIME_TOO_LONG = `稳定时长不能超过 ${MAX_STABLE_TIME_MS} ms（1 小时），输入未采用`;
export const PEAK_THRESHOLD_REFUSED = "峰强阈值不能为负数，输入未采用";
export const BAND_REFUSED = "起始波长必须小于结束波长，输入未采用";

export type NumericKey = {
  [K in keyof EqeSettings]: EqeSettings[K] extends number ? K : never;
}[keyof EqeSettings];

/** Each numeric field's name as the operator reads it, and its unit. */
export const FIELD_NAMES: Record<NumericKey, [name: string, unit: string]> = {
  emittingAreaMm2: ["面积", "mm²"],
  stableTimeMs: ["稳定时长", "ms"],
  rangeStartNm: ["起始波长", "nm"],
  rangeEndNm: ["结束波长", "nm"],
  startLevel: ["起始电压", "V"],
  stopLevel: ["结束电压", "V"],
  stepLevel: ["步长", "V"],
  peakThresholdCounts: ["峰强阈值", "counts"],
};

export const levelRefused = (key: "startLevel" | "stopLevel") =>
  `${FIELD_NAMES[key][0]}超出源表 ±${MAX_LEVEL_V} V 的范围，输入未采用`;
export const wavelengthRefused = (key: "rangeStartNm" | "rangeEndNm") =>
  `${FIELD_NAMES[key][0]}超出 ${WAVELENGTH_LIMIT_NM.min} ~ ${WAVELENGTH_LIMIT_NM.max} nm 的范围，输入未采用`;
export const emptyRefused = (key: NumericKey) =>
  `${FIELD_NAMES[key][0]}不能为空，输入未采用`;
export const notANumber = (key: NumericKey, text: string) =>
  `${FIELD_NAMES[key][0]}需要一个数字，“${text}”未采用`;

const NUMERIC_KEYS = Object.keys(FIELD_NAMES) as NumericKey[];

/**
 * A value entered for a field as the view may keep it: refused (with why),
 * or taken (with a notice when there is something to say about it).
 */
export function enteredValue(
  key: NumericKey,
  value: number,
): { refused: string } | { value: number; notice: string | null } {
  if (key === "emittingAreaMm2" && !(value > 0))
    return { refused: AREA_REFUSED };
  if (key === "emittingAreaMm2" && value > MAX_AREA_MM2)
    return { refused: AREA_TOO_LARGE };
  if (key === "stableTimeMs" && value < 0)
    return { refused: STABLE_TIME_REFUSED };
  if (key === "stableTimeMs" && value > MAX_STABLE_TIME_MS)
    return { refused: STABLE_TIME_TOO_LONG };
  if (
    (key === "rangeStartNm" || key === "rangeEndNm") &&
    !wavelengthWithinLimit(value)
  )
    return { refused: wavelengthRefused(key) };
  if (key === "peakThresholdCounts" && value < 0)
    return { refused: PEAK_THRESHOLD_REFUSED };
  if (
    (key === "startLevel" || key === "stopLevel") &&
    !(Math.abs(value) <= MAX_LEVEL_V)
  )
    return { refused: levelRefused(key) };
  if (key === "stepLevel") return { value: Math.abs(value), notice: null };
  return { value, notice: null };
}

/** Whether the band would still start below its end with `key` set to `value`. */
function bandKept(key: NumericKey, value: number, current: EqeSettings) {
  if (key === "rangeStartNm") return value < current.rangeEndNm;
  if (key === "rangeEndNm") return current.rangeStartNm < value;
  return true;
}

/**
 * What a text typed into a field does, given the settings it would change:
 * the value the view keeps (null when it keeps the old one) and the message
 * about the entry, which replaces the one about the last entry ("" when
 * there is nothing to say).
 */
export function fieldEntry(
  key: NumericKey,
  text: string,
  current: EqeSettings,
): { value: number | null; kind: "error" | "notice"; message: string } {
  const t = text.trim();
  if (t === "")
    return { value: null, kind: "error", message: emptyRefused(key) };
  const v = Number(t);
  if (!Number.isFinite(v)) {
    return { value: null, kind: "error", message: notANumber(key, t) };
  }
  const entered = enteredValue(key, v);
  if ("refused" in entered) {
    return { value: null, kind: "error", message: entered.refused };
  }
  if (!bandKept(key, entered.value, current)) {
    return { value: null, kind: "error", message: BAND_REFUSED };
  }
  return {
    value: entered.value,
    kind: "notice",
    message: entered.notice ?? "",
  };
}

/** A stored number, or a text or null that converts to one. */
function storedNumber(value: unknown): number | null {
  if (typeof value !== "number" && typeof value !== "string" && value !== null)
    return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

export function parseEqeSettings(text: string | null): EqeSettings {
  const settings = { ...DEFAULT_EQE_SETTINGS };
  if (text === null) return settings;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) {
    return settings;
  }
  const s = stored as Record<string, unknown>;
  for (const key of NUMERIC_KEYS) {
    if (!(key in s)) continue;
    const n = storedNumber(s[key]);
    if (n === null) continue;
    // A stored value the view would refuse keeps the default; one it would
    // bound comes back bounded.
    const entered = enteredValue(key, n);
    if ("value" in entered) settings[key] = entered.value;
  }
  // A band that does not start below its end was never entered here; the
  // default band stands in for it whole.
  if (!(settings.rangeStartNm < settings.rangeEndNm)) {
    settings.rangeStartNm = DEFAULT_EQE_SETTINGS.rangeStartNm;
    settings.rangeEndNm = DEFAULT_EQE_SETTINGS.rangeEndNm;
  }
  if (
    typeof s.probePosition === "string" &&
    PROBE_POSITIONS.includes(s.probePosition)
  ) {
    settings.probePosition = s.probePosition;
  }
  if (typeof s.filePrefixEnabled === "boolean") {
    settings.filePrefixEnabled = s.filePrefixEnabled;
  }
  if (typeof s.filePrefix === "string") settings.filePrefix = s.filePrefix;
  return settings;
}

/** Compact JSON with the keys in their fixed order. */
export function serializeEqeSettings(s: EqeSettings): string {
  const ordered: EqeSettings = {
    emittingAreaMm2: s.emittingAreaMm2,
    stableTimeMs: s.stableTimeMs,
    rangeStartNm: s.rangeStartNm,
    rangeEndNm: s.rangeEndNm,
    startLevel: s.startLevel,
    stopLevel: s.stopLevel,
    stepLevel: s.stepLevel,
    peakThresholdCounts: s.peakThresholdCounts,
    probePosition: s.probePosition,
    filePrefixEnabled: s.filePrefixEnabled,
    filePrefix: s.filePrefix,
  };
  return JSON.stringify(ordered);
}

export function loadEqeSettings(storage: Storage | null): EqeSettings {
  try {
    return parseEqeSettings(storage?.getItem(EQE_SETTINGS_STORAGE_KEY) ?? null);
  } catch {
    return { ...DEFAULT_EQE_SETTINGS };
  }
}

/** Throws when the storage refuses the entry (full, or switched off). */
export function saveEqeSettings(storage: Storage, s: EqeSettings): void {
  storage.setItem(EQE_SETTINGS_STORAGE_KEY, serializeEqeSettings(s));
}
