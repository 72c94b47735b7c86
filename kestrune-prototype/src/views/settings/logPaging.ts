// Texts of the settings view's log table.

export const LOG_PAGE_SIZE = 50;

const two = (n: number) => String(n).padStart(2, "0");

/** Local "YYYY-MM-DD HH:MM:SS"; the raw text when it is not a time. */
export function logTime(ts: string): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return ts;
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

export function logRangeText(page: number, rows: number): string {
  const first = page * LOG_PAGE_SIZE;
  return `显示第 ${first + 1}-${first + rows} 条`;
}
