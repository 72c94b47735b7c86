// The operator's settings record: its defaults and the normaliser that every
// record passes on loading, applying, resetting and before saving.

import { joinPath } from "../utils/paths";
import { normalizeVendor } from "../services/device/vendor";

export const SPECTRUM_MODES = [
  "counts",
  "dark",
  "trans",
  "ref",
  "abs",
  "power",
] as const;
export type SpectrumMode = (typeof SPECTRUM_MODES)[number];

export interface ValueRange {
  min: number;
  max: number;
}

/** A wavelength range; a null bound stands for the device's own bound. */
export interface OptionalRange {
  min: number | null;
  max: number | null;
}

export type CalibrationRangeMode = "auto" | "manual" | "global";

export interface CalibrationRange extends ValueRange {
  mode: CalibrationRangeMode | string;
}

export interface SpectrumSettings {
  yRanges: Record<SpectrumMode, ValueRange> & Record<string, ValueRange>;
  xRange: OptionalRange;
  saveRange: OptionalRange;
  saveRangeMode: "auto" | "manual" | string;
  defaultIntegrationTime: number;
  defaultAverageCount: number;
  defaultSmoothCount: number;
  dataPath: string;
  [extra: string]: unknown;
}

export interface CalibrationSettings {
  standardLampPath: string;
  wavelengthInterval: number;
  spectrumRange: CalibrationRange;
  darkSubtractedRange: CalibrationRange;
  coefficientRange: CalibrationRange;
  powerRange: CalibrationRange;
  xRange: OptionalRange;
  [extra: string]: unknown;
}

export interface GlobalSettings {
  language: string;
  dataRootPath: string;
  serialNumber: string;
  projectName: string;
  projectPath: string;
  spectrometerVendor: string;
  sourceMeter: string;
  defaultMode: string;
  autoSave: boolean;
  autoSavePath: string;
  showDebugPanel: boolean;
  [extra: string]: unknown;
}

export interface SettingsRecord {
  spectrum: SpectrumSettings;
  smu2450: Record<string, unknown>;
  eqe: Record<string, unknown>;
  plqy: Record<string, unknown>;
  calibration: CalibrationSettings;
  global: GlobalSettings;
  [extra: string]: unknown;
}

const DEFAULTS: SettingsRecord = {
  spectrum: {
    yRanges: {
      counts: { min: -1000, max: 70000 },
      dark: { min: -1000, max: 70000 },
      trans: { min: -10, max: 120 },
      ref: { min: -10, max: 120 },
      abs: { min: -0.2, max: 3 },
      power: { min: 0, max: 50000 },
    },
    xRange: { min: null, max: null },
    saveRange: { min: null, max: null },
    saveRangeMode: "auto",
    defaultIntegrationTime: 10,
    defaultAverageCount: 1,
    defaultSmoothCount: 1,
    dataPath: "",
  },
  smu2450: {
    defaultVoltage: 0,
    defaultCurrentLimit: 100,
    ivStartV: -2,
    ivEndV: 2,
    ivStep: 0.1,
  },
  eqe: { startWavelength: 300, endWavelength: 1100, stepInterval: 10 },
  plqy: {
    excitationStart: 350,
    excitationEnd: 450,
    fluorescenceStart: 500,
    fluorescenceEnd: 800,
  },
  calibration: {
    standardLampPath: "C:\\Program Files\\Kestrune\\calib",
    wavelengthInterval: 10,
    spectrumRange: { min: 0, max: 70000, mode: "global" },
    darkSubtractedRange: { min: 0, max: 70000, mode: "global" },
    coefficientRange: { min: 0, max: 20, mode: "global" },
    powerRange: { min: 0, max: 50, mode: "global" },
    xRange: { min: null, max: null },
  },
  global: {
    language: "中文",
    dataRootPath: "",
    serialNumber: "",
    projectName: "default",
    projectPath: "",
    spectrometerVendor: "Tolvex",
    sourceMeter: "Keithley2450",
    defaultMode: "counts",
    autoSave: true,
    autoSavePath: "",
    showDebugPanel: false,
  },
};

