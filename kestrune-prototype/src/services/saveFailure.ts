// Why a file could not be written, in the operator's words. The program's
// file store answers a failure with its kind and, beside it, a cause in a few
// fixed words; the kind alone ("InvalidParameter") tells the operator nothing.

import { parentPath } from "../utils/paths";
import { writeDataFile } from "./deviceBridge";

const CAUSES: [string, string][] = [
  ["not found", "文件夹不存在"],
  ["not a folder", "路径中有同名文件，不是文件夹"],
  ["is a folder", "已有同名文件夹"],
  ["access denied", "文件夹不可写"],
  ["read-only", "文件夹只读，不可写"],
  ["disk full", "磁盘空间不足"],
];

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : String(error);
}

/** The store's cause in the operator's words, or null when it gave none the page knows. */
export function storeCause(error: unknown): string | null {
  const pieces = messageOf(error).split(" | ");
  for (const piece of pieces) {
    const found = CAUSES.find(([words]) => piece.startsWith(`${words}: `));
    if (found) return found[1];
  }
  return null;
}

/** "<cause>（<folder>）", or the program's own text when the cause is unknown. */
export function saveFailureText(error: unknown, folder: string): string {
  const cause = storeCause(error);
  return cause ? `${cause}（${folder}）` : messageOf(error);
}

/** Writes one file; a failure rejects with what the operator needs to hear. */
export async function writeFileOrSay(
  path: string,
  content: unknown,
): Promise<void> {
  try {
    await writeDataFile(path, content);
  } catch (error) {
    throw new Error(saveFailureText(error, parentPath(path)));
  }
}
