import { afterEach, describe, expect, it, vi } from "vitest";
import type { SourceMeterServices } from "../../services/sourceMeter/sourceMeterService";
import { createWorkbenchActions } from "./workbenchActions";
import { workbenchDataBase } from "./dataFolderBase";
import { createPulseActions } from "./pulseActions";
import { createWorkbenchRuntime, type WorkbenchDeps } from "./workbenchRuntime";
import { initialWorkbenchState, type WorkbenchState } from "./workbenchState";
import { sweepPlan } from "./workbenchSettings";
import { createStore } from "./workbenchStore";

const ok = <T>(data: T) => Promise.resolve({ kind: "success" as const, data });
const fail = (message: string) =>
  Promise.resolve({ kind: "error" as const, data: null, message });

function services(): SourceMeterServices {
  return {
    sourceMeterScanResources: vi.fn(() => ok([])),
    sourceMeterConnect: vi.fn(() =>
      ok({
        resource: "USB0::1",
        idn: "K,2450,1,1",
        commandSet: null,
        protocolId: null,
      }),
    ),
    sourceMeterDisconnect: vi.fn(() => ok(true)),
    sourceMeterApplySource: vi.fn(() => ok(true)),
    sourceMeterSetOutput: vi.fn(() => ok(true)),
    sourceMeterReadOnce: vi.fn(() =>
      ok({ voltage: 1, currentMa: 2, rawReading: 2, rawResponse: "" }),
    ),
    sourceMeterSweepPoint: vi.fn((r: Record<string, unknown>) =>
      ok({
        voltage: r.sourceLevel as number,
        currentMa: (r.sourceLevel as number) / 0.47,
        rawReading: 0,
        rawResponse: "",
      }),
    ),
    sourceMeterPulseSequence: vi.fn(() =>
      ok({ completed: true, cancelled: false, endAction: "off", points: [] }),
    ),
    sourceMeterCancelPulse: vi.fn(() => ok(true)),
    sourceMeterMarkRun: vi.fn(() => ok(true)),
    sourceMeterWriteCommands: vi.fn(() => ok(true)),
    sourceMeterGoToLocal: vi.fn(() => ok(true)),
    sourceMeterQueryCommand: vi.fn(() =>
      ok({ command: "SYST:ERR?", response: "0" }),
    ),
    sourceMeterGetDebugLog: vi.fn(() => ok([])),
    sourceMeterClearDebugLog: vi.fn(() => ok(true)),
  } as unknown as SourceMeterServices;
}

