// Client for the program's native dialogs. The page loads this module on the
// first dialog it opens, so it stays out of the start-up bundle.

import { FRAMEWORK_COMMANDS, invoke } from "./desktopBridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

function asPathList(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((v): v is string => typeof v === "string");
}

/** The chosen path (or paths with `multiple`), or null when cancelled. */
export async function open(
  options: OpenDialogOptions = {},
): Promise<string | string[] | null> {
  const answer = await invoke(FRAMEWORK_COMMANDS.dialogOpen, {
    directory: false,
    multiple: false,
    ...options,
  });
  if (typeof answer === "string") return answer;
  return asPathList(answer);
}

/** The chosen path, or null when cancelled. */
export async function save(
  options: SaveDialogOptions = {},
): Promise<string | null> {
  const answer = await invoke(FRAMEWORK_COMMANDS.dialogSave, options);
  return typeof answer === "string" ? answer : null;
}

export async function message(
  text: string,
  options: { title?: string; kind?: MessageKind } = {},
): Promise<void> {
  await invoke(FRAMEWORK_COMMANDS.dialogMessage, { ...options, message: text });
}

export async function confirm(
  text: string,
  options: { title?: string } = {},
): Promise<boolean> {
  const answer = await invoke(FRAMEWORK_COMMANDS.dialogConfirm, {
    ...options,
    message: text,
  });
  return answer === true;
}
