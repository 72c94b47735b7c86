// The spectral power distribution the CIE view measures: every spectrum the
// acquisition last published, through its own device's radiometric
// calibration, stitched into one µW/nm curve.

import {
  computePowerTrace,
  stitchPowerTraces,
  type PowerTrace,
} from "../../processing/spectrumProcessing";
import type { SpectrumFrame } from "../../services/deviceService";
import type { SpectrumRecord } from "../../services/spectrumRecordTypes";
import type { AppState } from "../../state/appStateTypes";

export const WARN_NO_INPUT = "暂无公共采集光谱";

export interface DeviceEntry {
  label?: string;
  model: string;
  serial: string;
  pointCount: number;
}

export interface PowerDistribution {
  wavelengths: number[];
  /** µW/nm */
  values: number[];
  /** The stitching or no-input warning, when there is one. */
  warning: string | null;
  /** "<name>: <warning>" of each spectrum left out. */
  traceWarnings: string[];
  devices: DeviceEntry[];
  inputCount: number;
}

export function inputSpectra(state: AppState): SpectrumFrame[] {
  const { latestSpectra, latestSpectrum } = state.acquisition;
  if (latestSpectra.length > 0) return latestSpectra;
  if (latestSpectrum && latestSpectrum.wavelengths.length > 0) {
    return [latestSpectrum];
  }
  return [];
}

export interface PowerContext {
  /** The connected device's serial. */
  deviceSerial: string;
  vendor: string | null;
  now: Date;
}

function record(
  frame: SpectrumFrame,
  state: AppState,
  serial: string,
  ctx: PowerContext,
): SpectrumRecord {
  const p = frame.params;
  const a = state.acquisition;
  return {
    wavelengths: frame.wavelengths,
    intensities: frame.intensities,
    params: {
      integrationTimeMs: p?.integrationTime ?? a.integrationTime,
      averageCount: p?.averageCount ?? a.averageCount,
      smoothingCount: p?.smoothCount ?? a.smoothCount,
    },
    vendor: ctx.vendor,
    model: frame.deviceType || state.device.deviceType,
    serial: frame.serialNumber || serial,
    capturedAt: ctx.now.toISOString(),
  };
}

export function powerDistribution(
  state: AppState,
  ctx: PowerContext,
): PowerDistribution {
  const frames = inputSpectra(state);
  const { dualDevices } = state.acquisition;
  const { storedCalibrations, storedCalibration } = state.spectrum;
  const devices = frames.map((frame, i): DeviceEntry => {
    const entry: DeviceEntry = {
      model:
        frame.deviceType ||
        dualDevices[i]?.deviceType ||
        state.device.deviceType,
      serial:
        frame.serialNumber || dualDevices[i]?.serialNumber || ctx.deviceSerial,
      pointCount: frame.wavelengths.length,
    };
    if (frame.label) entry.label = frame.label;
    return entry;
  });
  if (frames.length === 0) {
    return {
      wavelengths: [],
      values: [],
      warning: WARN_NO_INPUT,
      traceWarnings: [],
      devices,
      inputCount: 0,
    };
  }

  const traces: PowerTrace[] = [];
  const traceWarnings: string[] = [];
  frames.forEach((frame, i) => {
    const serial =
      frame.serialNumber ||
      dualDevices[i]?.serialNumber ||
      ctx.deviceSerial ||
      "";
    // The general calibration belongs to the active device: with several
    // spectra it cannot be told which of them that is.
    const calibration =
      (serial !== "" ? storedCalibrations[serial] : undefined) ??
      (frames.length === 1 ? storedCalibration : null);
    const { trace, warning } = computePowerTrace({
      sample: record(frame, state, serial, ctx),
      calibration,
      dark: null,
      label: frame.label || frame.deviceType || serial,
    });
    if (trace) traces.push(trace);
    if (warning) {
      const name = frame.label || serial || String(i + 1);
      traceWarnings.push(`${name}: ${warning}`);
    }
  });
  const stitched = stitchPowerTraces(traces);
  return {
    wavelengths: stitched.wavelengths,
    values: stitched.values,
    warning: stitched.warning,
    traceWarnings,
    devices,
    inputCount: frames.length,
  };
}
