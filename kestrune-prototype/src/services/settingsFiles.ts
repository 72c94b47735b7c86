// The operator's settings file and the per-device settings files. Inside the
// desktop program they live beside the executable; in a browser, in local
// storage under the same texts.

import {
  callDesktopCommand,
  getExecutableDir,
  isDesktopHost,
  readJsonFile,
  writeDataFile,
} from "./deviceBridge";
import {
  DEVICE_SETTINGS_STORAGE_PREFIX,
  SETTINGS_STORAGE_KEY,
} from "./storageKeys";
import { sanitizeSerial } from "./serial";
import {
  getSettingsFileNotice,
  keptAsideMessage,
  noteAdjusted,
  setSettingsFileNotice,
  SettingsHeldError,
  settingsWriteHold,
} from "./settingsFileNotice";
import { countLimitFor, type CountLimit } from "./device/countLimits";
import { normalizeVendor } from "./device/vendor";
import { countChangesText, outOfRangeCounts } from "../state/countBounds";
import { joinPath } from "../utils/paths";
import {
  buildDeviceSettingsRecord,
  normalizeDeviceSettingsRecord,
  type DeviceSettingsRecord,
} from "../state/deviceSettings";
import type { SettingsRecord } from "../state/settingsModel";

const TAG = "[deviceBridge]";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : String(error);
}

// A settings file that exists but could not be read holds every write:
// writing defaults over it would destroy the operator's settings. The hold
// ends when the file is deleted on purpose.

export { settingsWriteHold };

// The held file's text, when it could be read but not copied aside.
let heldText: string | null = null;

/** For tests: forget a hold left by an earlier case. */
export function releaseSettingsHold(): void {
  heldText = null;
  setSettingsFileNotice(null);
}

function hold(reason: string): void {
  setSettingsFileNotice({ kind: "held", message: reason });
  console.warn(`${TAG} ${reason}`);
}

function asideName(): string {
  return `settings.unreadable-${new Date().toISOString().replace(/[:.]/g, "-")}.json`;
}

/** Copies an unreadable settings text aside; false when that failed too. */
async function keepAside(text: string): Promise<boolean> {
  try {
    let path: string;
    if (isDesktopHost()) {
      const dir = await getExecutableDir();
      if (!dir) return false;
      path = joinPath(dir, "config", asideName());
      await callDesktopCommand("write_calibration_file", {
        path,
        content: text,
      });
      console.warn(`${TAG} unreadable settings file kept as ${path}`);
    } else {
      path = `${SETTINGS_STORAGE_KEY}.unreadable`;
      window.localStorage.setItem(path, text);
    }
    setSettingsFileNotice({
      kind: "kept-aside",
      message: keptAsideMessage(path),
      asidePath: path,
    });
    return true;
  } catch (error) {
    console.warn(`${TAG} keeping the unreadable settings aside failed:`, error);
    return false;
  }
}

