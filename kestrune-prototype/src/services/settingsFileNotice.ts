// What the operator must know about the settings file: that an unreadable one
// was copied aside (the defaults are in force), that writes are held so that
// defaults never overwrite a file the page could not read, or that a value the
// device cannot take was brought into range. The shell shows it; the settings
// view reads it from here too.

export type SettingsFileNotice =
  | { kind: "kept-aside"; message: string; asidePath: string }
  | { kind: "held"; message: string }
  | { kind: "adjusted"; message: string };

let notice: SettingsFileNotice | null = null;
const listeners = new Set<(notice: SettingsFileNotice | null) => void>();

export function getSettingsFileNotice(): SettingsFileNotice | null {
  return notice;
}

export function subscribeSettingsFileNotice(
  listener: (notice: SettingsFileNotice | null) => void,
): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setSettingsFileNotice(next: SettingsFileNotice | null): void {
  notice = next;
  listeners.forEach((listener) => listener(next));
}

/**
 * Adds what loading changed in a file. A kept-aside or held file says more
 * and keeps its place; a changed value is of no weight beside it.
 */
export function noteAdjusted(message: string): void {
  if (notice && notice.kind !== "adjusted") return;
  if (notice?.message.split("；").includes(message)) return;
  setSettingsFileNotice({
    kind: "adjusted",
    message: notice ? `${notice.message}；${message}` : message,
  });
}

/** A settings write refused because the file is held; the message is the hold's reason. */
export class SettingsHeldError extends Error {
  override name = "SettingsHeldError";
}

/** The reason writes are refused, or null while they are allowed. */
export function settingsWriteHold(): string | null {
  return notice?.kind === "held" ? notice.message : null;
}

export function keptAsideMessage(path: string): string {
  return `设置文件无法解析，已另存为 ${path}，当前使用默认设置`;
}
