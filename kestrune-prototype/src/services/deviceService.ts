// The page-wide device service: one instance, reached through these functions.

import { DeviceService, type DeviceParams } from "./device/deviceService";
import type { VendorName } from "./device/vendor";

export type {
  AcquisitionParams,
  ConnectionResult,
  ConnectionStatus,
  DeviceParams,
  DeviceName,
  DeviceSnapshot,
  DriverStatusResult,
  DriverStatusSnapshot,
  DualEntry,
  SpectrumFrame,
} from "./device/deviceService";
export type { VendorName } from "./device/vendor";

const service = new DeviceService();

export const getConnectionStatus = () => service.getConnectionStatus();
export const getGoneDevice = () => service.getGoneDevice();
export const getVendor = () => service.getVendor();
export const getDeviceSnapshot = () => service.getDeviceSnapshot();
export const isDualMode = () => service.isDualMode();
export const getDualDevices = () => service.getDualDevices();
export const getWavelengthRange = () => service.getWavelengthRange();
export const setPreferredVendor = (value: unknown) =>
  service.setPreferredVendor(value);

export const normalizeIntegrationTimeMs = (
  value: unknown,
  fallback?: unknown,
  vendor?: VendorName | null,
) => service.normalizeIntegrationTimeMs(value, fallback, vendor);
export const integrationTimeToUs = (
  value: unknown,
  fallback?: unknown,
  vendor?: VendorName | null,
) => service.integrationTimeToUs(value, fallback, vendor);
export const applyAcquisitionParams = (
  integrationTimeMs: unknown,
  averageCount: number,
  smoothCount: number,
) =>
  service.applyAcquisitionParams(integrationTimeMs, averageCount, smoothCount);

export const connectPreferredDevice = () => service.connectPreferredDevice();
export const connectDevice = (vendor: unknown) => service.connectDevice(vendor);

export const acquireSpectrum = (options?: { publish?: boolean }) =>
  service.acquireSpectrum(options);
export const acquireMultiSpectrum = (
  list: DeviceParams[],
  options?: { publish?: boolean },
) => service.acquireMultiSpectrum(list, options);
export const acquireCurrentSpectrum = () => service.acquireCurrentSpectrum();
export const subscribeSpectrum: DeviceService["subscribeSpectrum"] = (cb) =>
  service.subscribeSpectrum(cb);

export const checkDriverStatus = (vendor: VendorName) =>
  service.checkDriverStatus(vendor);
export const getDriverStatusSnapshot = () => service.getDriverStatusSnapshot();
export const subscribeDriverStatus: DeviceService["subscribeDriverStatus"] = (
  cb,
) => service.subscribeDriverStatus(cb);
export const startDriverInstaller = (vendor: VendorName) =>
  service.startDriverInstaller(vendor);