function bench(
  patch: Partial<WorkbenchState> = {},
  deps: Partial<WorkbenchDeps> = {},
) {
  const svc = services();
  const files = new Map<string, string>();
  const store = createStore({
    ...initialWorkbenchState(),
    connected: true,
    ...patch,
  });
  const rt = createWorkbenchRuntime(store, {
    services: svc,
    saveText: async (path, content) => void files.set(path, content),
    dataBase: async () => "/data/app",
    openLogWindow: async () => true,
    ...deps,
  });
  const actions = createWorkbenchActions(rt);
  const pulse = createPulseActions(rt);
  const events = () => store.get().events.map((e) => e.message);
  const calls = (name: keyof SourceMeterServices) =>
    (svc[name] as unknown as ReturnType<typeof vi.fn>).mock.calls.map(
      (c) => c[0],
    );
  return { svc, store, actions, pulse, files, events, calls };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("I-V sweep", () => {
  it("configures, applies the first value, switches the output on and records each point", async () => {
    const b = bench({
      sweepType: "list",
      listValues: "0, 0.5；1",
      sweepDelay: 0,
    });
    await b.actions.startSweep();
    expect(b.calls("sourceMeterWriteCommands")).toHaveLength(1);
    expect(b.calls("sourceMeterApplySource")[0]).toMatchObject({
      sourceLevel: 0,
    });
    expect(b.calls("sourceMeterSetOutput")).toEqual([
      expect.objectContaining({ enabled: true }),
    ]);
    expect(b.calls("sourceMeterSweepPoint").map((r) => r.sourceLevel)).toEqual([
      0, 0.5, 1,
    ]);
    const { records, sweeping, outputEnabled } = b.store.get();
    expect(records.map((r) => [r.index, r.sourceLevel, r.status])).toEqual([
      [3, 1, "扫描"],
      [2, 0.5, "扫描"],
      [1, 0, "扫描"],
    ]);
    expect([sweeping, outputEnabled]).toEqual([false, true]);
    expect(b.events().slice(0, 3)).toEqual([
      "IV 扫描完成",
      "扫描前已自动开启源表输出",
      "IV 扫描开始，计划 3 点",
    ]);
  });

  it("is held open with the program while it drives the channel, and a refusal drives nothing", async () => {
    const b = bench({ sweepType: "list", listValues: "1 2", sweepDelay: 0 });
    await b.actions.startSweep();
    const order = (name: keyof SourceMeterServices) =>
      (b.svc[name] as unknown as ReturnType<typeof vi.fn>).mock
        .invocationCallOrder;
    const [opened, ended] = order("sourceMeterMarkRun");
    expect(b.calls("sourceMeterMarkRun")).toEqual([
      expect.objectContaining({
        channel: "smua",
        sourceMode: "voltage",
        running: true,
      }),
      expect.objectContaining({
        channel: "smua",
        sourceMode: "voltage",
        running: false,
      }),
    ]);
    expect(opened).toBeLessThan(order("sourceMeterApplySource")[0]);
    expect(ended).toBeGreaterThan(order("sourceMeterSweepPoint")[1]);
    // Ending the run leaves the output on, as a finished sweep does.
    expect(b.store.get().outputEnabled).toBe(true);

    const refused = bench({ sweepType: "list", listValues: "1 2" });
    refused.svc.sourceMeterMarkRun = vi.fn(() =>
      fail("程序正在退出，不再驱动源表输出"),
    );
    await refused.actions.startSweep();
    expect(refused.calls("sourceMeterApplySource")).toHaveLength(0);
    expect(refused.calls("sourceMeterSweepPoint")).toHaveLength(0);
    expect(refused.events()[0]).toBe(
      "扫描前登记运行失败：程序正在退出，不再驱动源表输出",
    );
  });

  it("stops at a failed step and before any instrument call without a connection", async () => {
    const b = bench({ sweepType: "list", listValues: "1 2" });
    b.svc.sourceMeterApplySource = vi.fn(() => fail("Timeout | 超时"));
    await b.actions.startSweep();
    expect(b.events()[1]).toBe("扫描前源输出配置失败：Timeout | 超时");
    expect(b.calls("sourceMeterSweepPoint")).toHaveLength(0);
    expect(b.store.get().sweeping).toBe(false);

    const off = bench({ connected: false });
    await off.actions.startSweep();
    expect(off.events()[0]).toBe("请先连接源表");
    expect(off.calls("sourceMeterWriteCommands")).toHaveLength(0);
  });

  it("a stop and an immediate restart leave one loop running", async () => {
    vi.useFakeTimers();
    const b = bench({
      sweepType: "list",
      listValues: "1 2 3 4",
      sweepDelay: 100,
    });
    const first = b.actions.startSweep();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls("sourceMeterSweepPoint")).toHaveLength(1);
    b.actions.stopSweep();
    b.store.set({ listValues: "7 8" });
    const second = b.actions.startSweep();
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(b.calls("sourceMeterSweepPoint").map((r) => r.sourceLevel)).toEqual([
      1, 7, 8,
    ]);
    expect(b.store.get().records.map((r) => r.sourceLevel)).toEqual([8, 7]);
    expect(b.store.get().sweeping).toBe(false);
  });
});

