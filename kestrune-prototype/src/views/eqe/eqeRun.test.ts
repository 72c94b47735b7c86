import { describe, expect, it, vi } from "vitest";
import { WARN_NEED_CALIBRATION } from "../../processing/spectrumProcessing";
import type { RadiometricCalibration } from "../../services/spectrumRecordTypes";
import type { PowerContext } from "./eqePower";
import {
  AREA_REFUSED,
  DEFAULT_EQE_SETTINGS,
  MAX_STABLE_TIME_MS,
  type EqeSettings,
} from "./eqeSettings";
import { EqeRunner, type RunDeps } from "./eqeRun";
import type { SourceMeterCalls, SourceMeterResult } from "./sourceMeterCalls";

const SERIAL = "QZ01";
const AXIS = [400, 500, 600];

function calibration(serial = SERIAL): RadiometricCalibration {
  return {
    deviceSerial: serial,
    deviceModel: "m",
    wavelengths: AXIS,
    responseCoefficients: AXIS.map(() => 1e-3),
    standardLampFile: "",
    capturedAt: "",
    params: { integrationTimeMs: 100, averageCount: 1, smoothingCount: 1 },
  };
}

const success = <T>(data: T): SourceMeterResult<T> => ({
  kind: "success",
  data,
});
const failure = (message: string): SourceMeterResult<never> => ({
  kind: "error",
  data: null,
  message,
});

/**
 * A source meter that writes every call as one line ("apply 0.1",
 * "output on", "read 0.1", "query *LANG?"), a diode-like reading of
 * 1 mA per volt (or what `reading` gives), and hooks that fail or act on a
 * given call.
 */
function bench(options: {
  lang?: string;
  reading?: (level: number) => { voltage: number; currentMa: number };
  calibrations?: Partial<PowerContext>;
  fail?: (line: string) => string | null;
  onCall?: (line: string, runner: EqeRunner) => void;
  sleep?: (ms: number) => Promise<void>;
}) {
  const lines: string[] = [];
  // Opened and ended runs ("open", "end") kept apart from the instrument's lines.
  const marks: string[] = [];
  const protocols: string[] = [];
  let runner!: EqeRunner;
  const answer = <T>(line: string, protocol: string, data: T) => {
    lines.push(line);
    protocols.push(protocol);
    options.onCall?.(line, runner);
    const message = options.fail?.(line);
    return Promise.resolve(message ? failure(message) : success(data));
  };
  const source: SourceMeterCalls = {
    query: (r) =>
      answer(`query ${r.command}`, r.protocolId, {
        command: r.command,
        response: options.lang ?? "SCPI\n",
      }),
    applySource: (r) => answer(`apply ${r.sourceLevel}`, r.protocolId, null),
    setOutput: (r) =>
      answer(`output ${r.enabled ? "on" : "off"}`, r.protocolId, null),
    readOnce: (r) =>
      answer(
        `read ${r.sourceLevel}`,
        r.protocolId,
        options.reading?.(r.sourceLevel) ?? {
          voltage: r.sourceLevel,
          currentMa: r.sourceLevel,
        },
      ),
    markRun: (r) => {
      marks.push(`${r.running ? "open" : "end"} after ${lines.length}`);
      return Promise.resolve(success(true));
    },
  };
  const logError = vi.fn(async () => {});
  const stopAcquisition = vi.fn();
  const files = new Map<string, string>();
  const sleeps: number[] = [];
  let t = 0;
  const deps: RunDeps = {
    source,
    acquire: async () => ({ wavelengths: AXIS, intensities: [10, 500, 20] }),
    powerContext: () => ({
      integrationTimeMs: 100,
      averageCount: 1,
      smoothCount: 1,
      identitySerial: SERIAL,
      stateSerial: "",
      identityType: "QUZ",
      stateType: "",
      vendor: "Tolvex",
      storedCalibrations: {},
      storedCalibration: calibration(),
      ...options.calibrations,
    }),
    projectPath: () => "/lab/p",
    stopAcquisition,
    writeDataFile: async (path, content) => {
      files.set(path, content);
    },
    logError,
    sleep: async (ms) => {
      sleeps.push(ms);
      await options.sleep?.(ms);
    },
    now: () => new Date(2026, 4, 4, 14, 22, 8),
    clock: () => (t += 1.5),
  };
  runner = new EqeRunner(deps);
  const measured = () => lines.filter((l) => l.startsWith("read "));
  return {
    runner,
    lines,
    protocols,
    logError,
    stopAcquisition,
    files,
    measured,
    sleeps,
    marks,
  };
}

