// The per-device records kept beside the program: stored spectra (dark, white
// reference, calibration spectra) and radiometric calibrations.

export interface SpectrumParams {
  integrationTimeMs: number;
  averageCount: number;
  smoothingCount: number;
}

export interface WavelengthRange {
  min: number;
  max: number;
}

export interface LampPoint {
  wavelength: number;
  power: number;
}

export interface SpectrumRecord {
  wavelengths: number[];
  intensities: number[];
  params: SpectrumParams;
  vendor: string | null;
  model: string;
  serial: string;
  capturedAt: string;
}

export interface RadiometricCalibration {
  deviceSerial: string;
  deviceModel: string;
  wavelengths: number[];
  /** (µW/nm)·s per count; NaN where a pixel has no valid coefficient. */
  responseCoefficients: number[];
  standardLampFile: string;
  lampWavelengthRange?: WavelengthRange;
  lampData?: LampPoint[];
  interpolatedPowers?: number[];
  darkSpectrum?: SpectrumRecord;
  s0RawSpectrum?: SpectrumRecord;
  s0SubtractedSpectrum?: SpectrumRecord;
  validWavelengthRange?: WavelengthRange;
  capturedAt: string;
  params: SpectrumParams;
}

export interface CalibrationSet {
  dark: SpectrumRecord | null;
  reference: SpectrumRecord | null;
  radiometricCalibration: RadiometricCalibration | null;
}
