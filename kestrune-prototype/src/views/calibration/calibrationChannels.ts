// The spectrometers the calibration view works on: one channel per spectrum of
// the latest acquisition, each with the settings it was exposed with.

import type { SpectrumFrame } from "../../services/deviceService";
import type { SpectrumParams } from "../../services/spectrumRecordTypes";
import type { AppState } from "../../state/appStateTypes";

export interface Channel {
  serial: string;
  label: string;
  deviceType: string;
  wavelengths: number[];
  intensities: number[];
  params: SpectrumParams;
}

export function settingsParams(state: AppState): SpectrumParams {
  const { integrationTime, averageCount, smoothCount } = state.acquisition;
  return {
    integrationTimeMs: integrationTime,
    averageCount,
    smoothingCount: smoothCount,
  };
}

export function latestFrames(state: AppState): SpectrumFrame[] {
  const { latestSpectra, latestSpectrum } = state.acquisition;
  if (latestSpectra.length > 0) return latestSpectra;
  return latestSpectrum ? [latestSpectrum] : [];
}

export function buildChannels(
  state: AppState,
  deviceSerial: string,
): Channel[] {
  const fallback = settingsParams(state);
  return latestFrames(state).map((frame, i) => {
    const n = i + 1;
    const p = frame.params;
    return {
      serial: frame.serialNumber || deviceSerial || `channel-${n}`,
      label:
        frame.label ||
        frame.deviceType ||
        state.device.deviceType ||
        `通道${n}`,
      deviceType: frame.deviceType || state.device.deviceType || "",
      wavelengths: frame.wavelengths.slice(),
      intensities: frame.intensities.slice(),
      params: p
        ? {
            integrationTimeMs: p.integrationTime,
            averageCount: p.averageCount,
            smoothingCount: p.smoothCount,
          }
        : { ...fallback },
    };
  });
}

export function keySerialOf(channels: Channel[], deviceSerial: string): string {
  return channels[0]?.serial || deviceSerial;
}

export function deviceWavelengthsOf(state: AppState): number[] {
  const latest = state.acquisition.latestSpectrum;
  return latest && latest.wavelengths.length > 0
    ? latest.wavelengths
    : state.device.wavelengths;
}
