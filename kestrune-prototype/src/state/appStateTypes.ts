// What the main window's views share.

import type {
  AcquisitionParams,
  SpectrumFrame,
} from "../services/deviceService";
import type {
  RadiometricCalibration,
  SpectrumRecord,
} from "../services/spectrumRecordTypes";
import {
  defaultSettings,
  type SettingsRecord,
  type SpectrumMode,
} from "./settingsModel";

export type TabTarget =
  | "spectrum"
  | "photometry"
  | "eqe"
  | "plqy"
  | "time"
  | "2450"
  | "data"
  | "calibration"
  | "settings";

export type SpectrumStatus = "ready" | "monitoring" | "complete" | "error";

export interface DualDevice extends AcquisitionParams {
  id: string;
  label: string;
  serialNumber: string;
  deviceType: string;
}

export interface DeviceTelemetry {
  serialNumber: string;
  deviceType: string;
  vendor: string;
  pixelCount: number;
  wavelengths: number[];
  wavelengthCoefficients: number[];
}

export interface AcquisitionState extends AcquisitionParams {
  isRunning: boolean;
  deviceConnected: boolean;
  /** While no device is connected: the one the connection was lost to, when known. */
  goneDevice: { deviceType: string; serialNumber: string } | null;
  scanCount: number;
  latestSpectrum: SpectrumFrame | null;
  latestSpectra: SpectrumFrame[];
  dualDevices: DualDevice[];
  wlMin: number;
  wlMax: number;
  acquisitionError: string | null;
  /**
   * The error of the latest acquisition when it failed, be it a tick of
   * continuous acquisition or one the operator started from the toolbar
   * (单次, 暗背景, 白参考); null once a spectrum arrives after it. While set,
   * the spectra held here predate that failure.
   */
  lastFailure: string | null;
}

export interface SpectrumState {
  mode: SpectrumMode;
  status: SpectrumStatus | string;
  storedDark: SpectrumRecord | null;
  storedReference: SpectrumRecord | null;
  storedCalibration: RadiometricCalibration | null;
  storedCalibrations: Record<string, RadiometricCalibration>;
}

export interface AppState {
  activeTab: TabTarget | string;
  device: DeviceTelemetry;
  acquisition: AcquisitionState;
  spectrum: SpectrumState;
  settings: SettingsRecord;
}

export function initialAppState(): AppState {
  return {
    activeTab: "spectrum",
    device: {
      serialNumber: "",
      deviceType: "",
      vendor: "",
      pixelCount: 0,
      wavelengths: [],
      wavelengthCoefficients: [],
    },
    acquisition: {
      isRunning: false,
      deviceConnected: false,
      goneDevice: null,
      integrationTime: 10,
      averageCount: 1,
      smoothCount: 1,
      scanCount: 0,
      latestSpectrum: null,
      latestSpectra: [],
      dualDevices: [],
      wlMin: 300,
      wlMax: 1100,
      acquisitionError: null,
      lastFailure: null,
    },
    spectrum: {
      mode: "counts",
      status: "ready",
      storedDark: null,
      storedReference: null,
      storedCalibration: null,
      storedCalibrations: {},
    },
    settings: defaultSettings(),
  };
}
