// The EQE view's parameters and how they live in the web view's storage.
// Stored values are read leniently: an older or hand-edited entry gives what
// it can, and the defaults fill the rest.

import { EQE_SETTINGS_STORAGE_KEY } from "../../services/storageKeys";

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

type NumericKey = {
  [K in keyof EqeSettings]: EqeSettings[K] extends number ? K : never;
}[keyof EqeSettings];

const NUMERIC_KEYS: NumericKey[] = [
  "emittingAreaMm2",
  "stableTimeMs",
  "rangeStartNm",
  "rangeEndNm",
  "startLevel",
  "stopLevel",
  "stepLevel",
  "peakThresholdCounts",
];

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
    if (n !== null) settings[key] = key === "stepLevel" ? Math.abs(n) : n;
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
