// Per-device records beside the program: basic/<serial>/ holds the toolbar's
// dark and white reference, basic/<serial>/calibration/ what a radiometric
// calibration produced. Loaders never fail; savers report their failure.

import {
  callDesktopCommand,
  getExecutableDir,
  hasDesktopBackend,
} from "./deviceBridge";
import { sanitizeSerial } from "./serial";
import {
  normalizeRadiometricCalibration,
  normalizeSpectrumRecord,
} from "./spectrumRecords";
import type {
  CalibrationSet,
  RadiometricCalibration,
  SpectrumRecord,
} from "./spectrumRecordTypes";
import { joinPath } from "../utils/paths";

export { sanitizeSerial } from "./serial";

export const NO_SERIAL_MESSAGE =
  "Cannot read or write calibration file without a device serial number";

type Folder = "device" | "calibration";

async function filePath(safe: string, folder: Folder, file: string) {
  if (safe === "") throw new Error(NO_SERIAL_MESSAGE);
  const dir = await callDesktopCommand<string>("get_executable_dir");
  const parts = folder === "device" ? [safe] : [safe, "calibration"];
  return joinPath(String(dir), "basic", ...parts, file);
}

function storageKey(safe: string, folder: Folder, name: string): string {
  return folder === "device"
    ? `basic_${safe}_${name}`
    : `basic_${safe}_calibration_${name}`;
}

/** The device's calibration folder, without creating it; null for no serial or on failure. */
export async function ensureCalibrationDir(
  serial: string,
): Promise<string | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  try {
    const dir = await getExecutableDir();
    return joinPath(dir ?? "", "basic", safe, "calibration");
  } catch {
    return null;
  }
}

async function save(
  serial: string,
  folder: Folder,
  name: string,
  fileName: string,
  record: object,
): Promise<void> {
  const safe = sanitizeSerial(serial);
  const content = JSON.stringify(record);
  if (hasDesktopBackend()) {
    const path = await filePath(safe, folder, fileName);
    await callDesktopCommand("write_calibration_file", { path, content });
    return;
  }
  window.localStorage.setItem(storageKey(safe, folder, name), content);
}

export async function saveDeviceSpectrum(
  serial: string,
  name: string,
  record: SpectrumRecord,
): Promise<void> {
  const stored = { ...record, serial: sanitizeSerial(serial) };
  await save(serial, "device", name, `${name}.json`, stored);
}

export async function saveCalibrationSpectrum(
  serial: string,
  name: string,
  record: SpectrumRecord,
): Promise<void> {
  const stored = { ...record, serial: sanitizeSerial(serial) };
  await save(serial, "calibration", name, `${name}.json`, stored);
}

export async function saveRadiometricCalibration(
  serial: string,
  calibration: RadiometricCalibration,
): Promise<void> {
  const stored = { ...calibration, deviceSerial: sanitizeSerial(serial) };
  await save(
    serial,
    "calibration",
    "radiometric",
    "radiometric_cal.json",
    stored,
  );
}

// ---------------------------------------------------------------------------
// One device's calibration set, written under scratch names and renamed into
// place only once every device's set is complete: a save that fails part-way
// then leaves the old calibration whole instead of a mix of old and new files.

export type CalibrationFileName =
  "calibration" | "dark" | "s0Raw" | "s0Subtracted" | "radiometric";

export const PENDING_SUFFIX = ".pending";

function calibrationFileOf(name: CalibrationFileName): string {
  return name === "radiometric" ? "radiometric_cal.json" : `${name}.json`;
}

function stampedRecord(
  safe: string,
  name: CalibrationFileName,
  record: SpectrumRecord | RadiometricCalibration,
): object {
  return name === "radiometric"
    ? { ...record, deviceSerial: safe }
    : { ...record, serial: safe };
}

export async function stageCalibrationFile(
  serial: string,
  name: CalibrationFileName,
  record: SpectrumRecord | RadiometricCalibration,
): Promise<void> {
  const safe = sanitizeSerial(serial);
  const content = JSON.stringify(stampedRecord(safe, name, record));
  const file = calibrationFileOf(name);
  if (hasDesktopBackend()) {
    const path = await filePath(safe, "calibration", file + PENDING_SUFFIX);
    await callDesktopCommand("write_calibration_file", { path, content });
    return;
  }
  const key = storageKey(safe, "calibration", name) + PENDING_SUFFIX;
  window.localStorage.setItem(key, content);
}

export async function commitCalibrationFile(
  serial: string,
  name: CalibrationFileName,
): Promise<void> {
  const safe = sanitizeSerial(serial);
  const file = calibrationFileOf(name);
  if (hasDesktopBackend()) {
    const targetPath = await filePath(safe, "calibration", file);
    await callDesktopCommand("rename_calibration_file", {
      path: targetPath + PENDING_SUFFIX,
      targetPath,
    });
    return;
  }
  const key = storageKey(safe, "calibration", name);
  const staged = window.localStorage.getItem(key + PENDING_SUFFIX);
  if (staged === null) throw new Error(`没有待保存的暂存数据: ${key}`);
  window.localStorage.setItem(key, staged);
  window.localStorage.removeItem(key + PENDING_SUFFIX);
}

async function load(
  safe: string,
  folder: Folder,
  name: string,
  fileName: string,
): Promise<unknown> {
  if (hasDesktopBackend()) {
    const path = await filePath(safe, folder, fileName);
    if ((await callDesktopCommand("file_exists", { path })) !== true)
      return null;
    return JSON.parse(
      String(await callDesktopCommand("read_calibration_file", { path })),
    );
  }
  const stored = window.localStorage.getItem(storageKey(safe, folder, name));
  return stored === null ? null : JSON.parse(stored);
}

export async function loadDeviceSpectrum(
  serial: string,
  name: string,
): Promise<SpectrumRecord | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  try {
    return normalizeSpectrumRecord(
      await load(safe, "device", name, `${name}.json`),
      safe,
    );
  } catch {
    return null;
  }
}

export async function loadRadiometricCalibration(
  serial: string,
): Promise<RadiometricCalibration | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  try {
    return normalizeRadiometricCalibration(
      await load(safe, "calibration", "radiometric", "radiometric_cal.json"),
      safe,
    );
  } catch {
    return null;
  }
}

export async function loadCalibrationSet(
  serial: string,
): Promise<CalibrationSet> {
  const [dark, reference, radiometricCalibration] = await Promise.all([
    loadDeviceSpectrum(serial, "dark"),
    loadDeviceSpectrum(serial, "reference"),
    loadRadiometricCalibration(serial),
  ]);
  return { dark, reference, radiometricCalibration };
}