describe("a sweep the workbench ends by itself", () => {
  const ORIGINAL = "USB0::0x05E6::0x2450::04512345::INSTR";
  type Bench = ReturnType<typeof bench>;

  // A three-point sweep on a 2450 whose first point runs `during` while the
  // instrument is still answering it.
  async function sweepWith(
    during: (b: Bench) => void,
    pointFails = false,
    patch: Partial<WorkbenchState> = {},
  ) {
    const b = bench({
      resource: ORIGINAL,
      sweepType: "list",
      listValues: "1 2 3",
      sweepDelay: 0,
      ...patch,
    });
    let points = 0;
    b.svc.sourceMeterSweepPoint = vi.fn((r: Record<string, unknown>) => {
      points += 1;
      if (points === 1) during(b);
      if (pointFails && points === 2) return fail("Timeout | 超时");
      return ok({
        voltage: r.sourceLevel as number,
        currentMa: 1,
        rawReading: 0,
        rawResponse: "",
      });
    }) as unknown as SourceMeterServices["sourceMeterSweepPoint"];
    await b.actions.startSweep();
    return b;
  }

  const order = (b: Bench, name: keyof SourceMeterServices) =>
    (b.svc[name] as unknown as ReturnType<typeof vi.fn>).mock
      .invocationCallOrder;

  it.each([
    ["completes", () => {}, false, false],
    [
      "is stopped by the operator",
      (b: Bench) => b.actions.stopSweep(),
      false,
      false,
    ],
    [
      "loses its view while another resource is typed in",
      (b: Bench) => {
        b.store.set({ resource: "USB0::0x05E6::0x2450::09999999::INSTR" });
        b.actions.dispose();
      },
      false,
      true,
    ],
    ["has a step refused", () => {}, true, true],
  ])(
    "%s: level 0 and output off on its own instrument only when the workbench ended it",
    async (_how, during, pointFails, switchedOff) => {
      const b = await sweepWith(during, pointFails);
      const points = b.calls("sourceMeterSweepPoint");
      expect(points.every((r) => r.resource === ORIGINAL)).toBe(true);
      const outputs = b.calls("sourceMeterSetOutput");
      const applies = b.calls("sourceMeterApplySource");
      const marks = b.calls("sourceMeterMarkRun");
      expect(marks.map((r) => [r.resource, r.running])).toEqual([
        [ORIGINAL, true],
        [ORIGINAL, false],
      ]);
      if (!switchedOff) {
        expect(outputs.map((r) => r.enabled)).toEqual([true]);
        expect(applies).toHaveLength(1);
        expect(b.store.get().outputEnabled).toBe(true);
        return;
      }
      expect(applies.at(-1)).toMatchObject({
        resource: ORIGINAL,
        channel: "smua",
        sourceMode: "voltage",
        sourceLevel: 0,
      });
      expect(outputs.at(-1)).toMatchObject({
        resource: ORIGINAL,
        channel: "smua",
        enabled: false,
      });
      // The run ends with the program only once the output is off.
      expect(order(b, "sourceMeterMarkRun")[1]).toBeGreaterThan(
        order(b, "sourceMeterSetOutput").at(-1)!,
      );
      expect(b.events()[0]).toBe("IV 扫描中止：源表已归零并关闭输出");
      expect(b.store.get().outputEnabled).toBe(false);
    },
  );

  it("keeps the run open with the program while the output is not confirmed off", async () => {
    const b = await sweepWith((b) => {
      b.svc.sourceMeterSetOutput = vi.fn(() => fail("Timeout | 超时"));
      b.actions.dispose();
    });
    expect(b.calls("sourceMeterMarkRun").map((r) => r.running)).toEqual([true]);
    expect(b.events()[0]).toBe("IV 扫描中止，关闭输出失败：Timeout | 超时");
  });

  it("switches off at once when the view goes away between two points", async () => {
    vi.useFakeTimers();
    const b = bench({
      resource: ORIGINAL,
      sweepType: "list",
      listValues: "1 2",
      sweepDelay: 60000,
    });
    const done = b.actions.startSweep();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.calls("sourceMeterSweepPoint")).toHaveLength(1);
    b.actions.dispose();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    expect(b.calls("sourceMeterSweepPoint")).toHaveLength(1);
    expect(b.calls("sourceMeterSetOutput").at(-1)).toMatchObject({
      resource: ORIGINAL,
      enabled: false,
    });
  });

  it("refuses a model change while it runs, so no step goes elsewhere", async () => {
    const b = await sweepWith((b) => b.actions.selectModel("keithley2636"));
    expect(b.events()).toContain("请先停止 IV 扫描，再切换源表型号");
    expect(b.store.get()).toMatchObject({
      modelId: "keithley2450",
      resource: ORIGINAL,
    });
    expect(b.calls("sourceMeterSweepPoint").map((r) => r.resource)).toEqual([
      ORIGINAL,
      ORIGINAL,
      ORIGINAL,
    ]);
    expect(b.events()[0]).toBe("IV 扫描完成");
  });
});

