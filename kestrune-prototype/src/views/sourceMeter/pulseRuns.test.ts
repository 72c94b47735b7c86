import { describe, expect, it, vi } from "vitest";
import type { SourceMeterServices } from "../../services/sourceMeter/sourceMeterService";
import { createPulseActions } from "./pulseActions";
import { createWorkbenchActions } from "./workbenchActions";
import {
  buildPulseRequest,
  buildWaveRequest,
  sampleRecords,
} from "./pulseRequests";
import { createWorkbenchRuntime } from "./workbenchRuntime";
import {
  initialWorkbenchState,
  modelChange,
  type WorkbenchState,
} from "./workbenchState";
import { createStore } from "./workbenchStore";

function state(patch: Partial<WorkbenchState> = {}): WorkbenchState {
  const base = initialWorkbenchState();
  return {
    ...base,
    ...modelChange(base, "keithley2636"),
    connected: true,
    ...patch,
  };
}

function bench(patch: Partial<WorkbenchState> = {}) {
  const sequence = vi.fn();
  const cancel = vi.fn(async () => ({ kind: "success" as const, data: true }));
  const services = {
    sourceMeterPulseSequence: sequence,
    sourceMeterCancelPulse: cancel,
    sourceMeterGetDebugLog: async () => ({
      kind: "success" as const,
      data: [],
    }),
    sourceMeterSetOutput: async () => ({
      kind: "success" as const,
      data: true,
    }),
    sourceMeterApplySource: async () => ({
      kind: "success" as const,
      data: true,
    }),
  } as unknown as SourceMeterServices;
  const store = createStore(state(patch));
  const rt = createWorkbenchRuntime(store, {
    services,
    saveText: async () => undefined,
    dataBase: async () => "/d",
    openLogWindow: async () => true,
  });
  const events = () => store.get().events.map((e) => e.message);
  return {
    store,
    pulse: createPulseActions(rt),
    workbench: createWorkbenchActions(rt),
    sequence,
    cancel,
    events,
  };
}

describe("pulse request", () => {
  it("rounds the count, maps the measurement and leaves waveform fields out", () => {
    const single = buildPulseRequest(
      state({ pulseCount: 2.6, pulseMeasureMode: "vi" }),
    );
    expect(single).toMatchObject({
      count: 3,
      measureFunction: "vi",
      compliance: 20,
      channel: "smua",
    });
    expect(single).not.toHaveProperty("listRows");
    const list = buildPulseRequest(
      state({
        pulseInputMode: "list",
        pulseMeasureMode: "voltage",
        pulseListRows: [{ id: 9, level: 1, onMs: 2, offMs: 3, count: 1.4 }],
      }),
    );
    expect(list.listRows).toEqual([{ level: 1, onMs: 2, offMs: 3, count: 1 }]);
    expect(list.measureFunction).toBe("v");
    for (const key of [
      "runId",
      "waveType",
      "offset",
      "amplitude",
      "dutyCycle",
      "pointsPerCycle",
    ]) {
      expect(list).not.toHaveProperty(key);
    }
  });

  it("refuses a zero count or a bad list row before sending anything", async () => {
    const zero = bench({ pulseCount: 0 });
    await zero.pulse.startPulse();
    expect(zero.events()[0]).toBe("脉冲参数无效：Ton 和次数必须大于 0");
    const row = bench({
      pulseInputMode: "list",
      pulseListRows: [{ id: 1, level: 1, onMs: 1, offMs: 1, count: 0 }],
    });
    await row.pulse.startPulse();
    expect(row.events()[0]).toBe("列表脉冲参数无效：每行脉宽和次数必须大于 0");
    expect(zero.sequence).not.toHaveBeenCalled();
    expect(row.sequence).not.toHaveBeenCalled();
  });
});

