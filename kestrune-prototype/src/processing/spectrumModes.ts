// The six measurement modes: what each one is called in files, its unit, and
// the extension and abbreviation its saved files carry.

import { SPECTRUM_MODES, type SpectrumMode } from "../state/settingsModel";

export { SPECTRUM_MODES, type SpectrumMode };

export interface ModeInfo {
  label: string;
  unit: string;
  extension: string;
  abbreviation: string;
}

export const MODE_INFO: Record<SpectrumMode, ModeInfo> = {
  counts: {
    label: "光谱",
    unit: "Counts",
    extension: ".raw",
    abbreviation: "raw",
  },
  dark: {
    label: "扣暗光谱",
    unit: "Counts",
    extension: ".sraw",
    abbreviation: "sraw",
  },
  trans: { label: "透射率", unit: "%", extension: ".trs", abbreviation: "trs" },
  ref: { label: "反射率", unit: "%", extension: ".rfc", abbreviation: "rfc" },
  abs: { label: "吸光度", unit: "Abs", extension: ".abs", abbreviation: "abs" },
  power: {
    label: "光功率",
    unit: "μW/nm",
    extension: ".pwr",
    abbreviation: "pwr",
  },
};

export function isSpectrumMode(value: unknown): value is SpectrumMode {
  return (SPECTRUM_MODES as readonly unknown[]).includes(value);
}

/** A mode key from anywhere; an unknown one reads as raw counts. */
export function modeInfo(mode: unknown): ModeInfo {
  return isSpectrumMode(mode) ? MODE_INFO[mode] : MODE_INFO.counts;
}