describe("sweep plan", () => {
  it.each([
    [
      "a stop level beyond the model",
      {
        modelId: "keithley2400",
        protocolId: "keithley2400-scpi",
        sweepStop: 300,
      },
      "源电平 300 V 超出 Keithley 2400 的输出范围 -210 至 210 V",
    ],
    [
      "a linear plan past the point cap",
      { sweepStop: 200 },
      "扫描计划超过 1000 点上限：只能从 0 V 扫到 99.9 V，到不了终点 200 V；请增大步长或缩小范围",
    ],
    [
      "a list past the point cap",
      {
        sweepType: "list",
        listValues: Array.from({ length: 1001 }, (_, k) => k / 1000).join(" "),
      },
      "列表有 1001 个值，超过 1000 点上限；请减少列表值",
    ],
  ])("%s is refused before anything is sent", async (_what, patch, reason) => {
    const b = bench({ sweepStart: 0, sweepStep: 0.1, ...patch });
    expect(sweepPlan(b.store.get()).refusal).toBe(reason);
    await b.actions.startSweep();
    expect(b.events()[0]).toBe("IV 扫描未开始：" + reason);
    for (const name of [
      "sourceMeterWriteCommands",
      "sourceMeterMarkRun",
      "sourceMeterApplySource",
      "sourceMeterSetOutput",
      "sourceMeterSweepPoint",
    ] as const)
      expect(b.calls(name)).toHaveLength(0);
  });

  it("takes a plan of exactly the cap, up and back", () => {
    const plan = sweepPlan({
      ...initialWorkbenchState(),
      sweepStart: 0,
      sweepStop: 99.9,
      sweepStep: 0.1,
      sweepLoop: true,
    });
    expect(plan.refusal).toBeNull();
    expect(plan.values).toHaveLength(1999);
  });
});

describe("continuous read", () => {
  it("skips a tick while a read is still out", async () => {
    vi.useFakeTimers();
    const b = bench();
    let release: () => void = () => undefined;
    b.svc.sourceMeterReadOnce = vi.fn(
      () =>
        new Promise((resolve) => {
          release = () =>
            resolve({
              kind: "success",
              data: {
                voltage: 1,
                currentMa: 1,
                rawReading: 1,
                rawResponse: "",
              },
            });
        }),
    ) as never;
    b.actions.toggleContinuous();
    await vi.advanceTimersByTimeAsync(900 * 3);
    expect(b.svc.sourceMeterReadOnce).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(900);
    expect(b.svc.sourceMeterReadOnce).toHaveBeenCalledTimes(2);
    expect(b.store.get().records[0].status).toBe("连续");
    b.actions.toggleContinuous();
    release();
    await vi.advanceTimersByTimeAsync(900 * 3);
    expect(b.svc.sourceMeterReadOnce).toHaveBeenCalledTimes(2);
  });
});

