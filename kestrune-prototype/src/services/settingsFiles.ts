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

// Set when the settings file exists but could not be read: writing defaults
// over it would destroy the operator's settings, so writes are refused until
// the file has been copied aside or deleted on purpose.
let heldReason: string | null = null;
// The held file's text, when it could be read but not copied aside.
let heldText: string | null = null;
// Where an unreadable settings file was copied this session.
let keptAsidePath: string | null = null;

export function settingsWriteHold(): string | null {
  return heldReason;
}

export type SettingsFileNotice =
  { kind: "held"; reason: string } | { kind: "keptAside"; path: string };

/** What the operator must be told about the settings file, if anything. */
export function settingsFileNotice(): SettingsFileNotice | null {
  if (heldReason) return { kind: "held", reason: heldReason };
  if (keptAsidePath) return { kind: "keptAside", path: keptAsidePath };
  return null;
}

/** For tests: forget a hold left by an earlier case. */
export function releaseSettingsHold(): void {
  heldReason = null;
  heldText = null;
  keptAsidePath = null;
}

function hold(reason: string): void {
  heldReason = reason;
  console.warn(`${TAG} ${reason}`);
}

function asideName(): string {
  return `settings.unreadable-${new Date().toISOString().replace(/[:.]/g, "-")}.json`;
}

/** Copies an unreadable settings text aside; where it went, or null when that failed too. */
async function keepAside(text: string): Promise<string | null> {
  try {
    let path: string;
    if (isDesktopHost()) {
      const dir = await getExecutableDir();
      if (!dir) return null;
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
    return path;
  } catch (error) {
    console.warn(`${TAG} keeping the unreadable settings aside failed:`, error);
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
 * Copies the unreadable settings file aside (when it is not already) and
 * removes it, so that the defaults can be saved again. Throws, and removes
 * nothing, when the file cannot be copied: its bytes are then only safe where
 * they are.
 */
export async function keepAsideAndReset(): Promise<string | null> {
  if (heldReason) {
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
    if (text !== null) {
      const path = await keepAside(text);
      if (!path) throw new Error("设置文件另存失败，未重置");
      keptAsidePath = path;
    }
  }
  await deleteSettings();
  const path = keptAsidePath;
  keptAsidePath = null;
  return path;
}

function parseSettingsText(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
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
  if (record) return record;
  const aside = await keepAside(text);
  if (aside) {
    keptAsidePath = aside;
  } else {
    heldText = text;
    hold("设置文件内容无效且无法另存，已停止写入设置");
  }
  return null;
}

export async function writeSettings(
  record: SettingsRecord,
): Promise<string | null> {
  if (heldReason) throw new Error(heldReason);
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
  heldReason = null;
  heldText = null;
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

export async function loadDeviceSettings(
  serial: string,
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
    return normalizeDeviceSettingsRecord(value, safe);
  } catch (error) {
    console.warn(`${TAG} load device settings failed:`, error);
    return null;
  }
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
