// Small clock, text and ordering helpers of the source-meter views.

export function nowTime(): string {
  return new Date().toLocaleTimeString("zh-CN", { hour12: false });
}

const two = (n: number) => String(n).padStart(2, "0");

export function fileTimestamp(): string {
  const d = new Date();
  return (
    `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-` +
    `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`
  );
}

export function formatSigned(value: number, digits = 4): string {
  return (value >= 0 ? "+" : "") + value.toFixed(digits);
}

export function delayMs(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

export function defaultChartModeForTab(tab: string): string {
  if (tab === "sweep") return "iv";
  if (tab === "pulse") return "pulse";
  if (tab === "wave") return "wave";
  return "vi";
}

export interface DebugEntryOrder {
  id: number;
  time: string;
}

/**
 * Chronological order of log entries. The clock text restarts at midnight, so
 * the program's ever-growing entry id decides; the text only breaks ties.
 */
export function compareDebugEntryTime(
  a: DebugEntryOrder,
  b: DebugEntryOrder,
): number {
  if (a.id !== b.id) return a.id - b.id;
  return a.time.localeCompare(b.time);
}
