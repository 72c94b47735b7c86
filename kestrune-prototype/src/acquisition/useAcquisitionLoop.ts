// Continuous acquisition for the shell: runs the loop while `isRunning` is
// set, keeps the device's parameters in step with the controls while it is
// not, and keeps a preview frame on the device's axis.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  acquireMultiSpectrum,
  acquireSpectrum,
  applyAcquisitionParams,
  getConnectionStatus,
  getDeviceSnapshot,
  getDualDevices,
  getWavelengthRange,
  isDualMode,
  normalizeIntegrationTimeMs,
  subscribeSpectrum,
  type DeviceParams,
  type SpectrumFrame,
} from "../services/deviceService";
import {
  AcquisitionLoop,
  normalizeParams,
  polledPreview,
  PREVIEW_POLL_MS,
  zeroPlaceholder,
  type LoopDevice,
  type LoopInputs,
} from "./acquisitionLoop";

export interface AcquisitionLoopResult {
  data: SpectrumFrame;
  isRealDevice: boolean;
  deviceType: string;
  wlMin: number;
  wlMax: number;
  acquisitionError: string | null;
  /** The next frame the running loop acquires after the call; null when it is not running. */
  nextFrame: () => Promise<SpectrumFrame | null>;
}

const device: LoopDevice = {
  isDualMode,
  normalizeIntegrationTimeMs: (value) => normalizeIntegrationTimeMs(value),
  applyAcquisitionParams,
  acquireSpectrum,
  acquireMultiSpectrum,
  getWavelengthRange,
};

const isReal = () => getConnectionStatus() === "connected-real";

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : "未知错误";
}

export function useAcquisitionLoop(
  isRunning: boolean,
  integrationTime: number,
  averageCount: number,
  smoothCount: number,
  onSpectrum: (frame: SpectrumFrame) => void,
  devices: DeviceParams[] = [],
  onSpectra?: (frames: SpectrumFrame[]) => void,
  onOutcome?: (failure: string | null) => void,
): AcquisitionLoopResult {
  // The preview follows every frame without rendering the shell again: only
  // the spectrum view and the scan counter render live frames.
  const preview = useRef<SpectrumFrame | null>(null);
  if (preview.current === null) {
    const range = getWavelengthRange();
    preview.current = zeroPlaceholder(range.min, range.max);
  }
  const setData = useCallback((frame: SpectrumFrame) => {
    preview.current = frame;
  }, []);
  const [isRealDevice, setIsRealDevice] = useState(isReal);
  const [deviceType, setDeviceType] = useState("");
  const [acquisitionError, setAcquisitionError] = useState<string | null>(null);

  const latest = useRef<LoopInputs>({
    isRunning,
    integrationTime,
    averageCount,
    smoothCount,
    devices,
    onSpectrum,
    onSpectra,
    onOutcome,
  });
  latest.current = {
    isRunning,
    integrationTime,
    averageCount,
    smoothCount,
    devices,
    onSpectrum,
    onSpectra,
    onOutcome,
  };

  const loop = useMemo(
    () =>
      new AcquisitionLoop(device, () => latest.current, {
        preview: setData,
        error: setAcquisitionError,
      }),
    [setData],
  );

  const nextFrame = useCallback(() => loop.nextFrame(), [loop]);

  useEffect(() => {
    if (!isRunning) return;
    void loop.start();
    return () => loop.stop();
  }, [isRunning, loop]);

  useEffect(() => {
    // Two devices take their own parameters with each acquisition; there is no
    // active device to set them on in between.
    if (isRunning || !isReal() || isDualMode()) return;
    const p = normalizeParams(device, {
      integrationTime,
      averageCount,
      smoothCount,
    });
    let current = true;
    // A value the device refused must be seen now, not only when a frame is taken.
    applyAcquisitionParams(p.integrationTime, p.averageCount, p.smoothCount)
      .then(() => current && setAcquisitionError(null))
      .catch(
        (error) =>
          current && setAcquisitionError(`参数未生效: ${messageOf(error)}`),
      );
    return () => {
      current = false;
    };
  }, [isRunning, integrationTime, averageCount, smoothCount]);

  useEffect(
    () =>
      subscribeSpectrum((frame) => {
        setData(frame);
        const snapshot = getDeviceSnapshot();
        if (snapshot.deviceType) setDeviceType(snapshot.deviceType);
        setIsRealDevice(isReal());
        loop.published();
      }),
    [loop, setData],
  );

  useEffect(() => {
    const poll = () => {
      const snapshot = getDeviceSnapshot();
      const real = isReal();
      if (snapshot.deviceType) setDeviceType(snapshot.deviceType);
      setIsRealDevice(real);
      if (!real) return;
      const dualAxes = isDualMode()
        ? getDualDevices().map((d) => d.wavelengths)
        : null;
      setData(polledPreview(preview.current!, snapshot.wavelengths, dualAxes));
    };
    poll();
    const timer = setInterval(poll, PREVIEW_POLL_MS);
    return () => clearInterval(timer);
  }, [setData]);

  const range = getWavelengthRange();
  return {
    data: preview.current,
    isRealDevice,
    deviceType,
    wlMin: range.min,
    wlMax: range.max,
    acquisitionError,
    nextFrame,
  };
}