function parseSettingsText(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

async function readStoredText(): Promise<string | null> {
  if (isDesktopHost()) {
    const data = await callDesktopCommand<string | null>("read_settings_file");
    return typeof data === "string" ? data : null;
  }
  return window.localStorage.getItem(SETTINGS_STORAGE_KEY);
}

/**
 * The record with its default counts held to the range of the vendor it
 * names; no device is connected yet when the settings are read.
 */
function boundStoredCounts(
  record: Record<string, unknown>,
): Record<string, unknown> {
  const global = isObject(record.global) ? record.global : {};
  const spectrum = isObject(record.spectrum) ? record.spectrum : null;
  if (!spectrum) return record;
  const vendor =
    global.spectrometerVendor === undefined
      ? "Tolvex"
      : normalizeVendor(global.spectrometerVendor);
  const limit = countLimitFor(vendor);
  const changes = outOfRangeCounts(
    {
      averageCount: spectrum.defaultAverageCount,
      smoothCount: spectrum.defaultSmoothCount,
    },
    limit,
  );
  if (changes.length === 0) return record;
  const bounded = { ...spectrum };
  for (const c of changes) {
    bounded[
      c.key === "averageCount" ? "defaultAverageCount" : "defaultSmoothCount"
    ] = c.to;
  }
  noteAdjusted(countChangesText("设置文件", changes, limit));
  return { ...record, spectrum: bounded };
}

/** The stored settings record, or null when there is none or it is unreadable. */
export async function readSettings(): Promise<Record<string, unknown> | null> {
  let text: string | null;
  try {
    text = await readStoredText();
  } catch (error) {
    hold(`设置文件读取失败，已停止写入设置: ${messageOf(error)}`);
    return null;
  }
  if (text === null) return null;
  const record = parseSettingsText(text);
  if (record) return boundStoredCounts(record);
  if (!(await keepAside(text))) {
    heldText = text;
    hold("设置文件内容无效且无法另存，已停止写入设置");
  }
  return null;
}

/**
 * Copies the unreadable settings file aside (when it is not already) and
 * removes it, so that the defaults can be saved again; answers where the copy
 * is. Throws, and removes nothing, when the file cannot be copied: its bytes
 * are then only safe where they are.
 */
export async function keepAsideAndReset(): Promise<string | null> {
  if (settingsWriteHold()) {
    let text = heldText;
    if (text === null) {
      try {
        text = await readStoredText();
      } catch (error) {
        throw new Error(
          `设置文件无法读取，不能另存，请先手动备份设置文件: ${messageOf(error)}`,
        );
      }
    }
    if (text !== null && !(await keepAside(text))) {
      throw new Error("设置文件另存失败，未重置");
    }
  }
  const notice = getSettingsFileNotice();
  const asidePath = notice?.kind === "kept-aside" ? notice.asidePath : null;
  await deleteSettings();
  heldText = null;
  setSettingsFileNotice(null);
  return asidePath;
}

export async function writeSettings(
  record: SettingsRecord,
): Promise<string | null> {
  const held = settingsWriteHold();
  if (held) throw new SettingsHeldError(held);
  const content = JSON.stringify(record, null, 2);
  if (isDesktopHost()) {
    const path = await callDesktopCommand<string>("write_settings_file", {
      content,
    });
    return typeof path === "string" ? path : null;
  }
  window.localStorage.setItem(SETTINGS_STORAGE_KEY, content);
  return null;
}

/** Deleting on purpose also ends a hold: there is nothing left to protect. */
export async function deleteSettings(): Promise<void> {
  if (isDesktopHost()) {
    await callDesktopCommand("delete_settings_file");
  } else {
    window.localStorage.removeItem(SETTINGS_STORAGE_KEY);
  }
  if (settingsWriteHold()) setSettingsFileNotice(null);
}

// ---------------------------------------------------------------------------
// Per-device settings

export async function deviceSettingsPath(
  serial: string,
): Promise<string | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  const dir = await getExecutableDir();
  return joinPath(dir ?? "", "basic", safe, "settings.json");
}

/**
 * The device's own record; with `limit`, the device's range, counts outside
 * it are brought in and the operator told.
 */
export async function loadDeviceSettings(
  serial: string,
  limit?: CountLimit,
): Promise<DeviceSettingsRecord | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  try {
    let value: unknown;
    if (isDesktopHost()) {
      const path = await deviceSettingsPath(safe);
      if (!path) return null;
      value = await readJsonFile(path);
    } else {
      const stored = window.localStorage.getItem(
        DEVICE_SETTINGS_STORAGE_PREFIX + safe,
      );
      value = stored === null ? null : JSON.parse(stored);
    }
    const record = normalizeDeviceSettingsRecord(value, safe);
    return record && limit ? boundRecordCounts(record, limit) : record;
  } catch (error) {
    console.warn(`${TAG} load device settings failed:`, error);
    return null;
  }
}

function boundRecordCounts(
  record: DeviceSettingsRecord,
  limit: CountLimit,
): DeviceSettingsRecord {
  const changes = outOfRangeCounts(record.acquisition, limit);
  if (changes.length === 0) return record;
  const acquisition = { ...record.acquisition };
  for (const c of changes) acquisition[c.key] = c.to;
  noteAdjusted(
    countChangesText(`设备 ${record.serialNumber} 的配置`, changes, limit),
  );
  return {
    ...record,
    acquisition,
    spectrum: {
      ...record.spectrum,
      defaultAverageCount: acquisition.averageCount,
      defaultSmoothCount: acquisition.smoothCount,
    },
  };
}

export async function saveDeviceSettings(
  serial: string,
  settings: SettingsRecord,
  params: unknown,
): Promise<string | null> {
  const safe = sanitizeSerial(serial);
  if (safe === "") return null;
  const record = buildDeviceSettingsRecord(serial, settings, params);
  const content = JSON.stringify(record, null, 2);
  if (isDesktopHost()) {
    const path = await deviceSettingsPath(safe);
    if (!path) return null;
    await writeDataFile(path, content);
    return path;
  }
  window.localStorage.setItem(DEVICE_SETTINGS_STORAGE_PREFIX + safe, content);
  return null;
}
