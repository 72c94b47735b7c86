// The page's way to the program's commands, and the file services on top of
// it. Outside the desktop program the file services keep their files in the
// web view's local storage, so the page can be developed and shown in a plain
// browser.

import { invoke, isDesktopHost } from "./desktopBridge";
import { unpackBridgeResponse, type UnpackedReply } from "./bridgeEnvelope";
import { DATA_FILE_STORAGE_PREFIX } from "./storageKeys";
import { joinPath, stripTrailingSeparators } from "../utils/paths";

export { isDesktopHost, hasDesktopBackend } from "./desktopBridge";
export type { UnpackedReply } from "./bridgeEnvelope";

const TAG = "[deviceBridge]";

export const DESKTOP_UNAVAILABLE_MESSAGE = "桌面框架不可用，请在桌面程序中运行";

// Where the browser stand-ins pretend files go, so that the paths they hand out
// look like the ones the program gives on the operator's machine.
const BROWSER_DOCUMENTS_DIR = "C:\\Users\\User\\Documents";

export const MAKER_WEBSITE_URL = "https://www.kestrune.com/";

export const SPECTRUM_FILE_EXTENSIONS = [
  "raw",
  "sraw",
  "trs",
  "rfc",
  "abs",
  "pwr",
  "txt",
  "csv",
];

type Args = Record<string, unknown>;

/**
 * A rejected call (unknown command, unreadable arguments, answer that could
 * not be written) is not an envelope and reaches the caller unchanged.
 */
export async function invokeAndUnpack<T = unknown>(
  command: string,
  args: Args = {},
): Promise<UnpackedReply<T>> {
  return unpackBridgeResponse<T>(await invoke(command, args));
}

/**
 * A command that answered with a failure; `errorKind` is the device error kind
 * it named, `sessionId` the device it named as the one that failed.
 */
export class CommandFailedError extends Error {
  constructor(
    message: string,
    readonly errorKind: string | null,
    readonly sessionId: string | null = null,
  ) {
    super(message);
    this.name = "CommandFailedError";
  }
}

export async function invokeChecked<T = unknown>(
  command: string,
  args: Args = {},
  tag?: string,
): Promise<T> {
  if (!isDesktopHost()) throw new Error(DESKTOP_UNAVAILABLE_MESSAGE);
  const reply = await invokeAndUnpack<T>(command, args);
  if (reply.kind === "success") return reply.data;
  throw new CommandFailedError(
    tag ? `[${tag}] ${reply.message}` : reply.message,
    reply.errorKind ?? null,
    reply.sessionId ?? null,
  );
}

export function callDesktopCommand<T = unknown>(
  command: string,
  args: Args = {},
): Promise<T> {
  return invokeChecked<T>(command, args, command);
}

// ---------------------------------------------------------------------------
// Local storage stand-in

function storage(): Storage {
  return window.localStorage;
}

function storedKeys(): string[] {
  const store = storage();
  const keys: string[] = [];
  for (let i = 0; i < store.length; i += 1) {
    const key = store.key(i);
    if (key !== null) keys.push(key);
  }
  return keys;
}

function dataFileKey(path: string): string {
  return DATA_FILE_STORAGE_PREFIX + path;
}

// ---------------------------------------------------------------------------
// File services

async function textOrNull(command: string, args: Args = {}) {
  try {
    const data = await callDesktopCommand(command, args);
    return typeof data === "string" ? data : null;
  } catch {
    return null;
  }
}

export async function getExecutableDir(): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return textOrNull("get_executable_dir");
}

export async function ensureLogDir(): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return textOrNull("ensure_default_log_dir");
}

/** The program lays out the project below `rootPath`; `name` is the caller's label for it. */
export async function createProjectFolders(
  rootPath: string,
  _name: string,
): Promise<void> {
  if (!isDesktopHost()) return;
  await callDesktopCommand("create_project_scaffold", { rootPath });
}

export async function writeDataFile(
  path: string,
  content: unknown,
): Promise<void> {
  const text =
    typeof content === "string" ? content : JSON.stringify(content, null, 2);
  if (isDesktopHost()) {
    await callDesktopCommand("write_calibration_file", {
      path,
      content: text,
    });
    return;
  }
  storage().setItem(dataFileKey(path), text);
}

export async function readJsonFile<T = unknown>(
  path: string,
): Promise<T | null> {
  try {
    if (isDesktopHost()) {
      const exists = await callDesktopCommand("file_exists", { path });
      if (exists !== true) return null;
      const text = await callDesktopCommand("read_calibration_file", { path });
      return typeof text === "string" ? (JSON.parse(text) as T) : null;
    }
    const stored = storage().getItem(dataFileKey(path));
    return stored === null ? null : (JSON.parse(stored) as T);
  } catch {
    return null;
  }
}

export async function readTextFile(path: string): Promise<string | null> {
  if (!isDesktopHost()) return null;
  return textOrNull("read_calibration_file", { path });
}

