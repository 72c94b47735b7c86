import { describe, expect, it } from "vitest";
import { madePulse, pulseTimingNotices } from "./pulseTiming";
import {
  initialWorkbenchState,
  modelChange,
  type WorkbenchState,
} from "./workbenchState";

function state(model: string, patch: Partial<WorkbenchState> = {}) {
  const base = initialWorkbenchState();
  return { ...base, ...modelChange(base, model), ...patch };
}

describe("the pulse the instrument makes", () => {
  it("lasts until a reading that does not fit has ended, and keeps the period", () => {
    const cases: [number[], number[], number, number, number][] = [
      // on instants, off instants, reading ms, made on ms, made period ms
      [[8], [], 20, 28, 100],
      [[8], [], 0.2, 10, 100],
      [[1, 5, 9], [], 2, 11, 100],
      [[1, 5, 9], [45], 2, 11, 100],
      [[8], [], 120, 128, 128],
    ];
    for (const [on, off, reading, madeOn, madePeriod] of cases) {
      expect(madePulse(10, 90, on, off, reading)).toEqual({
        onMs: madeOn,
        periodMs: madePeriod,
      });
    }
  });

  it("is told for the panel's defaults on both TSP models, and not where it fits", () => {
    for (const [model, protocolId] of [
      ["keithley2636", "keithley2600-tsp"],
      ["keithley2450", "keithley2450-tsp"],
    ]) {
      const s = state(model, { protocolId });
      expect([
        s.pulseOnMs,
        s.pulseOffMs,
        s.pulseSamplePosition,
        s.nplc,
      ]).toEqual([10, 90, 80, 1]);
      expect(pulseTimingNotices(s)).toEqual([
        "读数放不进所设脉冲：每次读数 20 ms（NPLC 1，按 50 Hz 电源），仪器实际脉宽 28.000 ms、周期 100.000 ms（所设脉宽 10.000 ms、周期 100.000 ms）",
      ]);
      expect(pulseTimingNotices({ ...s, nplc: 0.1 })).toEqual([]);
    }
    const rows = state("keithley2636", {
      protocolId: "keithley2600-tsp",
      pulseInputMode: "list",
      pulseListRows: [
        { id: 1, level: 1, onMs: 100, offMs: 100, count: 1 },
        { id: 2, level: 2, onMs: 1, offMs: 9, count: 1 },
      ],
    });
    const told = pulseTimingNotices(rows);
    expect(told).toHaveLength(1);
    expect(told[0]).toMatch(
      /^第 2 行：.*仪器实际脉宽 20\.800 ms、周期 20\.800 ms/,
    );
    expect(
      pulseTimingNotices({ ...rows, protocolId: "keithley2450-scpi" }),
    ).toEqual([]);
  });
});
