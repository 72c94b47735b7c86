// The page's one owner of the spectrometer connection. It keeps its state here
// rather than in the application state; the shell polls it and copies what it
// shows. When no real device is connected it answers with a simulated one.

import {
  callDesktopCommand,
  CommandFailedError,
  isDesktopHost,
} from "../deviceBridge";
import { DESKTOP_UNAVAILABLE_MESSAGE } from "../deviceBridge";
import {
  integrationTimeToUsFor,
  normalizeIntegrationTimeMsFor,
} from "./integrationTime";
import {
  simulatedFrame,
  SIMULATED_AXIS_MAX,
  SIMULATED_AXIS_MIN,
} from "./simulatedDevice";
import { normalizeVendor, type VendorName } from "./vendor";

/**
 * "lost": a real device was connected and its last answer said it is gone
 * (unplugged, or its session closed). Its session is kept, so acquisitions
 * still go to it and never to the simulated device, and the first answer it
 * gives again makes it "connected-real" once more.
 */
export type ConnectionStatus =
  "disconnected" | "connected-real" | "connected-mock" | "lost";

/** The answers that say the device is no longer there, whatever else went wrong. */
const DEVICE_GONE_KINDS: ReadonlySet<string> = new Set([
  "TransportError",
  "DeviceNotOpen",
  "DeviceNotFound",
]);

export interface ConnectionResult {
  status: ConnectionStatus;
  deviceType: string;
  serialNumber: string;
}

export interface AcquisitionParams {
  integrationTime: number;
  averageCount: number;
  smoothCount: number;
}

export interface DeviceParams extends AcquisitionParams {
  id: string;
}

export interface AppliedParams {
  integrationTimeUs: number;
  averageCount: number;
  smoothCount: number;
}

/** Who a device is to the operator: its model and its own serial. */
export interface DeviceName {
  deviceType: string;
  serialNumber: string;
}

export interface DualEntry {
  id: string;
  label: string;
  serialNumber: string;
  deviceType: string;
  vendor: VendorName;
  wavelengths: number[];
  pixelCount: number;
  params: AcquisitionParams;
}

export interface SpectrumFrame {
  wavelengths: number[];
  intensities: number[];
  deviceId?: string;
  label?: string;
  serialNumber?: string;
  deviceType?: string;
  params?: AcquisitionParams | DeviceParams;
}

export interface DeviceSnapshot {
  deviceType: string;
  deviceId: string;
  serialNumber: string;
  detectorSerialNumber: string;
  vendor: VendorName | null;
  pixelCount: number;
  wavelengths: number[];
  wavelengthCoefficients: number[];
}

export type DriverState = "idle" | "installed" | "missing" | "unavailable";

export interface DriverStatusSnapshot {
  vendor: VendorName | null;
  state: DriverState;
  message: string;
  lines: string[];
  updatedAt: string | null;
}

export interface DriverStatusResult {
  state: Exclude<DriverState, "idle">;
  vendor: VendorName;
  message: string;
}

interface ScanEntry {
  vendor?: string;
  id: string;
  label?: string | null;
  serial_number?: string | null;
}

interface DeviceInfoData {
  model?: string | null;
  serial_number?: string | null;
  detector_serial_number?: string | null;
}

interface SpectrumData {
  id?: string;
  wavelengths_nm?: number[] | null;
  intensities?: number[] | null;
}

interface DriverStatusData {
  installed?: boolean;
  message?: string | null;
  debug_lines?: string[] | null;
}

const PARAMETER_LABELS: Record<keyof AcquisitionParams, string> = {
  integrationTime: "积分时间",
  averageCount: "平均次数",
  smoothCount: "平滑次数",
};

/** A value the device did not take; its message names the parameter. */
export class ParameterRefusedError extends Error {
  constructor(
    readonly parameter: keyof AcquisitionParams,
    readonly value: number,
    readonly reason: unknown,
  ) {
    super(
      `设备未接受${PARAMETER_LABELS[parameter]} ${value}: ${errorText(reason) || String(reason)}`,
    );
    this.name = "ParameterRefusedError";
  }
}