describe("safe shutdown", () => {
  it("turns the output off and the level to 0, reporting success only when both worked", async () => {
    const b = bench({ outputEnabled: true, level: 3 });
    await b.actions.safeShutdown();
    expect(b.calls("sourceMeterSetOutput")).toEqual([
      expect.objectContaining({ enabled: false }),
    ]);
    expect(b.calls("sourceMeterApplySource")).toEqual([
      expect.objectContaining({ sourceLevel: 0 }),
    ]);
    expect([b.store.get().outputEnabled, b.store.get().level]).toEqual([
      false,
      0,
    ]);
    expect(b.events()[0]).toBe("已执行安全关断");

    const bad = bench({ outputEnabled: true, level: 3 });
    bad.svc.sourceMeterSetOutput = vi.fn(() => fail("VisaError | viWrite"));
    bad.svc.sourceMeterApplySource = vi.fn(() => fail("Timeout"));
    await bad.actions.safeShutdown();
    expect(bad.store.get().outputEnabled).toBe(true);
    expect(bad.events()[0]).toBe(
      "安全关断未完成：关闭输出失败：VisaError | viWrite；源输出归零失败：Timeout",
    );
  });

  // A simulated instrument that takes a command when its request is served,
  // as the program's task pool may serve a request sent earlier after one
  // sent later; its channels are read back afterwards.
  function instrument(b: ReturnType<typeof bench>) {
    const channels: Record<string, { output: boolean; level: number }> = {
      smua: { output: true, level: 0.5 },
      smub: { output: true, level: 0.5 },
    };
    const held: (() => void)[] = [];
    const later = <T>(apply: () => T) =>
      new Promise<{ kind: "success"; data: T }>((resolve) =>
        held.push(() => resolve({ kind: "success", data: apply() })),
      );
    const at = (r: Record<string, unknown>) => channels[r.channel as string];
    b.svc.sourceMeterSweepPoint = vi.fn((r: Record<string, unknown>) =>
      later(() => {
        at(r).level = r.sourceLevel as number;
        return { voltage: 0, currentMa: 0, rawReading: 0, rawResponse: "" };
      }),
    ) as never;
    b.svc.sourceMeterApplySource = vi.fn((r: Record<string, unknown>) =>
      ok((at(r).level = r.sourceLevel as number) === r.sourceLevel),
    ) as never;
    b.svc.sourceMeterSetOutput = vi.fn((r: Record<string, unknown>) =>
      ok((at(r).output = r.enabled as boolean) === r.enabled),
    ) as never;
    const serve = async () => {
      while (held.length > 0) {
        held.shift()!();
        await vi.advanceTimersByTimeAsync(0);
      }
    };
    return { channels, serve };
  }

  it.each(["smua", "smub"])(
    "during a sweep on %s leaves that channel at 0 and off, after the step in flight",
    async (channel) => {
      vi.useFakeTimers();
      const b = bench({
        channel,
        outputEnabled: true,
        sweepStart: 0.1,
        sweepStop: 1,
        sweepStep: 0.1,
        sweepDelay: 0,
      });
      const dut = instrument(b);
      const sweep = b.actions.startSweep();
      await vi.advanceTimersByTimeAsync(0);
      expect(b.calls("sourceMeterSweepPoint")).toHaveLength(1);
      const shutdown = b.actions.safeShutdown();
      await vi.advanceTimersByTimeAsync(0);
      await dut.serve();
      await Promise.all([sweep, shutdown]);
      const other = channel === "smua" ? "smub" : "smua";
      expect(dut.channels[channel]).toEqual({ output: false, level: 0 });
      expect(dut.channels[other]).toEqual({ output: true, level: 0.5 });
      expect(b.calls("sourceMeterSweepPoint")).toHaveLength(1);
      expect(b.events()[0]).toBe("已执行安全关断");
    },
  );

  it("cancels a pulse run in flight first, even while busy", async () => {
    const b = bench({ pulseRunning: true, busyCount: 1 });
    await b.actions.safeShutdown();
    expect(b.svc.sourceMeterCancelPulse).toHaveBeenCalledTimes(1);
    expect(b.store.get().pulseRunning).toBe(false);
    expect(b.calls("sourceMeterSetOutput")).toHaveLength(1);
  });
});

describe("files", () => {
  it("write nothing without records and the CSV below the data folder otherwise", async () => {
    const b = bench();
    await b.actions.saveRecords("CSV 数据");
    expect(b.files.size).toBe(0);
    expect(b.events()[0]).toBe("暂无源表数据可保存");
    await b.actions.readOnce();
    await b.actions.saveRecords("CSV 数据");
    const [[path, content]] = [...b.files];
    expect(path).toMatch(
      /^\/data\/app\/SourceMeter\/source_meter_\d{8}-\d{6}\.csv$/,
    );
    expect(content.split("\r\n")).toHaveLength(3);
    expect(b.events()[0]).toBe("CSV 数据已保存：" + path);
  });

  it("report a failed write with its reason", async () => {
    const b = bench(
      {},
      {
        saveText: () =>
          Promise.reject(new Error("[write_calibration_file] denied")),
      },
    );
    await b.actions.saveProfile();
    expect(b.events()[0]).toBe(
      "源表方案保存失败：[write_calibration_file] denied",
    );
  });
});

