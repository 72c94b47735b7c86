// Asking before a save replaces a file the operator already keeps: a name
// typed again would otherwise overwrite an earlier measurement unseen.

import { baseName } from "../utils/paths";
import { askOperator } from "./askOperator";
import { pathExists } from "./deviceBridge";

export function replaceQuestion(names: string[]): string {
  return `文件 ${names.join("、")} 已存在，是否替换？`;
}

/**
 * True when none of `paths` exists yet, or the operator agrees to replace
 * those that do (named in the question).
 */
export async function mayReplace(
  paths: string[],
  title: string,
): Promise<boolean> {
  const existing: string[] = [];
  for (const path of paths) {
    if (await pathExists(path)) existing.push(baseName(path));
  }
  return existing.length === 0 || askOperator(replaceQuestion(existing), title);
}
