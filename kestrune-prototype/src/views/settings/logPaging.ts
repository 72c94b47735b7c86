// Texts of the settings view's log table.

import { localDateTime } from "../../services/spectrumFiles";

export const LOG_PAGE_SIZE = 50;

/** Local "YYYY-MM-DD HH:MM:SS"; the raw text when it is not a time. */
export function logTime(ts: string): string {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? ts : localDateTime(d);
}

export function logRangeText(page: number, rows: number): string {
  const first = page * LOG_PAGE_SIZE;
  return `显示第 ${first + 1}-${first + rows} 条`;
}