const SETTERS: {
  key: { param: keyof AcquisitionParams; applied: keyof AppliedParams };
  command: string;
  arg: string;
}[] = [
  {
    key: { param: "integrationTime", applied: "integrationTimeUs" },
    command: "set_active_integration_time",
    arg: "us",
  },
  {
    key: { param: "averageCount", applied: "averageCount" },
    command: "set_active_average_count",
    arg: "count",
  },
  {
    key: { param: "smoothCount", applied: "smoothCount" },
    command: "set_active_smoothing_width",
    arg: "width",
  },
];

const INFO_PAUSE_MS = 150;
// Longer than the slowest check the program can make (three child processes of
// up to about 3 s each), so that a slow but honest answer is not thrown away.
export const DRIVER_STATUS_TIMEOUT_MS = 15000;
const DUAL_DEVICE_COUNT = 2;
const DEFAULT_PARAMS: AcquisitionParams = {
  integrationTime: 10,
  averageCount: 1,
  smoothCount: 1,
};

const sleep = (ms: number) =>
  new Promise<void>((resolve) => setTimeout(resolve, ms));

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function numberList(value: unknown): number[] {
  return Array.isArray(value) ? value.map(Number) : [];
}

function sameIgnoringCase(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

function countOf(value: number): number {
  const rounded = Math.round(value);
  return Number.isFinite(rounded) ? Math.max(1, rounded) : 1;
}

function errorText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

function bounds(axes: number[][]): { min: number; max: number } | null {
  let min = Infinity;
  let max = -Infinity;
  let points = 0;
  for (const axis of axes) {
    for (const nm of axis) {
      if (nm < min) min = nm;
      if (nm > max) max = nm;
      points += 1;
    }
  }
  return points > 1 ? { min: Math.floor(min), max: Math.ceil(max) } : null;
}

export class DeviceService {
  private status: ConnectionStatus = "disconnected";
  /** Counts connections, so that a late answer of an earlier one is not taken for this one's. */
  private connection = 0;
  private preferredVendor: VendorName | null = "Tolvex";
  private connectedVendor: VendorName | null = null;
  private activeId = "";
  private deviceType = "";
  private serialNumber = "";
  private detectorSerialNumber = "";
  private axis: number[] = [];
  private coefficients: number[] = [];
  private dual = false;
  private dualEntries: DualEntry[] = [];
  // The device the last answer said is gone: with two devices, only one of
  // them may be.
  private goneId = "";
  private perDeviceApplied = new Map<string, AppliedParams>();
  private range = { min: SIMULATED_AXIS_MIN, max: SIMULATED_AXIS_MAX };
  private applied: Partial<AppliedParams> | null = null;
  // What the device holds, as far as it took what was sent.
  private inForce: AcquisitionParams = { ...DEFAULT_PARAMS };
  private driverStatus: DriverStatusSnapshot = {
    vendor: null,
    state: "idle",
    message: "",
    lines: [],
    updatedAt: null,
  };
  private spectrumSubscribers = new Set<(frame: SpectrumFrame) => void>();
  private driverSubscribers = new Set<(s: DriverStatusSnapshot) => void>();

  constructor(private readonly random: () => number = Math.random) {}

  // -------------------------------------------------------------------------
  // State

  getConnectionStatus(): ConnectionStatus {
    return this.status;
  }

  /** A real device's session is open, whether or not the device answers now. */
  private hasSession(): boolean {
    return this.status === "connected-real" || this.status === "lost";
  }

  /**
   * A command addressed to the connected device. Its answer says whether the
   * device is still there, and the connection status follows it.
   */
  private async deviceCall<T>(
    command: string,
    args: Record<string, unknown> = {},
  ): Promise<T> {
    const connection = this.connection;
    try {
      const data = await callDesktopCommand<T>(command, args);
      if (this.status === "lost" && connection === this.connection)
        this.status = "connected-real";
      return data;
    } catch (error) {
      if (
        this.hasSession() &&
        connection === this.connection &&
        error instanceof CommandFailedError &&
        error.errorKind !== null &&
        DEVICE_GONE_KINDS.has(error.errorKind)
      ) {
        this.status = "lost";
        // A call on several devices names the one that failed; any other
        // call is about the active device.
        const named = error.sessionId;
        this.goneId =
          named !== null && this.dualEntries.some((e) => e.id === named)
            ? named
            : this.activeId;
      }
      throw error;
    }
  }

  /** The device the connection was lost to, as long as it is lost. */
  getGoneDevice(): DeviceName | null {
    if (this.status !== "lost") return null;
    const entry = this.dualEntries.find((e) => e.id === this.goneId);
    return entry
      ? { deviceType: entry.deviceType, serialNumber: entry.serialNumber }
      : { deviceType: this.deviceType, serialNumber: this.serialNumber };
  }

  getVendor(): VendorName | null {
    return this.connectedVendor;
  }

  getDeviceSnapshot(): DeviceSnapshot {
    return {
      deviceType: this.deviceType,
      deviceId: this.activeId,
      serialNumber: this.serialNumber,
      detectorSerialNumber: this.detectorSerialNumber,
      vendor: this.connectedVendor,
      pixelCount: this.axis.length,
      wavelengths: this.axis.slice(),
      wavelengthCoefficients: this.coefficients.slice(),
    };
  }

  isDualMode(): boolean {
    return this.dual && this.dualEntries.length >= DUAL_DEVICE_COUNT;
  }

  getDualDevices(): DualEntry[] {
    return this.dualEntries.map((entry) => ({
      ...entry,
      wavelengths: entry.wavelengths.slice(),
      params: { ...entry.params },
    }));
  }

  getWavelengthRange(): { min: number; max: number } {
    return { ...this.range };
  }

  setPreferredVendor(value: unknown): VendorName | null {
    this.preferredVendor = normalizeVendor(value);
    return this.preferredVendor;
  }

  private parameterVendor(): VendorName | null {
    return this.connectedVendor ?? this.preferredVendor;
  }

  normalizeIntegrationTimeMs(
    value: unknown,
    fallback: unknown = 10,
    vendor: VendorName | null = this.parameterVendor(),
  ): number {
    return normalizeIntegrationTimeMsFor(vendor, value, fallback);
  }

  integrationTimeToUs(
    value: unknown,
    fallback: unknown = 10,
    vendor: VendorName | null = this.parameterVendor(),
  ): number {
    return integrationTimeToUsFor(vendor, value, fallback);
  }

  // -------------------------------------------------------------------------
  // Connection

  private currentResult(): ConnectionResult {
    return {
      status: this.status,
      deviceType: this.deviceType,
      serialNumber: this.serialNumber,
    };
  }

  async connectPreferredDevice(): Promise<ConnectionResult> {
    const vendor = this.preferredVendor;
    if (!isDesktopHost() || !vendor) return this.enterSimulatedState();
    const result = await this.connectVendor(vendor);
    if (result) return result;
    // A device that is gone keeps its session rather than giving way to the
    // simulated one: frames made up in its place would pass for measurements.
    if (this.hasSession() && this.connectedVendor === vendor) {
      return this.currentResult();
    }
    return this.enterSimulatedState();
  }

  async connectDevice(value: unknown): Promise<ConnectionResult | null> {
    if (!isDesktopHost()) return null;
    const vendor = normalizeVendor(value);
    return vendor ? this.connectVendor(vendor) : null;
  }

  private async connectVendor(
    vendor: VendorName,
  ): Promise<ConnectionResult | null> {
    if (this.hasSession()) {
      if (this.connectedVendor === vendor) {
        // A single maker device is scanned again: a second one may have been
        // plugged in. A device that is gone is opened afresh.
        if (
          this.status === "connected-real" &&
          (vendor !== "Tolvex" || this.dual)
        )
          return this.currentResult();
      } else {
        await this.disconnect();
      }
    }
    try {
      const scan = await callDesktopCommand<ScanEntry[] | null>(
        "scan_devices_for_vendor",
        { vendor },
      );
      const entries = Array.isArray(scan) ? scan : [];
      if (entries.length === 0) return null;
      if (vendor === "Tolvex" && entries.length >= DUAL_DEVICE_COUNT) {
        return await this.connectDual(vendor, entries);
      }
      return await this.connectSingle(vendor, entries[0]);
    } catch (error) {
      console.warn("[deviceBridge] connect failed:", error);
      return null;
    }
  }

  private async open(vendor: VendorName, entry: ScanEntry): Promise<void> {
    await callDesktopCommand("open_device_for_vendor", {
      vendor,
      selector: { VendorDeviceId: entry.id },
    });
    // A new session starts with whatever the device holds, not with what the
    // page sent to an earlier one, so every value has to be sent again.
    this.applied = null;
  }

  private async connectSingle(
    vendor: VendorName,
    entry: ScanEntry,
  ): Promise<ConnectionResult> {
    await this.open(vendor, entry);
    this.connection += 1;
    this.dual = false;
    this.dualEntries = [];
    this.perDeviceApplied.clear();
    this.activeId = entry.id;
    this.status = "connected-real";
    this.connectedVendor = vendor;
    const identity = await this.readIdentity(vendor, entry);
    this.deviceType = identity.deviceType;
    this.serialNumber = identity.serialNumber;
    this.detectorSerialNumber = identity.detectorSerialNumber;
    const axis = await this.readAxis();
    if (axis) this.setSingleAxis(axis);
    try {
      this.coefficients = numberList(
        await callDesktopCommand("get_active_wavelength_coefficients"),
      );
    } catch {
      this.coefficients = [];
    }
    return this.currentResult();
  }

  private async connectDual(
    vendor: VendorName,
    scan: ScanEntry[],
  ): Promise<ConnectionResult> {
    const entries: DualEntry[] = [];
    for (const entry of scan.slice(0, DUAL_DEVICE_COUNT)) {
      await this.open(vendor, entry);
      const identity = await this.readIdentity(vendor, entry);
      const wavelengths = (await this.readAxis()) ?? [];
      entries.push({
        id: entry.id,
        label: trimmed(entry.label) || entry.id,
        serialNumber: identity.serialNumber,
        deviceType: identity.deviceType,
        vendor,
        wavelengths,
        pixelCount: wavelengths.length,
        params: { ...DEFAULT_PARAMS },
      });
    }
    const first = scan[0];
    await this.open(vendor, first);
    this.connection += 1;
    this.dual = true;
    this.dualEntries = entries;
    this.perDeviceApplied.clear();
    this.activeId = first.id;
    this.status = "connected-real";
    this.connectedVendor = vendor;
    this.deviceType = entries[0].deviceType;
    this.serialNumber = entries[0].serialNumber;
    this.detectorSerialNumber = "";
    this.coefficients = [];
    this.updateDualAxis();
    return this.currentResult();
  }

  private async readAxis(): Promise<number[] | null> {
    try {
      const data = await callDesktopCommand<SpectrumData | null>(
        "get_active_wavelengths",
      );
      return numberList(data?.wavelengths_nm);
    } catch {
      return null;
    }
  }

  /**
   * A freshly opened maker device may first report its USB chip's serial
   * instead of its own, so its identity is read until the two differ.
   */
  private async readIdentity(vendor: VendorName, entry: ScanEntry) {
    const attempts = vendor === "Tolvex" ? 5 : 1;
    const scanSerial = trimmed(entry.serial_number);
    const scanId = trimmed(entry.id);
    let deviceType = trimmed(entry.label) || vendor;
    let detectorSerialNumber = "";
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      if (attempt > 0) await sleep(INFO_PAUSE_MS);
      let info: DeviceInfoData | null;
      try {
        info = await callDesktopCommand<DeviceInfoData | null>(
          "get_active_device_info",
        );
      } catch {
        if (vendor !== "Tolvex") break;
        continue;
      }
      deviceType = trimmed(info?.model) || trimmed(entry.label) || vendor;
      const serialNumber = trimmed(info?.serial_number);
      if (vendor !== "Tolvex") {
        return { deviceType, serialNumber, detectorSerialNumber: "" };
      }
      detectorSerialNumber = trimmed(info?.detector_serial_number);
      if (
        serialNumber !== "" &&
        !sameIgnoringCase(serialNumber, scanSerial) &&
        !sameIgnoringCase(serialNumber, scanId)
      ) {
        return { deviceType, serialNumber, detectorSerialNumber };
      }
    }
    if (vendor === "Tolvex") {
      return {
        deviceType,
        serialNumber: scanSerial || scanId,
        detectorSerialNumber,
      };
    }
    return {
      deviceType,
      serialNumber: scanSerial || entry.id,
      detectorSerialNumber: "",
    };
  }

  private setSingleAxis(axis: number[]): void {
    this.axis = axis.slice();
    if (axis.length > 1) {
      this.range = {
        min: Math.floor(axis[0]),
        max: Math.ceil(axis[axis.length - 1]),
      };
    }
  }

  private updateDualAxis(): void {
    const span = bounds(this.dualEntries.map((e) => e.wavelengths));
    if (span) this.range = span;
    this.axis = this.dualEntries[0]?.wavelengths.slice() ?? [];
  }

  private async disconnect(): Promise<void> {
    try {
      await callDesktopCommand("close_active_device");
    } catch {
      // The session is gone for the page either way.
    }
    this.connection += 1;
    this.status = "disconnected";
    this.connectedVendor = null;
    this.activeId = "";
    this.deviceType = "";
    this.serialNumber = "";
    this.detectorSerialNumber = "";
    this.axis = [];
    this.dual = false;
    this.dualEntries = [];
    this.perDeviceApplied.clear();
    this.applied = null;
  }

  private enterSimulatedState(): ConnectionResult {
    this.connection += 1;
    this.status = "connected-mock";
    this.connectedVendor = null;
    this.activeId = "";
    this.deviceType = "Mock";
    this.serialNumber = "";
    this.detectorSerialNumber = "";
    this.axis = [];
    this.coefficients = [];
    this.range = { min: SIMULATED_AXIS_MIN, max: SIMULATED_AXIS_MAX };
    this.applied = null;
    return this.currentResult();
  }

  // -------------------------------------------------------------------------
  // Parameters

  async applyAcquisitionParams(
    integrationTimeMs: unknown,
    averageCount: number,
    smoothCount: number,
  ): Promise<void> {
    await this.applyToActive(integrationTimeMs, averageCount, smoothCount);
  }

  /** Makes the dual device `params.id` the active one, then applies its parameters. */
  private async applyDeviceParams(params: DeviceParams): Promise<void> {
    const entry = this.dualEntries.find((e) => e.id === params.id);
    if (this.isDualMode() && entry && entry.id !== this.activeId) {
      await this.open(entry.vendor, { id: entry.id });
      this.activeId = entry.id;
      this.deviceType = entry.deviceType;
      this.serialNumber = entry.serialNumber;
      this.axis = entry.wavelengths.slice();
    }
    await this.applyToActive(
      params.integrationTime,
      params.averageCount,
      params.smoothCount,
      params.id,
    );
  }

  private async applyToActive(
    integrationTime: unknown,
    averageCount: number,
    smoothCount: number,
    deviceId?: string,
  ): Promise<void> {
    const ms = this.normalizeIntegrationTimeMs(integrationTime, 10);
    const next: AppliedParams = {
      integrationTimeUs: this.integrationTimeToUs(ms),
      averageCount: countOf(averageCount),
      smoothCount: countOf(smoothCount),
    };
    const wanted: AcquisitionParams = {
      integrationTime: ms,
      averageCount: next.averageCount,
      smoothCount: next.smoothCount,
    };
    if (!this.hasSession()) {
      this.inForce = wanted;
      return;
    }
    // Each value counts as applied only once the device took it, so that a
    // refused one is sent again and frames say what the device really held.
    const held: Partial<AppliedParams> = this.applied ?? {};
    const sends = SETTERS.filter(
      ({ key }) => held[key.applied] !== next[key.applied],
    ).map(async ({ key, command, arg }) => {
      try {
        await this.deviceCall(command, { [arg]: next[key.applied] });
      } catch (error) {
        throw new ParameterRefusedError(key.param, wanted[key.param], error);
      }
      held[key.applied] = next[key.applied];
      this.inForce = { ...this.inForce, [key.param]: wanted[key.param] };
    });
    this.applied = held;
    const outcomes = await Promise.allSettled(sends);
    if (deviceId !== undefined) this.perDeviceApplied.set(deviceId, next);
    const refused = outcomes.find((o) => o.status === "rejected");
    if (refused) throw (refused as PromiseRejectedResult).reason;
  }

  // -------------------------------------------------------------------------
  // Acquisition

  subscribeSpectrum(callback: (frame: SpectrumFrame) => void): () => void {
    this.spectrumSubscribers.add(callback);
    return () => {
      this.spectrumSubscribers.delete(callback);
    };
  }

  private publish(frame: SpectrumFrame): void {
    for (const callback of [...this.spectrumSubscribers]) callback(frame);
  }

  async acquireSpectrum({ publish = true } = {}): Promise<SpectrumFrame> {
    let frame: SpectrumFrame;
    if (this.hasSession()) {
      const data = await this.deviceCall<SpectrumData | null>(
        "acquire_active_spectrum",
      );
      const wavelengths = numberList(data?.wavelengths_nm);
      if (wavelengths.length > 0) this.setSingleAxis(wavelengths);
      frame = {
        wavelengths: wavelengths.length > 0 ? wavelengths : this.axis.slice(),
        intensities: numberList(data?.intensities),
      };
    } else {
      frame = simulatedFrame(this.inForce, this.random);
    }
    // What the device held for this exposure, so that later settings changes
    // cannot be mistaken for it.
    frame.params = { ...this.inForce };
    if (publish) this.publish(frame);
    return frame;
  }

  async acquireMultiSpectrum(
    list: DeviceParams[],
    { publish = true } = {},
  ): Promise<SpectrumFrame[]> {
    if (!this.isDualMode()) {
      const frame = await this.acquireSpectrum({ publish: false });
      const labelled: SpectrumFrame = {
        ...frame,
        deviceId: this.activeId || "single",
        label: this.deviceType || this.serialNumber || "光谱仪",
        serialNumber: this.serialNumber,
        deviceType: this.deviceType,
        params: { id: list[0]?.id ?? this.activeId, ...this.inForce },
      };
      if (publish) this.publish(labelled);
      return [labelled];
    }
    const frames =
      this.connectedVendor === "Tolvex"
        ? await this.acquireMakerDevices(list)
        : await this.acquireOneByOne(list);
    this.updateDualAxis();
    if (publish && frames.length > 0) this.publish(frames[0]);
    return frames;
  }

  private async acquireMakerDevices(
    list: DeviceParams[],
  ): Promise<SpectrumFrame[]> {
    const devices = this.dualEntries.map((entry) => {
      const requested = list.find((p) => p.id === entry.id) ?? entry.params;
      entry.params = {
        integrationTime: normalizeIntegrationTimeMsFor(
          "Tolvex",
          requested.integrationTime,
          entry.params.integrationTime,
        ),
        averageCount: requested.averageCount,
        smoothCount: requested.smoothCount,
      };
      const applied: AppliedParams = {
        integrationTimeUs: integrationTimeToUsFor(
          "Tolvex",
          entry.params.integrationTime,
        ),
        averageCount: countOf(entry.params.averageCount),
        smoothCount: countOf(entry.params.smoothCount),
      };
      this.perDeviceApplied.set(entry.id, applied);
      return {
        id: entry.id,
        integrationTimeUs: applied.integrationTimeUs,
        averageCount: applied.averageCount,
        smoothingWidth: applied.smoothCount,
      };
    });
    let answer: SpectrumData[] | null;
    try {
      answer = await this.deviceCall<SpectrumData[] | null>(
        "acquire_tolvex_multi_spectrum",
        { devices },
      );
    } catch (error) {
      throw this.withSerial(error);
    }
    return (Array.isArray(answer) ? answer : []).map((item) => {
      const id = String(item.id ?? "");
      const entry = this.dualEntries.find((e) => e.id === id);
      const wavelengths = numberList(item.wavelengths_nm);
      if (entry && wavelengths.length > 0) {
        entry.wavelengths = wavelengths;
        entry.pixelCount = wavelengths.length;
      }
      return {
        wavelengths:
          wavelengths.length > 0
            ? wavelengths
            : (entry?.wavelengths.slice() ?? []),
        intensities: numberList(item.intensities),
        deviceId: id,
        label: entry?.label || entry?.deviceType || entry?.serialNumber || id,
        serialNumber: entry?.serialNumber || id,
        deviceType: entry?.deviceType ?? "",
        params: { ...(entry?.params ?? DEFAULT_PARAMS) },
      };
    });
  }

  /**
   * The program names a failed device by its USB chip's serial; the operator
   * knows it by its own, which the message then carries as well.
   */
  private withSerial(error: unknown): unknown {
    if (!(error instanceof CommandFailedError)) return error;
    const entry = this.dualEntries.find((e) => e.id === error.sessionId);
    if (!entry || !entry.serialNumber || entry.serialNumber === entry.id) {
      return error;
    }
    return new CommandFailedError(
      `${error.message} | 序列号 ${entry.serialNumber}`,
      error.errorKind,
      error.sessionId,
    );
  }

  private async acquireOneByOne(
    list: DeviceParams[],
  ): Promise<SpectrumFrame[]> {
    const frames: SpectrumFrame[] = [];
    for (const entry of this.dualEntries) {
      const requested = list.find((p) => p.id === entry.id);
      if (requested) {
        entry.params = {
          integrationTime: requested.integrationTime,
          averageCount: requested.averageCount,
          smoothCount: requested.smoothCount,
        };
      }
      await this.applyDeviceParams({ id: entry.id, ...entry.params });
      const data = await this.deviceCall<SpectrumData | null>(
        "acquire_active_spectrum",
      );
      const wavelengths = numberList(data?.wavelengths_nm);
      if (wavelengths.length > 0) {
        entry.wavelengths = wavelengths;
        entry.pixelCount = wavelengths.length;
      }
      frames.push({
        wavelengths: entry.wavelengths.slice(),
        intensities: numberList(data?.intensities),
        deviceId: entry.id,
        label: entry.label || entry.deviceType || entry.serialNumber,
        serialNumber: entry.serialNumber,
        deviceType: entry.deviceType,
        params: { ...entry.params },
      });
    }
    return frames;
  }

  async acquireCurrentSpectrum(): Promise<SpectrumFrame> {
    if (this.isDualMode()) {
      const frames = await this.acquireMultiSpectrum(
        this.dualEntries.map((e) => ({ id: e.id, ...e.params })),
        { publish: false },
      );
      if (frames.length > 0) return frames[0];
    }
    return this.acquireSpectrum();
  }

  // -------------------------------------------------------------------------
  // Drivers

  getDriverStatusSnapshot(): DriverStatusSnapshot {
    return { ...this.driverStatus, lines: this.driverStatus.lines.slice() };
  }

  subscribeDriverStatus(
    callback: (snapshot: DriverStatusSnapshot) => void,
  ): () => void {
    this.driverSubscribers.add(callback);
    return () => {
      this.driverSubscribers.delete(callback);
    };
  }

  private setDriverStatus(snapshot: Omit<DriverStatusSnapshot, "updatedAt">) {
    this.driverStatus = { ...snapshot, updatedAt: new Date().toISOString() };
    for (const callback of [...this.driverSubscribers]) {
      callback(this.getDriverStatusSnapshot());
    }
  }

  private unavailable(vendor: VendorName, message: string): DriverStatusResult {
    this.setDriverStatus({
      vendor,
      state: "unavailable",
      message,
      lines: [`driver status unavailable: ${message}`],
    });
    return { state: "unavailable", vendor, message };
  }

  async checkDriverStatus(vendor: VendorName): Promise<DriverStatusResult> {
    if (!isDesktopHost()) {
      return this.unavailable(vendor, DESKTOP_UNAVAILABLE_MESSAGE);
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error("driver status check timed out")),
        DRIVER_STATUS_TIMEOUT_MS,
      );
    });
    try {
      const data = await Promise.race([
        callDesktopCommand<DriverStatusData | null>("get_driver_status", {
          vendor,
        }),
        timeout,
      ]);
      const installed = data?.installed === true;
      const lines = (Array.isArray(data?.debug_lines) ? data.debug_lines : [])
        .map(trimmed)
        .filter((line) => line !== "");
      const message =
        trimmed(data?.message) || (installed ? "驱动已安装" : "驱动未安装");
      const state = installed ? "installed" : "missing";
      this.setDriverStatus({ vendor, state, message, lines });
      return { state, vendor, message };
    } catch (error) {
      return this.unavailable(
        vendor,
        errorText(error) || "driver status unavailable",
      );
    } finally {
      clearTimeout(timer);
    }
  }

  async startDriverInstaller(vendor: VendorName): Promise<boolean> {
    if (!isDesktopHost()) return false;
    try {
      return (await callDesktopCommand("install_driver", { vendor })) === true;
    } catch {
      return false;
    }
  }
}