describe("connection", () => {
  it("sends the chosen channel of a two-channel Keysight", async () => {
    const b = bench();
    b.actions.selectModel("keysight2912");
    b.store.set({ connected: true, channel: "ch2" });
    await b.actions.readOnce();
    await b.actions.toggleOutput();
    expect(b.calls("sourceMeterReadOnce")[0]).toMatchObject({
      modelId: "keysight2912",
      protocolId: "keysight2900-scpi",
      commType: "usb",
      channel: "ch2",
    });
    expect(b.calls("sourceMeterSetOutput")[0]).toMatchObject({
      channel: "ch2",
    });
  });

  it("takes the connect reply's resource and switches to a different command set", async () => {
    const b = bench({ connected: false });
    b.svc.sourceMeterConnect = vi.fn(() =>
      ok({
        resource: "USB0::X",
        idn: "K",
        commandSet: null,
        protocolId: "keithley2450-tsp",
      }),
    );
    await b.actions.toggleConnection();
    expect(b.store.get()).toMatchObject({
      connected: true,
      resource: "USB0::X",
      protocolId: "keithley2450-tsp",
    });
    expect(b.events()).toContain("已按仪器命令集切换协议：keithley2450-tsp");
  });
});

describe("communication log", () => {
  it("drops a refresh reply that a clear overtook", async () => {
    const b = bench();
    let answer: (v: unknown) => void = () => undefined;
    b.svc.sourceMeterGetDebugLog = vi.fn(
      () => new Promise((resolve) => (answer = resolve)),
    ) as never;
    const stale = b.actions.refreshLog();
    const cleared = b.actions.clearLog();
    answer({
      kind: "success",
      data: [
        {
          id: 1,
          time: "t",
          level: "info",
          operation: "x",
          message: "old",
          status: 0,
          resource: null,
        },
      ],
    });
    await stale;
    await cleared;
    expect(b.store.get().backendLog).toEqual([]);
  });

  it("opens the overlay when the separate window cannot be made", async () => {
    const b = bench({}, { openLogWindow: async () => false });
    await b.actions.openLog();
    expect(b.store.get().overlayOpen).toBe(true);
    b.actions.dispose();
  });
});

describe("model change", () => {
  it("returns to the sweep tab, drops the connection and keeps only ranges the model has", () => {
    const b = bench({
      modelId: "keithley2636",
      tab: "pulse",
      chartMode: "pulse",
      pulseInputMode: "list",
      outputEnabled: true,
      range: "0.02",
      measureRange: "0.00001",
    });
    b.store.set({ range: "0.2" });
    b.actions.selectModel("keithley2400");
    expect(b.store.get()).toMatchObject({
      tab: "sweep",
      chartMode: "iv",
      pulseInputMode: "single",
      connected: false,
      outputEnabled: false,
      resource: "COM1",
      commType: "serial",
      protocolId: "keithley2400-scpi",
      range: "0.2",
      measureRange: "auto",
    });
    expect(b.events()[0]).toBe("已选择 Keithley 2400");
  });
});

describe("data folder", () => {
  it.each([
    [{ projectPath: "/p", dataRootPath: "/r" }, true, "/p"],
    [{ projectPath: "", dataRootPath: "/r" }, true, "/r"],
    [{ projectPath: "", dataRootPath: "" }, true, "/opt/halvora"],
    [{ projectPath: "", dataRootPath: "" }, false, "C:\\KestruneData"],
  ])(
    "%j in the desktop program %s goes below %s",
    async (settings, desktop, base) => {
      expect(
        await workbenchDataBase(settings, desktop, async () => "/opt/halvora"),
      ).toBe(base);
    },
  );
});