const settings = (patch: Partial<EqeSettings>): EqeSettings => ({
  ...DEFAULT_EQE_SETTINGS,
  stableTimeMs: 0,
  ...patch,
});

const SAFE_OFF = ["apply 0", "output off"];

describe("single steps", () => {
  it("walk from start to stop and stay there, switching off after each", async () => {
    const b = bench({});
    const s = settings({ startLevel: 0, stopLevel: 0.25, stepLevel: 0.1 });
    for (let i = 0; i < 5; i += 1) await b.runner.singleStep(s);
    expect(b.measured()).toEqual([
      "read 0",
      "read 0.1",
      "read 0.2",
      "read 0.25",
      "read 0.25",
    ]);
    expect(b.lines.slice(0, 7)).toEqual([
      "query *LANG?",
      "apply 0",
      "output on",
      "read 0",
      ...SAFE_OFF,
      "query *LANG?",
    ]);
    const snap = b.runner.snapshot();
    expect(snap.records.map((r) => r.index)).toEqual([1, 2, 3, 4, 5]);
    expect(snap.outputOn).toBe(false);
    expect(snap.status).toBe("单步完成，用时 1.50 ms");
    expect(b.stopAcquisition).toHaveBeenCalledTimes(5);
  });

  it("start at the start level when the current level is still 0", async () => {
    const b = bench({});
    await b.runner.singleStep(settings({ startLevel: 1, stopLevel: 0 }));
    await b.runner.singleStep(settings({ startLevel: 1, stopLevel: 0 }));
    expect(b.measured()).toEqual(["read 1", "read 0.9"]);
  });

  it("repeat a failed level, log the failure and still switch off", async () => {
    let failing = true;
    const b = bench({
      fail: (line) => (failing && line === "read 0.1" ? "VI_ERROR_TMO" : null),
    });
    const s = settings({ startLevel: 0, stopLevel: 1, stepLevel: 0.1 });
    await b.runner.singleStep(s);
    await b.runner.singleStep(s);
    expect(b.lines.slice(-3)).toEqual(["read 0.1", ...SAFE_OFF]);
    expect(b.runner.snapshot().error).toBe("VI_ERROR_TMO");
    expect(b.logError).toHaveBeenCalledWith(
      expect.objectContaining({
        projectPath: "/lab/p",
        category: "eqe",
        message: "EQE 单步测量失败",
      }),
    );
    failing = false;
    await b.runner.singleStep(s);
    expect(b.measured().slice(-1)).toEqual(["read 0.1"]);
    expect(b.runner.snapshot().error).toBe("");
  });
});

