// The pulse the instrument really makes when a reading does not fit in the
// pulse asked for. The TSP pulse scripts start each reading at its instant and
// each change of level at its instant, or as soon as a reading still running
// then ends; the next pulse starts at its planned instant or when the one
// before it has ended. The operator sees this before the run starts.

import type { WorkbenchState } from "./workbenchState";

/** One reading's time at `nplc`, at 50 Hz mains: the most it takes. */
export const readingMs = (nplc: number) => (nplc * 1000) / 50;

export interface MadePulse {
  onMs: number;
  periodMs: number;
}

/** Instants in ms: on-phase ones from the pulse's start, off-phase ones from the end of its on time. */
export function madePulse(
  onMs: number,
  offMs: number,
  onInstants: number[],
  offInstants: number[],
  reading: number,
): MadePulse {
  const sorted = (xs: number[]) =>
    xs.map((x) => Math.max(0, x)).sort((a, b) => a - b);
  let at = 0;
  for (const instant of sorted(onInstants))
    at = Math.max(at, instant) + reading;
  const made = Math.max(onMs, at);
  at = made;
  for (const instant of sorted(offInstants))
    at = Math.max(at, onMs + instant) + reading;
  return { onMs: made, periodMs: Math.max(onMs + offMs, at) };
}

// The same bounds the program's scripts keep to.
function scriptNplc(s: WorkbenchState): number {
  const value = Number.isFinite(s.nplc) ? s.nplc : 1;
  return s.modelId.startsWith("keithley26")
    ? Math.min(25, Math.max(0.001, value))
    : Math.min(10, Math.max(0.01, value));
}

const SAME_MS = 1e-6;

function notice(
  onMs: number,
  offMs: number,
  onInstants: number[],
  offInstants: number[],
  nplc: number,
): string | null {
  const reading = readingMs(nplc);
  const made = madePulse(onMs, offMs, onInstants, offInstants, reading);
  const period = onMs + offMs;
  if (made.onMs <= onMs + SAME_MS && made.periodMs <= period + SAME_MS)
    return null;
  return (
    `读数放不进所设脉冲：每次读数 ${reading} ms（NPLC ${nplc}，按 50 Hz 电源），` +
    `仪器实际脉宽 ${made.onMs.toFixed(3)} ms、周期 ${made.periodMs.toFixed(3)} ms` +
    `（所设脉宽 ${onMs.toFixed(3)} ms、周期 ${period.toFixed(3)} ms）`
  );
}

/**
 * What a TSP pulse run will make where it differs from what is set, one line
 * per pulse shape (a list row's number leads its line); empty when every
 * reading fits or the run is not a TSP script.
 */
export function pulseTimingNotices(s: WorkbenchState): string[] {
  if (!s.protocolId.includes("-tsp")) return [];
  const nplc = scriptNplc(s);
  const fraction = Math.min(100, Math.max(0, s.pulseSamplePosition)) / 100;
  if (s.pulseInputMode === "list") {
    return s.pulseListRows.flatMap((row, i) => {
      const onMs = Math.max(0.1, row.onMs);
      const line = notice(
        onMs,
        Math.max(0, row.offMs),
        [onMs * fraction],
        [],
        nplc,
      );
      return line === null ? [] : [`第 ${i + 1} 行：${line}`];
    });
  }
  const onMs = Math.max(0.1, s.pulseOnMs);
  const offMs = Math.max(0, s.pulseOffMs);
  const mode = s.pulseSampleMode.trim().toLowerCase();
  const several = mode === "multi" || mode === "shape";
  const onInstants = several
    ? [0.1, 0.5, 0.9].map((f) => onMs * f)
    : [onMs * fraction];
  const offInstants = mode === "shape" && offMs > 0 ? [offMs / 2] : [];
  const line = notice(onMs, offMs, onInstants, offInstants, nplc);
  return line === null ? [] : [line];
}
