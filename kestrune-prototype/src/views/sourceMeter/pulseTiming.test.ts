import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  madePulse,
  pulseTimingNotices,
  scriptPulseNotice,
  triggerModelPulseNotice,
  waveNotice,
  waveTimingNotices,
} from "./pulseTiming";
import {
  initialWorkbenchState,
  modelChange,
  type WorkbenchState,
} from "./workbenchState";

const NOT_COUNTED =
  "；只计积分时间：仪器的源延时、测量延时和自动归零（需要时另做参考与零点两次转换）开启时，实际还会更长";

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
        "读数放不进所设脉冲：每次读数 20 ms（NPLC 1，按 50 Hz 电源），仪器实际脉宽 28.000 ms、周期 100.000 ms（所设脉宽 10.000 ms、周期 100.000 ms）" +
          NOT_COUNTED,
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

// The program writes the same notice into the communication log when the run
// starts; both are held to one table.
const FIXTURE = fileURLToPath(
  new URL(
    "../../../../halvora/tests/fixtures/made_timing_notices.json",
    import.meta.url,
  ),
);

interface NoticeCase {
  run: "script" | "triggerModel" | "wave";
  onMs: number;
  offMs: number;
  onInstantsMs: number[];
  offInstantsMs: number[];
  readingsPerPulse: number;
  periodMs: number;
  points: number;
  nplc: number;
  notice: string | null;
}

describe("the notice before a run", () => {
  it("is the program's own text for the same numbers", () => {
    const { cases } = JSON.parse(readFileSync(FIXTURE, "utf8")) as {
      cases: NoticeCase[];
    };
    expect(cases.length).toBeGreaterThan(0);
    for (const c of cases) {
      const told =
        c.run === "script"
          ? scriptPulseNotice(
              c.onMs,
              c.offMs,
              c.onInstantsMs,
              c.offInstantsMs,
              c.nplc,
            )
          : c.run === "triggerModel"
            ? triggerModelPulseNotice(
                c.onMs,
                c.offMs,
                c.readingsPerPulse,
                c.nplc,
              )
            : waveNotice(c.periodMs, c.points, c.nplc);
      expect(told, JSON.stringify(c)).toBe(c.notice);
    }
  });

  it("shows in the wave panel at its defaults, for its pulse and its waveforms", () => {
    const s = state("keithley2636");
    expect([s.waveType, s.waveFrequency, s.waveDutyCycle, s.nplc]).toEqual([
      "pulse",
      10,
      50,
      1,
    ]);
    // Readings at 10, 50 and 90 % of the 50 ms pulse and in the middle of its
    // off time: the last on-time reading ends at 65 ms.
    expect(waveTimingNotices(s)).toEqual([
      "读数放不进所设脉冲：每次读数 20 ms（NPLC 1，按 50 Hz 电源），仪器实际脉宽 65.000 ms、周期 100.000 ms（所设脉宽 50.000 ms、周期 100.000 ms）" +
        NOT_COUNTED,
    ]);
    const sine = { ...s, waveType: "sine" };
    expect([sine.wavePointsPerCycle, sine.waveCycles]).toEqual([60, 5]);
    expect(waveTimingNotices(sine)).toEqual([
      "读数放不进所设波形：每次读数 20 ms（NPLC 1，按 50 Hz 电源），每周期 60 点，仪器实际每点 20.000 ms、周期 1200.000 ms（所设每点 1.667 ms、周期 100.000 ms）" +
        NOT_COUNTED,
    ]);
    // The program takes at most 200 points a cycle, and 24 for a square wave.
    expect(
      waveTimingNotices({ ...sine, wavePointsPerCycle: 500, nplc: 0.01 }),
    ).toEqual([]);
    expect(
      waveTimingNotices({ ...s, waveType: "square", nplc: 0.3 })[0],
    ).toMatch(/每周期 24 点，仪器实际每点 6\.000 ms、周期 144\.000 ms/);
    expect(waveTimingNotices({ ...sine, nplc: 0.01 })).toEqual([]);
  });

  it("shows for a 2450 buffer pulse and for several readings in each list pulse", () => {
    const scpi = state("keithley2450", { protocolId: "keithley2450-scpi" });
    expect(pulseTimingNotices(scpi)[0]).toMatch(
      /^2450 触发模型逐块执行.*仪器实际脉宽 30\.000 ms、周期 120\.000 ms/,
    );
    const rows = state("keithley2636", {
      protocolId: "keithley2600-tsp",
      pulseInputMode: "list",
      pulseSampleMode: "multi",
      nplc: 0.1,
      pulseListRows: [{ id: 1, level: 1, onMs: 10, offMs: 90, count: 2 }],
    });
    // Readings of 2 ms at 1, 5 and 9 ms: the last ends at 11 ms.
    expect(pulseTimingNotices(rows)).toEqual([
      expect.stringMatching(
        /^第 1 行：.*仪器实际脉宽 11\.000 ms、周期 100\.000 ms/,
      ),
    ]);
  });
});