describe("sweeps", () => {
  it("clear earlier records and walk 51 levels downwards with the detected protocol", async () => {
    const b = bench({ lang: " tsp\n" });
    await b.runner.singleStep(settings({}));
    await b.runner.sweep(
      settings({ startLevel: 5, stopLevel: 0, stepLevel: 0.1 }),
    );
    const snap = b.runner.snapshot();
    expect(snap.records).toHaveLength(51);
    expect(snap.records[0].index).toBe(1);
    expect(snap.records[0].voltageV).toBe(5);
    expect(snap.records[50].voltageV).toBe(0);
    expect(snap.spectra[0].label).toBe("5.000 V");
    expect(snap.currentLevel).toBe(5);
    expect(snap.status).toMatch(/^连续测量完成，用时 \d+\.\d\d ms$/);
    expect(b.lines.slice(-2)).toEqual(SAFE_OFF);
    // Detection answers before the first point, so every later call speaks TSP.
    expect(b.protocols[0]).toBe("keithley2450-scpi");
    expect(new Set(b.protocols.slice(1))).toEqual(
      new Set(["keithley2450-tsp"]),
    );
  });

  it("stop after the point under way and switch off", async () => {
    const b = bench({
      onCall: (line, runner) => {
        if (line === "read 0.2") runner.stop();
      },
    });
    await b.runner.sweep(
      settings({ startLevel: 0, stopLevel: 1, stepLevel: 0.1 }),
    );
    expect(b.measured()).toEqual(["read 0", "read 0.1", "read 0.2"]);
    expect(b.lines.slice(-2)).toEqual(SAFE_OFF);
    // The output goes on before every point, in case the instrument dropped it.
    expect(b.lines.filter((l) => l === "output on")).toHaveLength(3);
    const snap = b.runner.snapshot();
    expect(snap.records).toHaveLength(3);
    expect(snap.status).toMatch(/^连续测量停止/);
    expect(snap.outputOn).toBe(false);
  });

  it("end the settle time at once on a stop, and switch off without reading", async () => {
    const b = bench({
      // A settle time no test could wait out.
      sleep: () => new Promise(() => {}),
      onCall: (line, runner) => {
        if (line === "output on") setTimeout(() => runner.stop(), 0);
      },
    });
    await b.runner.sweep(
      settings({ startLevel: 0.6, stopLevel: 1, stableTimeMs: 20000 }),
    );
    expect(b.lines).toEqual([
      "query *LANG?",
      "apply 0.6",
      "output on",
      ...SAFE_OFF,
    ]);
    const snap = b.runner.snapshot();
    expect(snap.status).toMatch(/^连续测量停止/);
    expect([snap.outputOn, snap.records.length, snap.error]).toEqual([
      false,
      0,
      "",
    ]);
  });

  it("are held open with the program from before the first drive until the output is off", async () => {
    let broken = true;
    const b = bench({
      fail: (line) => (broken && line === "output off" ? "USB gone" : null),
    });
    const s = settings({ startLevel: 0, stopLevel: 0.1, stepLevel: 0.1 });
    await b.runner.sweep(s);
    // The detection query comes first; the switch-off failed, so the run stays open.
    expect(b.marks).toEqual(["open after 1"]);
    broken = false;
    await b.runner.dispose();
    expect(b.marks).toEqual(["open after 1", `end after ${b.lines.length}`]);
    expect(b.lines.slice(-2)).toEqual(SAFE_OFF);
  });

  it("refuse more levels than an instrument run may take before driving anything", async () => {
    const b = bench({});
    await b.runner.singleStep(settings({}));
    const before = b.lines.length;
    await b.runner.sweep(
      settings({ startLevel: 0, stopLevel: 50, stepLevel: 0.01 }),
    );
    expect(b.lines.length).toBe(before);
    const snap = b.runner.snapshot();
    expect(snap.error).toMatch(/需要 5001 个电压点/);
    expect(snap.records).toHaveLength(1);
    expect(snap.busy).toBe(false);
  });

  it("switch off when the view goes away mid-sweep, and measure no further point", async () => {
    let disposed: Promise<void> | null = null;
    const b = bench({
      onCall: (line, runner) => {
        if (line === "read 0.1") disposed = runner.dispose();
      },
    });
    await b.runner.sweep(
      settings({ startLevel: 0, stopLevel: 1, stepLevel: 0.1 }),
    );
    await disposed;
    expect(b.measured()).toEqual(["read 0", "read 0.1"]);
    expect(b.lines.slice(-2)).toEqual(SAFE_OFF);
    expect(b.lines.filter((l) => l === "output off")).toHaveLength(1);
  });

  it("show a failed switch-off and try again when the view goes away", async () => {
    let broken = true;
    const b = bench({
      fail: (line) => (broken && line === "output off" ? "USB gone" : null),
    });
    await b.runner.sweep(
      settings({ startLevel: 0, stopLevel: 0.1, stepLevel: 0.1 }),
    );
    expect(b.runner.snapshot().error).toBe("USB gone");
    expect(b.runner.snapshot().outputOn).toBe(true);
    broken = false;
    await b.runner.dispose();
    expect(b.lines.slice(-4)).toEqual([...SAFE_OFF, ...SAFE_OFF]);
    expect(b.runner.snapshot().outputOn).toBe(false);
  });
});

