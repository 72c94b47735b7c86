// The operator's application log: one JSON object per line in the project's
// log file, or in local storage outside the desktop program. Logging never
// fails towards its caller.

import { hasDesktopBackend, invokeChecked } from "./deviceBridge";
import { LOGS_STORAGE_KEY } from "./storageKeys";

const TAG = "[logService]";

export type LogLevel = "debug" | "info" | "warn" | "error";
const LEVELS: readonly string[] = ["debug", "info", "warn", "error"];

export interface AppLogEntry {
  ts: string;
  traceId: string;
  level: LogLevel;
  category: string;
  message: string;
  data?: unknown;
}

export interface AppendLogOptions {
  projectPath: string;
  category: string;
  message: string;
  level?: LogLevel;
  traceId?: string;
  ts?: string;
  data?: unknown;
}

export interface LogErrorOptions {
  projectPath: string;
  category: string;
  message?: string;
  error: unknown;
  data?: unknown;
  traceId?: string;
  ts?: string;
}

export interface QueryLogsOptions {
  projectPath: string;
  limit: number;
  offset: number;
  level?: string;
  category?: string;
  keyword?: string;
}

function newTraceId(): string {
  const hex = Math.floor(Math.random() * 0x100000000)
    .toString(16)
    .padStart(8, "0");
  return `${Date.now()}-${hex}`;
}

function readLocalLines(): string[] {
  try {
    const raw = window.localStorage.getItem(LOGS_STORAGE_KEY);
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) {
      console.warn(`${TAG} localStorage data is not an array:`, typeof value);
      return [];
    }
    return value.filter((line): line is string => typeof line === "string");
  } catch (error) {
    console.warn(`${TAG} readLocalStorageRaw failed:`, error);
    return [];
  }
}

export async function appendLog(options: AppendLogOptions): Promise<void> {
  const entry: AppLogEntry = {
    ts: options.ts ?? new Date().toISOString(),
    traceId: options.traceId ?? newTraceId(),
    level: options.level ?? "info",
    category: options.category,
    message: options.message,
  };
  if (options.data !== undefined) entry.data = options.data;
  const text = JSON.stringify(entry);
  if (entry.level === "error") {
    console.error(`${TAG} [${entry.category}] ${entry.message}`);
  }
  if (hasDesktopBackend()) {
    try {
      await invokeChecked(
        "append_log_entry",
        { projectPath: options.projectPath, entryJson: text },
        "append_log_entry",
      );
    } catch (error) {
      console.warn(`${TAG} append_log_entry failed:`, error);
    }
    return;
  }
  const lines = readLocalLines();
  lines.push(text);
  try {
    window.localStorage.setItem(LOGS_STORAGE_KEY, JSON.stringify(lines));
  } catch (error) {
    console.warn(`${TAG} writeLocalStorageRaw failed:`, error);
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return (
    typeof value === "object" &&
    value !== null &&
    Object.getPrototypeOf(value) === Object.prototype
  );
}

export async function logError(options: LogErrorOptions): Promise<void> {
  const { error } = options;
  const errorData =
    error instanceof Error
      ? { name: error.name, message: error.message, stack: error.stack }
      : error;
  const message =
    options.message?.trim() ||
    (error instanceof Error && error.message) ||
    "Unknown error";
  const data =
    options.data === undefined
      ? { error: errorData }
      : isPlainObject(options.data)
        ? { ...options.data, error: errorData }
        : { data: options.data, error: errorData };
  await appendLog({
    projectPath: options.projectPath,
    category: options.category,
    message,
    level: "error",
    traceId: options.traceId,
    ts: options.ts,
    data,
  });
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** The entry a stored line holds, or null when it is not a valid one. */
export function parseLogLine(line: string): AppLogEntry | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (!isPlainObject(value)) return null;
  const { ts, traceId, level, category, message } = value;
  if (
    !nonEmptyText(ts) ||
    !nonEmptyText(traceId) ||
    !nonEmptyText(level) ||
    !LEVELS.includes(level) ||
    !nonEmptyText(category) ||
    !nonEmptyText(message)
  ) {
    return null;
  }
  const entry: AppLogEntry = {
    ts,
    traceId,
    level: level as LogLevel,
    category,
    message,
  };
  if ("data" in value) entry.data = value.data;
  return entry;
}

function filterText(value: string | undefined): string | undefined {
  const text = value?.trim().toLowerCase();
  return text ? text : undefined;
}

function fieldOf(line: string, key: "level" | "category"): string | null {
  try {
    const value: unknown = JSON.parse(line);
    const field = isPlainObject(value) ? value[key] : undefined;
    return typeof field === "string" ? field.toLowerCase() : "";
  } catch {
    return null;
  }
}

function timeOf(entry: AppLogEntry): number {
  const t = Date.parse(entry.ts);
  return Number.isFinite(t) ? t : 0;
}

export async function queryLogs(
  options: QueryLogsOptions,
): Promise<AppLogEntry[]> {
  const level = filterText(options.level);
  const category = filterText(options.category);
  const keyword = filterText(options.keyword);
  const valid = (lines: string[]) =>
    lines
      .map(parseLogLine)
      .filter((entry): entry is AppLogEntry => entry !== null);

  if (hasDesktopBackend()) {
    const args: Record<string, unknown> = {
      projectPath: options.projectPath,
      limit: options.limit,
      offset: options.offset,
    };
    if (level) args.level = level;
    if (category) args.category = category;
    if (keyword) args.keyword = keyword;
    try {
      const lines = await invokeChecked<unknown>(
        "read_logs",
        args,
        "read_logs",
      );
      return valid(
        Array.isArray(lines)
          ? lines.filter((l): l is string => typeof l === "string")
          : [],
      );
    } catch (error) {
      console.warn(`${TAG} readLogs failed:`, error);
      return [];
    }
  }

  const passing = readLocalLines()
    .reverse()
    .filter(
      (line) =>
        (!level || fieldOf(line, "level") === level) &&
        (!category || fieldOf(line, "category") === category) &&
        (!keyword || line.toLowerCase().includes(keyword)),
    );
  const entries = valid(passing).sort((a, b) => timeOf(b) - timeOf(a));
  const start = Math.min(options.offset, entries.length);
  const end = Math.min(options.offset + options.limit, entries.length);
  return entries.slice(start, end);
}
