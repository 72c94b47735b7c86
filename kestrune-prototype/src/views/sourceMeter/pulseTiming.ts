// The pulse or wave the instrument really makes when its readings do not fit
// in the one asked for, told to the operator before the run starts. The
// program computes the same numbers and writes the same text into the
// communication log when the run starts; a shared table of cases holds the two
// to each other. Three ways of keeping time:
// - a TSP pulse script starts each reading at its instant and each change of
//   level at its instant, or as soon as a reading still running then ends; the
//   next pulse starts at its planned instant or when the one before has ended;
// - the 2450's trigger model (SCPI buffer pulse) runs its blocks one after
//   another, so every reading's time adds to the pulse it is taken in;
// - a TSP waveform script reads each point at its instant of the run, or as
//   soon as the reading before it has ended.

import { waveTiming } from "./pulseRequests";
import type { WorkbenchState } from "./workbenchState";

/** One reading's time at `nplc`, at 50 Hz mains: the most it takes. */
export const readingMs = (nplc: number) => (nplc * 1000) / 50;

export interface MadePulse {
  onMs: number;
  periodMs: number;
}

export interface MadeWave {
  stepMs: number;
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

export function madeTriggerModelPulse(
  onMs: number,
  offMs: number,
  readingsPerPulse: number,
  reading: number,
): MadePulse {
  const added = readingsPerPulse * reading;
  return { onMs: onMs + added, periodMs: onMs + offMs + added };
}

export function madeWave(
  periodMs: number,
  points: number,
  reading: number,
): MadeWave {
  if (points === 0) return { stepMs: 0, periodMs };
  const stepMs = Math.max(periodMs / points, reading);
  return { stepMs, periodMs: Math.max(periodMs, stepMs * points) };
}

const SAME_MS = 1e-6;
const longer = (made: number, asked: number) => made > asked + SAME_MS;

/** A number as C's "%g" prints it: six significant digits, no trailing zeros. */
const g = (x: number) => String(Number(x.toPrecision(6)));

// The integration is all that is counted; the rest depends on settings and
// ranges the run does not choose, so it is named instead.
const NOT_COUNTED =
  "；只计积分时间：仪器的源延时、测量延时和自动归零（需要时另做参考与零点两次转换）开启时，实际还会更长";

const readingWords = (nplc: number) =>
  `每次读数 ${g(readingMs(nplc))} ms（NPLC ${g(nplc)}，按 50 Hz 电源）`;

function pulseNotice(
  headline: string,
  onMs: number,
  offMs: number,
  made: MadePulse,
  nplc: number,
): string | null {
  const period = onMs + offMs;
  if (!longer(made.onMs, onMs) && !longer(made.periodMs, period)) return null;
  return (
    `${headline}：${readingWords(nplc)}，` +
    `仪器实际脉宽 ${made.onMs.toFixed(3)} ms、周期 ${made.periodMs.toFixed(3)} ms` +
    `（所设脉宽 ${onMs.toFixed(3)} ms、周期 ${period.toFixed(3)} ms）${NOT_COUNTED}`
  );
}

export const scriptPulseNotice = (
  onMs: number,
  offMs: number,
  onInstants: number[],
  offInstants: number[],
  nplc: number,
) =>
  pulseNotice(
    "读数放不进所设脉冲",
    onMs,
    offMs,
    madePulse(onMs, offMs, onInstants, offInstants, readingMs(nplc)),
    nplc,
  );

export const triggerModelPulseNotice = (
  onMs: number,
  offMs: number,
  readingsPerPulse: number,
  nplc: number,
) =>
  pulseNotice(
    "2450 触发模型逐块执行，读数时间加在所设脉冲上",
    onMs,
    offMs,
    madeTriggerModelPulse(onMs, offMs, readingsPerPulse, readingMs(nplc)),
    nplc,
  );

export function waveNotice(
  periodMs: number,
  points: number,
  nplc: number,
): string | null {
  const made = madeWave(periodMs, points, readingMs(nplc));
  if (!longer(made.periodMs, periodMs)) return null;
  const step = points === 0 ? periodMs : periodMs / points;
  return (
    `读数放不进所设波形：${readingWords(nplc)}，每周期 ${points} 点，` +
    `仪器实际每点 ${made.stepMs.toFixed(3)} ms、周期 ${made.periodMs.toFixed(3)} ms` +
    `（所设每点 ${step.toFixed(3)} ms、周期 ${periodMs.toFixed(3)} ms）${NOT_COUNTED}`
  );
}

// The same bounds and fallbacks the program's runs keep to.
function scriptNplc(s: WorkbenchState, fallback: number): number {
  const value = Number.isFinite(s.nplc) ? s.nplc : fallback;
  return s.modelId.startsWith("keithley26")
    ? Math.min(25, Math.max(0.001, value))
    : Math.min(10, Math.max(0.01, value));
}

/** Where a pulse's readings fall, as the program places them (ms). */
function sampleInstants(
  onMs: number,
  offMs: number,
  positionPercent: number,
  sampleMode: string,
) {
  const mode = sampleMode.trim().toLowerCase();
  const several = mode === "multi" || mode === "shape";
  const fraction = Math.min(100, Math.max(0, positionPercent)) / 100;
  return {
    on: several ? [0.1, 0.5, 0.9].map((f) => onMs * f) : [onMs * fraction],
    off: mode === "shape" && offMs > 0 ? [offMs / 2] : [],
  };
}

/** The notice of one scripted pulse shape, its times taken as the program takes them. */
function shapeNotice(
  onMs: number,
  offMs: number,
  positionPercent: number,
  sampleMode: string,
  nplc: number,
): string | null {
  const on = Math.max(0.1, onMs);
  const off = Math.max(0, offMs);
  const at = sampleInstants(on, off, positionPercent, sampleMode);
  return scriptPulseNotice(on, off, at.on, at.off, nplc);
}

/**
 * What a pulse-panel run will make where it differs from what is set, one line
 * per pulse shape (a list row's number leads its line); empty when every
 * reading fits or the run is refused before it starts.
 */
export function pulseTimingNotices(s: WorkbenchState): string[] {
  const list = s.pulseInputMode === "list";
  if (s.protocolId === "keithley2450-scpi") {
    if (list) return [];
    const line = triggerModelPulseNotice(
      Math.max(0.1, s.pulseOnMs),
      Math.max(0, s.pulseOffMs),
      s.pulseSampleMode === "multi" ? 3 : 1,
      scriptNplc(s, 1),
    );
    return line === null ? [] : [line];
  }
  if (!s.protocolId.includes("-tsp")) return [];
  const mode = s.pulseSampleMode.trim().toLowerCase();
  // A 2450 in TSP refuses several readings a pulse before it starts.
  if (
    s.protocolId === "keithley2450-tsp" &&
    (mode === "multi" || mode === "shape")
  )
    return [];
  if (list) {
    const nplc = scriptNplc(s, 0.01);
    return s.pulseListRows.flatMap((row, i) => {
      const line = shapeNotice(
        row.onMs,
        row.offMs,
        s.pulseSamplePosition,
        s.pulseSampleMode,
        nplc,
      );
      return line === null ? [] : [`第 ${i + 1} 行：${line}`];
    });
  }
  // A 2450 in TSP runs a single train as a one-row list.
  const line = shapeNotice(
    s.pulseOnMs,
    s.pulseOffMs,
    s.pulseSamplePosition,
    s.pulseSampleMode,
    scriptNplc(s, s.modelId.startsWith("keithley26") ? 1 : 0.01),
  );
  return line === null ? [] : [line];
}

/** The same for the wave panel's run: its pulse train or its waveform. */
export function waveTimingNotices(s: WorkbenchState): string[] {
  const t = waveTiming(s);
  if (s.waveType === "pulse") {
    const line = shapeNotice(t.onMs, t.offMs, 50, "shape", scriptNplc(s, 1));
    return line === null ? [] : [line];
  }
  const points =
    s.waveType === "square"
      ? Math.min(120, Math.max(2, t.pointsPerCycle))
      : Math.min(200, Math.max(4, t.pointsPerCycle));
  const line = waveNotice(
    Math.max(t.onMs + t.offMs, 1),
    points,
    scriptNplc(s, 0.01),
  );
  return line === null ? [] : [line];
}