describe("calibration of a point", () => {
  it.each([
    ["none", { storedCalibration: null }, WARN_NEED_CALIBRATION],
    [
      "another spectrometer's",
      { storedCalibration: calibration("OTHER") },
      /辐射定标属于光谱仪 OTHER，而非当前连接的 QZ01/,
    ],
  ])(
    "fails the first point with %s, then switches off",
    async (_, calibrations, message) => {
      const b = bench({ calibrations });
      await b.runner.sweep(
        settings({ startLevel: 0, stopLevel: 1, stepLevel: 0.5 }),
      );
      expect(b.measured()).toEqual(["read 0"]);
      expect(b.lines.slice(-2)).toEqual(SAFE_OFF);
      expect(b.runner.snapshot().error).toMatch(message);
      expect(b.runner.snapshot().records).toEqual([]);
      expect(b.logError).toHaveBeenCalledWith(
        expect.objectContaining({ message: "EQE 连续测量失败" }),
      );
    },
  );

  it("takes the device's own entry over a general one of another device", async () => {
    const b = bench({
      calibrations: {
        storedCalibrations: { [SERIAL]: calibration() },
        storedCalibration: calibration("OTHER"),
      },
    });
    await b.runner.singleStep(settings({}));
    const [record] = b.runner.snapshot().records;
    // (500 counts × 1e-3) / 0.1 s = 5 µW/nm over the 100 nm ending at 500 nm.
    expect(record.totalPowerUw).toBeCloseTo(5 * 100 + 0.2 * 100, 9);
    expect(record.peakIntensityCounts).toBe(500);
  });
});

describe("export", () => {
  it("writes both CSVs into the data folder under one name", async () => {
    const b = bench({});
    await b.runner.singleStep(settings({}));
    const s = settings({
      filePrefixEnabled: true,
      filePrefix: " ",
      probePosition: "全关",
    });
    await b.runner.exportFiles(s, "/lab/p/data");
    expect([...b.files.keys()]).toEqual([
      "/lab/p/data/全关-20260504-142208.csv",
      "/lab/p/data/全关-20260504-142208-power.csv",
    ]);
    expect(b.runner.snapshot().notice).toBe(
      "Saved 全关-20260504-142208.csv and 全关-20260504-142208-power.csv",
    );
  });

  it("refuses without a data folder", async () => {
    const b = bench({});
    await b.runner.singleStep(settings({}));
    await b.runner.exportFiles(settings({}), null);
    expect(b.files.size).toBe(0);
    expect(b.runner.snapshot().error).toMatch(/没有数据文件夹/);
    expect(b.runner.snapshot().busy).toBe(false);
  });
});

describe("readings that cannot be right", () => {
  it("are marked, and the sweep's end message counts them", async () => {
    // An output that never follows its level: 0 V and 0 mA at every point.
    const b = bench({ reading: () => ({ voltage: 0, currentMa: 0 }) });
    await b.runner.sweep(
      settings({ startLevel: 0, stopLevel: 0.3, stepLevel: 0.1 }),
    );
    const snap = b.runner.snapshot();
    expect(snap.records.map((r) => r.suspect)).toEqual([
      null,
      "读取电压 0.000000 V 与设定电压 0.100000 V 不符",
      "读取电压 0.000000 V 与设定电压 0.200000 V 不符",
      "读取电压 0.000000 V 与设定电压 0.300000 V 不符",
    ]);
    expect(snap.status).toMatch(
      /^连续测量完成，用时 \d+\.\d\d ms；3 个点读数异常，已在表中标出$/,
    );
  });

  it("name the reason in a single step's end message", async () => {
    const b = bench({ reading: (level) => ({ voltage: level, currentMa: 0 }) });
    await b.runner.singleStep(settings({ startLevel: 2 }));
    expect(b.runner.snapshot().status).toBe(
      "单步完成，用时 1.50 ms；读数异常：设定电压 2.000000 V 时读取电流为 0",
    );
  });
});

describe("settings a run cannot use", () => {
  it.each([-4, 0, Number.NaN])(
    "an area of %d mm² is refused before anything is driven",
    async (emittingAreaMm2) => {
      const b = bench({});
      await b.runner.sweep(settings({ emittingAreaMm2 }));
      await b.runner.singleStep(settings({ emittingAreaMm2 }));
      expect(b.lines).toEqual([]);
      expect(b.runner.snapshot().error).toBe(AREA_REFUSED);
      expect(b.runner.snapshot().busy).toBe(false);
    },
  );

  it("a settle time beyond what a timer can wait is bounded", async () => {
    const b = bench({});
    await b.runner.singleStep(settings({ stableTimeMs: 1e12 }));
    await b.runner.singleStep(settings({ stableTimeMs: -5 }));
    expect(b.sleeps).toEqual([MAX_STABLE_TIME_MS, 0]);
  });
});
