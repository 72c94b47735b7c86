// Why a file could not be written, in the operator's words. The program's
// file store answers a failure with its kind and, beside it, what it was doing
// and the reason the system gave; the kind alone ("InvalidParameter") tells
// the operator nothing, and a save dialog says it of the folder it names.

import { parentPath } from "../utils/paths";
import { writeDataFile } from "./deviceBridge";

const CAUSES: [string, string][] = [
  ["路径不存在", "文件夹不存在"],
  ["路径中有一段不是文件夹", "路径中有同名文件，不是文件夹"],
  ["这是一个文件夹", "已有同名文件夹"],
  // Before the folder's cause: a read-only file is refused with the same
  // system reason, though its folder may well be writable.
  ["文件只读", "文件只读，不能覆盖"],
  ["没有访问权限", "文件夹不可写"],
  ["文件系统为只读", "文件夹只读，不可写"],
  ["磁盘空间不足", "磁盘空间不足"],
  ["超出磁盘配额", "磁盘空间不足"],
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
    const found = CAUSES.find(([words]) => piece.includes(words));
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