export async function pathExists(path: string): Promise<boolean> {
  try {
    if (isDesktopHost()) {
      return (await callDesktopCommand("file_exists", { path })) === true;
    }
    if (storage().getItem(dataFileKey(path)) !== null) return true;
    // A folder exists in the stand-in when any file was stored below it.
    const folderPrefix = dataFileKey(stripTrailingSeparators(path));
    return storedKeys().some((key) => key.startsWith(folderPrefix));
  } catch {
    return false;
  }
}

/**
 * Paths relative to `rootPath` of the files that end with `extension`; a
 * folder the program could not list rejects with the file store's text.
 */
export async function listFilesByExtensionOrFail(
  rootPath: string,
  extension: string,
): Promise<string[]> {
  if (isDesktopHost()) {
    const data = await invokeChecked("list_files_by_extension", {
      rootPath,
      extension,
    });
    return Array.isArray(data)
      ? data.filter((p): p is string => typeof p === "string")
      : [];
  }
  const prefix = dataFileKey(rootPath);
  return storedKeys()
    .filter((key) => key.startsWith(prefix) && key.endsWith(extension))
    .map((key) => key.slice(prefix.length));
}

/** As above, with a folder that could not be listed taken as empty. */
export async function listFilesByExtension(
  rootPath: string,
  extension: string,
): Promise<string[]> {
  try {
    return await listFilesByExtensionOrFail(rootPath, extension);
  } catch {
    return [];
  }
}

export async function openDirectory(path: string): Promise<boolean> {
  const trimmed = path.trim();
  if (trimmed === "" || !isDesktopHost()) return false;
  try {
    return (
      (await callDesktopCommand("open_directory", { path: trimmed })) === true
    );
  } catch {
    return false;
  }
}

export async function openMakerWebsite(): Promise<void> {
  if (isDesktopHost()) {
    await callDesktopCommand("open_official_website");
    return;
  }
  window.open(MAKER_WEBSITE_URL, "_blank", "noopener,noreferrer");
}

// ---------------------------------------------------------------------------
// Dialogs

function loadDialogs() {
  return import("./frameworkDialogs");
}

function errorName(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  return typeof name === "string" && name !== "" ? name : "UnknownError";
}

function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "no message";
}

interface DirectoryPickerWindow {
  showDirectoryPicker?: (options: {
    mode: "read" | "readwrite";
  }) => Promise<{ name: string }>;
}

export async function pickDirectory(): Promise<string | null> {
  if (isDesktopHost()) {
    try {
      const { open } = await loadDialogs();
      const chosen = await open({
        directory: true,
        multiple: false,
        title: "选择目录",
      });
      return typeof chosen === "string" ? chosen : null;
    } catch (error) {
      window.alert(
        `打开目录对话框失败: ${errorName(error)} - ${errorMessage(error)}`,
      );
      return null;
    }
  }
  const picker = (window as unknown as DirectoryPickerWindow)
    .showDirectoryPicker;
  if (typeof picker !== "function") {
    window.alert("当前环境没有系统目录对话框，请在桌面程序中选择目录。");
    return null;
  }
  try {
    const handle = await picker.call(window, { mode: "read" });
    return joinPath(BROWSER_DOCUMENTS_DIR, handle.name);
  } catch (error) {
    if (errorName(error) === "AbortError") return null;
    window.alert(
      `showDirectoryPicker failed: ${errorName(error)} - ${errorMessage(error)}`,
    );
    return null;
  }
}

/**
 * The path the operator chose to save to, or null when cancelled or when the
 * dialog failed; a caller that gets null writes nothing.
 */
export async function pickSavePath(
  defaultName: string,
): Promise<string | null> {
  if (!isDesktopHost()) return joinPath(BROWSER_DOCUMENTS_DIR, defaultName);
  try {
    const { save } = await loadDialogs();
    return await save({
      defaultPath: defaultName,
      filters: [
        { name: "Spectrum Data", extensions: SPECTRUM_FILE_EXTENSIONS },
      ],
    });
  } catch (error) {
    console.error(`${TAG} 无法打开保存对话框:`, error);
    return null;
  }
}

// ---------------------------------------------------------------------------
// Debug events

const DEBUG_EVENT_URL = "http://127.0.0.1:43111/";

/**
 * Fire-and-forget trace for a collector a developer may run on this machine.
 * Sent from development builds only: the operator's program has no business
 * opening connections nobody listens to.
 */
export function sendDebugEvent(
  scope: string,
  event: string,
  payload: unknown,
): void {
  if (!import.meta.env.DEV) return;
  try {
    const body = JSON.stringify({
      scope,
      event,
      payload,
      at: new Date().toISOString(),
    });
    fetch(DEBUG_EVENT_URL, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    }).catch(() => undefined);
  } catch {
    // A payload that cannot be written or a missing fetch must not disturb the page.
  }
}
