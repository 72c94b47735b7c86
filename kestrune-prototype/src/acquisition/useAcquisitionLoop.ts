// Continuous acquisition arrives with the live-spectrum work; until then the
// hook keeps its place in the shell with the interface the shell relies on.

import type { DeviceParams, SpectrumFrame } from "../services/deviceService";

export interface AcquisitionLoopResult {
  acquisitionError: string | null;
}

export function useAcquisitionLoop(
  _isRunning: boolean,
  _integrationTime: number,
  _averageCount: number,
  _smoothCount: number,
  _onSpectrum: (frame: SpectrumFrame) => void,
  _devices: DeviceParams[] = [],
  _onSpectra?: (frames: SpectrumFrame[]) => void,
): AcquisitionLoopResult {
  return { acquisitionError: null };
}