describe("waveform request", () => {
  it.each([
    [
      "pulse",
      { waveDutyCycle: 99, waveFrequency: 10 },
      {
        onMs: 95,
        offMs: 5,
        dutyCycle: 99,
        pointsPerCycle: 24,
        sampleMode: "shape",
        baseLevel: 0,
        pulseLevel: 3,
      },
    ],
    [
      "sine",
      {
        waveFrequency: 0,
        wavePointsPerCycle: 2.2,
        waveOffset: 1,
        waveAmplitude: 0.5,
      },
      {
        onMs: 500000,
        offMs: 500000,
        pointsPerCycle: 4,
        sampleMode: "wave",
        baseLevel: 0.5,
        pulseLevel: 1.5,
      },
    ],
    [
      "square",
      { wavePointsPerCycle: 100 },
      {
        pointsPerCycle: 24,
        sampleMode: "wave",
        endAction: "off",
        samplePositionPercent: 50,
      },
    ],
  ])("%s", (waveType, patch, expected) => {
    expect(buildWaveRequest(state({ waveType, ...patch }))).toMatchObject({
      waveType,
      count: 5,
      preDelayMs: 0,
      compliance: 20,
      measureFunction: "i",
      ...expected,
    });
  });
});

describe("pulse runs", () => {
  const sample = (n: number) => ({
    index: n,
    pulseIndex: n,
    sampleIndex: 1,
    elapsedMs: n * 100,
    sourceLevel: 3,
    reading: { voltage: 3, currentMa: 6.38, rawReading: 0, rawResponse: "" },
  });

  it("replace the records with the samples, newest first, and keep the output per end action", async () => {
    const b = bench({ pulseEndAction: "hold", records: [] });
    b.sequence.mockResolvedValue({
      kind: "success",
      data: {
        completed: true,
        cancelled: false,
        endAction: "hold",
        points: [sample(1), sample(2)],
      },
    });
    await b.pulse.startPulse();
    const s = b.store.get();
    expect(s.records.map((r) => [r.status, r.time])).toEqual([
      ["脉冲 2", "200.000 ms"],
      ["脉冲 1", "100.000 ms"],
    ]);
    expect([s.outputEnabled, s.pulseRunning, s.busyCount, s.chartMode]).toEqual(
      [true, false, 0, "it"],
    );
    expect(b.events()[0]).toBe("有限脉冲完成，采样 2 点");
  });

  it("a stopped waveform keeps its output flag until the run ends", async () => {
    const b = bench({ outputEnabled: true, waveType: "sine" });
    let finish: (v: unknown) => void = () => undefined;
    b.sequence.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const run = b.pulse.startWave();
    await b.pulse.stopWave();
    expect(b.cancel).toHaveBeenCalledTimes(1);
    expect(b.store.get()).toMatchObject({
      outputEnabled: true,
      pulseRunning: true,
    });
    finish({
      kind: "success",
      data: { completed: true, cancelled: false, endAction: "off", points: [] },
    });
    await run;
    expect(b.store.get()).toMatchObject({
      outputEnabled: false,
      pulseRunning: false,
    });
  });

  it("a safe shutdown during a run waits for the stopped run, showing it as stopping", async () => {
    const b = bench({ pulseEndAction: "hold" });
    let finish: (v: unknown) => void = () => undefined;
    b.sequence.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const run = b.pulse.startPulse();
    const shutdown = b.workbench.safeShutdown();
    await Promise.resolve();
    expect(b.cancel).toHaveBeenCalledTimes(1);
    expect(b.store.get()).toMatchObject({
      pulseRunning: true,
      pulseStopping: true,
    });
    expect(b.events()).not.toContain("已执行安全关断");
    finish({
      kind: "success",
      data: {
        completed: true,
        cancelled: true,
        endAction: "hold",
        points: [sample(1)],
      },
    });
    await Promise.all([run, shutdown]);
    expect(b.store.get()).toMatchObject({
      outputEnabled: false,
      pulseRunning: false,
      pulseStopping: false,
      busyCount: 0,
    });
    expect(b.events().slice(0, 2)).toEqual([
      "已执行安全关断",
      "有限脉冲已停止，采样 1 点",
    ]);
  });

  it("label list and waveform samples", () => {
    const records = sampleRecords(
      {
        completed: true,
        cancelled: false,
        endAction: "off",
        points: [
          { ...sample(1), rowIndex: 2, rowPulseIndex: 3 },
          { ...sample(2), sampleIndex: 4 },
        ],
      },
      { run: "wave", waveType: "square" },
      { model: "Keithley 2636", channel: "smua", sourceMode: "voltage" },
    );
    expect(records.map((r) => [r.status, r.kind, r.waveformType])).toEqual([
      ["脉冲 2-4", "pulse", "square"],
      ["列表 2-3", "pulse", "square"],
    ]);
  });
});