export function defaultSettings(): SettingsRecord {
  return structuredClone(DEFAULTS);
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function group(value: unknown): Loose {
  return isObject(value) ? value : {};
}

function nonEmptyText(value: unknown): string {
  return typeof value === "string" && value !== "" ? value : "";
}

/**
 * The project's data folder. Without a project there is none: an empty path
 * keeps savers from writing into the root of whatever drive the program runs on.
 */
export function projectDataPath(projectPath: string): string {
  return projectPath === "" ? "" : joinPath(projectPath, "data");
}

/** A vendor the program drives keeps its name; any other text stays as the operator wrote it. */
export function normalizeVendorName(name: string): string {
  return normalizeVendor(name) ?? name;
}

function sameKind(value: unknown, template: unknown): boolean {
  if (typeof template === "number")
    return typeof value === "number" && Number.isFinite(value);
  if (typeof template === "string" || typeof template === "boolean")
    return typeof value === typeof template;
  if (isObject(template)) return isObject(value);
  return true;
}

/**
 * The loaded keys whose values are of the default's kind. A key the defaults
 * hold but with a value of another kind counts as missing, so the default
 * stands: a hand-edited "abc" for a number would otherwise reach the
 * acquisition as its integration time.
 */
function sameKinds(loaded: Loose, template: object): Loose {
  const kept: Loose = {};
  for (const [key, value] of Object.entries(loaded)) {
    if (
      !Object.hasOwn(template, key) ||
      sameKind(value, (template as Loose)[key])
    )
      kept[key] = value;
  }
  return kept;
}

const VALUE_RANGE: ValueRange = { min: 0, max: 0 };

/** A bound of a wavelength range: a finite number, or null for the device's own. */
function optionalBound(value: unknown, fallback: number | null): number | null {
  if (value === null) return null;
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function optionalRange(value: unknown, fallback: OptionalRange): OptionalRange {
  if (!isObject(value)) return structuredClone(fallback);
  return {
    min: optionalBound(value.min, fallback.min),
    max: optionalBound(value.max, fallback.max),
  };
}

function sameRange(value: unknown, min: number, max: number): boolean {
  return isObject(value) && value.min === min && value.max === max;
}

function normalizeYRanges(loaded: unknown): SpectrumSettings["yRanges"] {
  const ranges: Loose = structuredClone(DEFAULTS.spectrum.yRanges);
  for (const [mode, range] of Object.entries(group(loaded))) {
    if (!isObject(range)) continue;
    const merged = {
      ...group(ranges[mode]),
      ...sameKinds(structuredClone(range), VALUE_RANGE),
    };
    if (sameKind(merged.min, 0) && sameKind(merged.max, 0))
      ranges[mode] = merged;
  }
  // Ranges that earlier versions stored as their defaults give way to today's.
  if (sameRange(ranges.dark, -200, 7000)) {
    ranges.dark = { ...DEFAULTS.spectrum.yRanges.dark };
  }
  if (sameRange(ranges.power, 0, 50)) {
    ranges.power = { ...DEFAULTS.spectrum.yRanges.power };
  }
  return ranges as SpectrumSettings["yRanges"];
}

export function normalizeSettings(record: unknown): SettingsRecord {
  const source = structuredClone(group(record));
  const loadedSpectrum = group(source.spectrum);
  const loadedCalibration = group(source.calibration);
  const loadedGlobal = group(source.global);
  const defaults = defaultSettings();

  const projectPath =
    nonEmptyText(loadedGlobal.projectPath) ||
    nonEmptyText(loadedGlobal.dataRootPath);
  const dataPath = projectDataPath(projectPath);
  const xRange = optionalRange(loadedSpectrum.xRange, defaults.spectrum.xRange);

  const spectrum: SpectrumSettings = {
    ...defaults.spectrum,
    ...sameKinds(loadedSpectrum, defaults.spectrum),
    yRanges: normalizeYRanges(loadedSpectrum.yRanges),
    xRange,
    saveRange: optionalRange(loadedSpectrum.saveRange, xRange),
    saveRangeMode:
      typeof loadedSpectrum.saveRangeMode === "string"
        ? loadedSpectrum.saveRangeMode
        : "auto",
    dataPath,
  };

  const dc = defaults.calibration;
  const layer = (key: string) =>
    sameKinds(group(loadedCalibration[key]), dc.spectrumRange);
  const calibration: CalibrationSettings = {
    ...dc,
    ...sameKinds(loadedCalibration, dc),
    spectrumRange: { ...dc.spectrumRange, ...layer("spectrumRange") },
    darkSubtractedRange: {
      ...dc.darkSubtractedRange,
      ...layer("spectrumRange"),
      ...layer("darkSubtractedRange"),
    },
    coefficientRange: {
      ...dc.coefficientRange,
      ...layer("displayRange"),
      ...layer("coefficientRange"),
    },
    powerRange: { ...dc.powerRange, ...layer("powerRange") },
    xRange: structuredClone(xRange),
  };

  const vendor = loadedGlobal.spectrometerVendor;
  const global: GlobalSettings = {
    ...defaults.global,
    ...sameKinds(loadedGlobal, defaults.global),
    dataRootPath: projectPath,
    projectPath,
    autoSavePath: dataPath,
    spectrometerVendor:
      typeof vendor === "string" ? normalizeVendorName(vendor) : "Tolvex",
    showDebugPanel:
      typeof loadedGlobal.showDebugPanel === "boolean"
        ? loadedGlobal.showDebugPanel
        : false,
  };

  return {
    ...source,
    spectrum,
    smu2450: isObject(source.smu2450) ? source.smu2450 : defaults.smu2450,
    eqe: isObject(source.eqe) ? source.eqe : defaults.eqe,
    plqy: isObject(source.plqy) ? source.plqy : defaults.plqy,
    calibration,
    global,
  };
}
