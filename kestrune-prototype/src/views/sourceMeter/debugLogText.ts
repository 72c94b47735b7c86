// The communication log as plain text, shared by the log window and the
// workbench's overlay so both read the same.

import type { SourceMeterLogEntry } from "../../services/sourceMeter/sourceMeterService";
import { compareDebugEntryTime } from "./formatting";

export function debugLogLine(entry: SourceMeterLogEntry): string {
  return [
    entry.time,
    entry.level.toUpperCase().padEnd(5, " "),
    entry.operation.padEnd(18, " "),
    `status=${entry.status ?? "-"}`,
    `resource=${entry.resource ?? "-"}`,
    entry.message,
  ].join(" | ");
}

export function debugLogText(
  entries: SourceMeterLogEntry[],
  emptyText: string,
): string {
  if (entries.length === 0) return emptyText;
  return [...entries].sort(compareDebugEntryTime).map(debugLogLine).join("\n");
}

/**
 * Id of an entry the page writes itself. It sorts right after the newest
 * program entry known when it was written, in the order the page wrote it.
 */
export function localEntryId(
  programEntries: SourceMeterLogEntry[],
  localCount: number,
): number {
  const newest = programEntries.reduce((max, e) => Math.max(max, e.id), 0);
  return newest + (localCount + 1) / 1e6;
}

export function localLogTime(): string {
  const d = new Date();
  return (
    d.toLocaleTimeString("zh-CN", { hour12: false }) +
    "." +
    String(d.getMilliseconds()).padStart(3, "0")
  );
}