describe("measurement settings", () => {
  const ALL_SENT = "测量配置已下发到源表";
  it.each([
    [
      "keithley2600-tsp",
      "smub.source.func = smub.OUTPUT_DCVOLTS",
      ALL_SENT +
        "；Keithley 2600 没有对应命令，未下发：端子 FRONT、源回读 OFF" +
        "；2600 TSP 设置不含以下项，仪器保持原设置，未下发：接线 两线制、AutoZero ON、滤波 OFF、测量量程 自动",
    ],
    [
      "keithley2450-tsp",
      "smu.source.func = smu.FUNC_DC_VOLTAGE",
      ALL_SENT +
        "；2450 TSP 设置不含以下项，仪器保持原设置，未下发：滤波 OFF、测量量程 自动",
    ],
    ["keithley2450-scpi", "ROUT:TERM FRONT", ALL_SENT],
    [
      "keithley2400-scpi",
      ":ROUT:TERM FRON",
      ALL_SENT + "；Keithley 2400 没有对应命令，未下发：源回读 OFF",
    ],
    [
      "keysight2900-scpi",
      ":SENS2:REM OFF",
      ALL_SENT +
        "；Keysight 2900 没有对应命令，未下发：端子 FRONT、AutoZero ON、滤波 OFF、源回读 OFF",
    ],
  ])("%s writes its own command set", async (protocolId, first, said) => {
    const b = bench({ protocolId, channel: "smub" });
    await b.actions.applyMeasurement();
    expect(b.calls("sourceMeterWriteCommands")[0]).toMatchObject({
      protocolId,
    });
    expect(
      (b.calls("sourceMeterWriteCommands")[0].commands as string[])[0],
    ).toBe(first);
    expect(b.events()[0]).toBe(said);
  });

  it("names the operator's settings a 2900 set-up leaves out", async () => {
    const b = bench({
      protocolId: "keysight2900-scpi",
      channel: "ch2",
      terminal: "REAR",
      autoZero: false,
      filterMode: "mov",
      filterCount: 8,
      sourceReadback: true,
    });
    await b.actions.applyMeasurement();
    expect(b.events()[0]).toBe(
      ALL_SENT +
        "；Keysight 2900 没有对应命令，未下发：端子 REAR、AutoZero OFF、滤波 MOV 8、源回读 ON",
    );
    b.svc.sourceMeterWriteCommands = vi.fn(() => fail("VisaError"));
    await b.actions.applyMeasurement();
    expect(b.events()[0]).toBe("测量配置下发失败: VisaError");
  });

  it("names the operator's settings a 2600 set-up leaves out", async () => {
    const b = bench({
      modelId: "keithley2636",
      protocolId: "keithley2600-tsp",
      terminal: "REAR",
      wiring: "4-wire",
      autoZero: false,
      filterMode: "rep",
      filterCount: 5,
      measureRange: "10",
    });
    await b.actions.applyMeasurement();
    expect(b.events()[0]).toBe(
      ALL_SENT +
        "；Keithley 2600 没有对应命令，未下发：端子 REAR、源回读 OFF" +
        "；2600 TSP 设置不含以下项，仪器保持原设置，未下发：接线 四线制、AutoZero OFF、滤波 REP 5、测量量程 10 mA",
    );
  });

  // The limit a TSP set-up carries, the fixed source range every set-up
  // carries and, before a sweep, each of its levels.
  it.each([
    [
      { protocolId: "keithley2600-tsp", compliance: 0 },
      "限值 0 mA 超出 Keithley 2636 的限值范围 1e-07 至 1500 mA",
    ],
    [
      { protocolId: "keithley2600-tsp", compliance: 2000 },
      "限值 2000 mA 超出 Keithley 2636 的限值范围 1e-07 至 1500 mA",
    ],
    [
      { protocolId: "keithley2600-tsp", mode: "current", compliance: 300 },
      "限值 300 V 超出 Keithley 2636 的限值范围 0.02 至 200 V",
    ],
    [
      {
        modelId: "keithley2450",
        protocolId: "keithley2450-tsp",
        compliance: 0,
      },
      "限值 0 mA 超出 Keithley 2450 的限值范围 1e-06 至 1050 mA",
    ],
    [
      {
        modelId: "keithley2450",
        protocolId: "keithley2450-scpi",
        range: "300",
      },
      "源量程 300 V 超出 Keithley 2450 的最大源量程 200 V",
    ],
  ])("refuses %j before anything is sent", async (patch, refusal) => {
    const b = bench({ modelId: "keithley2636", ...patch });
    await b.actions.applyMeasurement();
    expect(b.events()[0]).toBe("测量配置下发失败: " + refusal);
    await b.actions.startSweep();
    expect(b.events()[0]).toBe("扫描前测量配置下发失败: " + refusal);
    expect(b.svc.sourceMeterWriteCommands).not.toHaveBeenCalled();
    expect(b.svc.sourceMeterApplySource).not.toHaveBeenCalled();
    expect(b.svc.sourceMeterSetOutput).not.toHaveBeenCalled();
  });

  it("refuses a sweep with a level beyond the model before anything is sent", async () => {
    const b = bench({
      modelId: "keithley2636",
      protocolId: "keithley2600-tsp",
      sweepStart: 0,
      sweepStop: 300,
      sweepStep: 100,
    });
    await b.actions.startSweep();
    expect(b.events()[0]).toBe(
      "IV 扫描未开始：源电平 300 V 超出 Keithley 2636 的输出范围 -202 至 202 V",
    );
    expect(b.svc.sourceMeterWriteCommands).not.toHaveBeenCalled();
    // The set-up alone sends no level, and the compliance of a SCPI set-up is
    // not part of it.
    const scpi = bench({ protocolId: "keithley2450-scpi", compliance: 0 });
    await scpi.actions.applyMeasurement();
    expect(scpi.events()[0]).toBe(ALL_SENT);
  });

  it("queries the error queue only after the clear succeeded", async () => {
    const b = bench();
    b.svc.sourceMeterWriteCommands = vi.fn(() => fail("VisaError"));
    await b.actions.clearErrors();
    expect(b.svc.sourceMeterQueryCommand).not.toHaveBeenCalled();
    expect(b.events()[0]).toBe("清错误失败: VisaError");
    const ok2 = bench();
    await ok2.actions.clearErrors();
    expect(ok2.calls("sourceMeterQueryCommand")[0]).toMatchObject({
      command: "SYST:ERR?",
    });
    expect(ok2.events().slice(0, 2)).toEqual([
      "错误队列状态: 0",
      "错误队列已清空",
    ]);
  });

  it.each([
    ["keithley2600-tsp", "errorqueue.clear()", "print(errorqueue.next())"],
    [
      "keithley2450-tsp",
      "eventlog.clear()",
      "print(eventlog.next(eventlog.SEV_ERROR))",
    ],
    ["keithley2400-scpi", "*CLS", ":SYST:ERR?"],
    ["keysight2900-scpi", "*CLS", ":SYST:ERR?"],
  ])(
    "%s clears and reads its own error queue",
    async (protocolId, clear, query) => {
      const b = bench({ protocolId });
      await b.actions.clearErrors();
      expect(b.calls("sourceMeterWriteCommands")[0].commands).toEqual([clear]);
      expect(b.calls("sourceMeterQueryCommand")[0].command).toBe(query);
    },
  );

  it("hands control back through the program and reports a refusal as one", async () => {
    const b = bench({
      protocolId: "keithley2600-tsp",
      resource: "GPIB0::26::INSTR",
    });
    await b.actions.localMode();
    expect(b.calls("sourceMeterGoToLocal")).toEqual([
      expect.objectContaining({
        protocolId: "keithley2600-tsp",
        resource: "GPIB0::26::INSTR",
      }),
    ]);
    expect(b.calls("sourceMeterWriteCommands")).toHaveLength(0);
    expect(b.events()[0]).toBe("已切换本地面板控制");

    const refused = bench();
    refused.svc.sourceMeterGoToLocal = vi.fn(() =>
      fail("VISA 调用失败：viGpibControlREN，状态码 -1073807257"),
    );
    await refused.actions.localMode();
    expect(refused.events()[0]).toBe(
      "切换本地控制失败: VISA 调用失败：viGpibControlREN，状态码 -1073807257",
    );
  });
});
