import { describe, expect, it } from "vitest";
import type { SpectrumFrame } from "../../services/deviceService";
import type { RadiometricCalibration } from "../../services/spectrumRecordTypes";
import type { AppAction } from "../../state/AppState";
import { initialAppState, type AppState } from "../../state/appStateTypes";
import {
  buildChannels,
  deviceWavelengthsOf,
  keySerialOf,
  settingsParams,
} from "./calibrationChannels";
import {
  LatestOnly,
  lookupCalibration,
  type LookupInputs,
} from "./calibrationLookup";
import { planSave, runSave, type SaveIo } from "./calibrationSave";
import {
  compute,
  emptyWork,
  loadLamp,
  subtractDark,
  takeDark,
  takeS0,
  type CalibrationWork,
} from "./calibrationWorkflow";

const LAMP = "# lamp\n400\t2\n500\t2\n";

function frame(
  counts: number[],
  ms: number,
  extra: Partial<SpectrumFrame> = {},
): SpectrumFrame {
  return {
    wavelengths: counts.map((_, i) => 400 + 50 * i),
    intensities: counts,
    params: { integrationTime: ms, averageCount: 4, smoothCount: 1 },
    ...extra,
  };
}

function stateWith(frames: SpectrumFrame[]): AppState {
  const state = initialAppState();
  state.device.serialNumber = "S1";
  state.device.deviceType = "UV2048";
  state.acquisition.latestSpectra = frames;
  state.acquisition.latestSpectrum = frames[0] ?? null;
  return state;
}

function contextOf(state: AppState) {
  const channels = buildChannels(state, state.device.serialNumber);
  return {
    channels,
    keySerial: keySerialOf(channels, state.device.serialNumber),
    deviceSerial: state.device.serialNumber,
    deviceType: state.device.deviceType,
    deviceWavelengths: deviceWavelengthsOf(state),
    vendor: "Tolvex",
    settings: settingsParams(state),
    now: "2026-12-17T07:00:00.000Z",
  };
}

/** Runs a step that must succeed and gives its new data. */
function ok(step: { work?: CalibrationWork; messages: string[] }) {
  expect(step.work, step.messages.join(" / ")).toBeDefined();
  return step.work!;
}

/** A store that records every stage and commit and can fail one of them. */
function fakeIo(
  failOn?: (op: string, serial: string, name: string) => boolean,
) {
  const calls: string[] = [];
  const io: SaveIo = {
    stage: async (serial, name) => {
      if (failOn?.("stage", serial, name))
        throw new Error("[write_calibration_file] Busy");
      calls.push(`stage ${serial} ${name}`);
    },
    commit: async (serial, name) => {
      if (failOn?.("commit", serial, name))
        throw new Error("[rename_calibration_file] Busy");
      calls.push(`commit ${serial} ${name}`);
    },
  };
  return { io, calls };
}

const FILES = ["calibration", "dark", "s0Raw", "s0Subtracted", "radiometric"];

describe("channels", () => {
  it("fall back to the device, then to numbered names, and to the settings' exposure", () => {
    const state = stateWith([
      { wavelengths: [1], intensities: [2] },
      frame([3], 40, { serialNumber: "B", label: "NIR", deviceType: "N1" }),
    ]);
    state.device.serialNumber = "";
    state.device.deviceType = "";
    state.acquisition.integrationTime = 25;
    expect(buildChannels(state, "")).toMatchObject([
      {
        serial: "channel-1",
        label: "通道1",
        deviceType: "",
        params: { integrationTimeMs: 25 },
      },
      {
        serial: "B",
        label: "NIR",
        deviceType: "N1",
        params: { integrationTimeMs: 40 },
      },
    ]);
    expect(buildChannels(stateWith([frame([1], 10)]), "S9")[0]).toMatchObject({
      serial: "S9",
      label: "UV2048",
    });
  });

  it("subtract a dark pixel by pixel, never below zero, a missing dark as none", () => {
    expect(subtractDark([10, 10, 10, 10, NaN], [4, 20, NaN, 0])).toEqual([
      6,
      0,
      10,
      10,
      NaN,
    ]);
  });
});

describe("single-device calibration", () => {
  it("runs lamp, dark, S0, compute and save with the times each spectrum was taken at", async () => {
    let work = ok(loadLamp(emptyWork(), "std.lmp", LAMP));
    const dark = stateWith([frame([100, 100, 100], 100)]);
    work = ok(takeDark(work, contextOf(dark).channels));
    const lit = stateWith([frame([1100, 600, 100], 100)]);
    const s0 = takeS0(work, contextOf(lit).channels);
    expect(s0.messages).toEqual(["S0 光谱已采集（已自动扣除暗背景）"]);
    work = ok(s0);
    expect(work.s0Subtracted.S1).toEqual([1000, 500, 0]);

    // The operator changes the exposure before pressing compute and save.
    lit.acquisition.integrationTime = 999;
    const ctx = contextOf(lit);
    const computed = compute(work, ctx);
    expect(computed.messages).toEqual([
      "计算完成，2 个有效点，1 条警告",
      "1 个波长点的 S0 强度 ≤ 0，该点定标系数无效",
    ]);
    expect(computed).toMatchObject({
      chartMode: "coefficients",
      stopLoop: true,
    });
    work = ok(computed);
    expect(work.results.S1.coefficients[0]).toBeCloseTo(0.0002, 15);
    expect(work.results.S1.coefficients[1]).toBeCloseTo(0.0004, 15);

    const planned = planSave(work, ctx);
    expect(planned && "plan" in planned).toBe(true);
    const { io, calls } = fakeIo();
    const actions: AppAction[] = [];
    const outcome = await runSave(
      (planned as { plan: Parameters<typeof runSave>[0] }).plan,
      io,
      (a) => actions.push(a),
    );
    expect(calls).toEqual([
      ...FILES.map((f) => `stage S1 ${f}`),
      ...FILES.map((f) => `commit S1 ${f}`),
    ]);
    expect(outcome).toEqual({
      complete: true,
      messages: [
        "定标系数已保存到 basic/S1/calibration/calibration.json",
        "全局定标系数已更新，光功率模式可用",
      ],
    });
    expect(actions).toHaveLength(1);
    const stored = (actions[0] as { payload: RadiometricCalibration }).payload;
    expect(actions[0].type).toBe("STORE_CALIBRATION");
    expect(Object.keys(stored)).toEqual([
      "deviceSerial",
      "deviceModel",
      "wavelengths",
      "responseCoefficients",
      "standardLampFile",
      "lampWavelengthRange",
      "lampData",
      "interpolatedPowers",
      "darkSpectrum",
      "s0RawSpectrum",
      "s0SubtractedSpectrum",
      "validWavelengthRange",
      "capturedAt",
      "params",
    ]);
    expect(stored.params).toEqual({
      integrationTimeMs: 100,
      averageCount: 4,
      smoothingCount: 1,
    });
    expect(stored.darkSpectrum?.params.integrationTimeMs).toBe(100);
    expect(stored.validWavelengthRange).toEqual({ min: 400, max: 450 });
  });

  it("refuses an S0 whose exposure differs from the dark's", () => {
    const work = ok(
      takeDark(emptyWork(), contextOf(stateWith([frame([1, 1], 50)])).channels),
    );
    const step = takeS0(
      work,
      contextOf(stateWith([frame([9, 9], 100)])).channels,
    );
    expect(step.work).toBeUndefined();
    expect(step.messages).toEqual([
      "暗背景积分时间 50ms 与 S0 积分时间 100ms 不一致，请以相同积分时间重新采集暗背景",
    ]);
  });

  it.each([
    [
      "no spectrum for the dark",
      (w: CalibrationWork) => takeDark(w, []),
      "暂无光谱数据，请确认设备已连接",
    ],
    [
      "S0 before a dark",
      (w: CalibrationWork) =>
        takeS0(w, contextOf(stateWith([frame([1], 10)])).channels),
      "请先采集暗背景",
    ],
    [
      "a lamp file without rows",
      (w: CalibrationWork) => loadLamp(w, "x.txt", "header\n"),
      "灯文件解析失败：未找到有效数据",
    ],
  ])("%s changes nothing", (_, step, message) => {
    const result = step(emptyWork());
    expect(result.work).toBeUndefined();
    expect(result.messages[0]).toBe(message);
  });

  it.each([
    ["one unreadable line", "400 1\n", 1],
    ["lines only a header", "wavelength irradiance\n", 0],
  ])(
    "refuses a lamp file with no usable row (%s) in its last message, and never as skipped",
    (_, text, unreadable) => {
      const step = loadLamp(emptyWork(), "x.lmp", text);
      expect(step.work).toBeUndefined();
      expect(step.messages).toHaveLength(1);
      expect(step.messages[0]).toMatch(/^灯文件解析失败：未找到有效数据/);
      expect(step.messages[0].includes(`${unreadable} 行数据未能识别`)).toBe(
        unreadable > 0,
      );
      expect(step.messages.join("")).not.toContain("已跳过");
    },
  );

  it("warns about data lines of a lamp file it had to skip", () => {
    const step = loadLamp(emptyWork(), "a.lmp", "400  1\n450 5\n500\t2\n");
    expect(step.messages).toEqual([
      "灯文件已加载：a.lmp（2 个数据点）",
      "灯文件中有 1 行数据未能识别，已跳过（列之间需用制表符或至少两个空格分隔）",
    ]);
  });

  it("blocks a dark of another length and a result without valid points", () => {
    let work = ok(loadLamp(emptyWork(), "l", LAMP));
    work = ok(
      takeDark(work, contextOf(stateWith([frame([1, 1], 10)])).channels),
    );
    work = ok(takeS0(work, contextOf(stateWith([frame([5, 5], 10)])).channels));
    const longer = contextOf(stateWith([frame([5, 5, 5], 10)]));
    expect(compute(work, longer).messages).toEqual([
      "暗背景、S0 与设备波长点数不一致，无法定标",
    ]);

    work = ok(
      takeDark(work, contextOf(stateWith([frame([9, 9], 10)])).channels),
    );
    const ctx = contextOf(stateWith([frame([5, 5], 10)]));
    work = ok(compute(ok(takeS0(work, ctx.channels)), ctx));
    expect(work.results.S1.validCount).toBe(0);
    expect(planSave(work, ctx)).toEqual({
      message: "没有有效的辐射定标系数，不能保存",
    });
  });
});

describe("multi-device calibration", () => {
  const two = (a: number[], b: number[], ms = 20) =>
    stateWith([
      frame(a, ms, { serialNumber: "A", label: "UV" }),
      frame(b, ms, { serialNumber: "B", label: "NIR" }),
    ]);

  function computedTwo() {
    let work = ok(loadLamp(emptyWork(), "l", LAMP));
    work = ok(takeDark(work, contextOf(two([1, 1], [2, 2])).channels));
    const ctx = contextOf(two([101, 101], [102, 102]));
    work = ok(takeS0(work, ctx.channels));
    const step = compute(work, ctx);
    expect(step.messages).toEqual(["定标系数计算完成，2 台设备，4 个有效点"]);
    return { work: ok(step), ctx };
  }

  it("names the device whose dark does not fit", () => {
    let work = ok(loadLamp(emptyWork(), "l", LAMP));
    work = ok(takeDark(work, contextOf(two([1, 1], [2])).channels));
    const ctx = contextOf(two([5, 5], [5, 5]));
    work = ok(takeS0(work, ctx.channels));
    expect(compute(work, ctx).messages).toEqual([
      "NIR 暗背景、S0 与设备波长点数不一致，无法定标",
    ]);
  });

  it("renames nothing when one device's files cannot all be written", async () => {
    const { work, ctx } = computedTwo();
    const plan = (
      planSave(work, ctx) as { plan: Parameters<typeof runSave>[0] }
    ).plan;
    const { io, calls } = fakeIo(
      (op, serial, name) =>
        op === "stage" && serial === "B" && name === "s0Raw",
    );
    const actions: AppAction[] = [];
    const outcome = await runSave(plan, io, (a) => actions.push(a));
    expect(outcome).toEqual({
      complete: false,
      messages: ["保存失败：NIR：[write_calibration_file] Busy"],
    });
    expect(calls.filter((c) => c.startsWith("commit"))).toEqual([]);
    expect(actions).toEqual([]);
  });

  it("keeps the state in step with the devices whose files did take their names", async () => {
    const { work, ctx } = computedTwo();
    const plan = (
      planSave(work, ctx) as { plan: Parameters<typeof runSave>[0] }
    ).plan;
    const { io } = fakeIo((op, serial) => op === "commit" && serial === "A");
    const actions: AppAction[] = [];
    const outcome = await runSave(plan, io, (a) => actions.push(a));
    expect(outcome).toEqual({
      complete: false,
      messages: [
        "保存失败：UV：[rename_calibration_file] Busy",
        "定标系数已保存到 1 台设备的 basic/{序列号}/calibration/radiometric_cal.json",
      ],
    });
    expect(actions).toHaveLength(1);
    expect(actions[0].type).toBe("STORE_CALIBRATIONS");
    expect(Object.keys((actions[0] as { payload: object }).payload)).toEqual([
      "B",
    ]);
  });
});

describe("finding the device's calibration", () => {
  const calibration = (serial: string, n = 3): RadiometricCalibration => ({
    deviceSerial: serial,
    deviceModel: "",
    wavelengths: Array.from({ length: n }, (_, i) => 400 + i),
    responseCoefficients: Array.from({ length: n }, () => 1e-5),
    standardLampFile: "",
    validWavelengthRange: { min: 400, max: 400 + n - 1 },
    capturedAt: "",
    params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
  });
  const inputs = (serial: string): LookupInputs => ({
    serial,
    stored: null,
    deviceWavelengths: [400, 401, 402],
  });

  it("drops an answer that arrives after the serial changed", async () => {
    const pending = new Map<
      string,
      (c: RadiometricCalibration | null) => void
    >();
    const load = (serial: string) =>
      new Promise<RadiometricCalibration | null>((resolve) =>
        pending.set(serial, resolve),
      );
    const latest = new LatestOnly();
    const first = lookupCalibration(inputs("S1"), load, latest.take());
    const second = lookupCalibration(inputs("S2"), load, latest.take());
    pending.get("S2")!(calibration("S2"));
    pending.get("S1")!(calibration("S1"));
    expect(await first).toBeNull();
    expect(await second).toMatchObject({
      calibrating: false,
      store: { deviceSerial: "S2" },
      message: "已加载辐射定标系数：basic/S2/calibration/radiometric_cal.json",
    });
  });

  it("keeps calibrating when the stored file does not fit the device", async () => {
    const outcome = await lookupCalibration(
      inputs("S1"),
      async () => calibration("S1", 4),
      () => true,
    );
    expect(outcome).toEqual({
      calibrating: true,
      chartMode: "spectrum",
      message: "已找到辐射定标文件，但波长范围或系数有效性不匹配，需要重新定标",
    });
    const none = await lookupCalibration(
      inputs("S1"),
      async () => null,
      () => true,
    );
    expect(none).toEqual({
      calibrating: true,
      chartMode: "spectrum",
      message: undefined,
    });
  });

  it("answers from the application state without reading", async () => {
    let reads = 0;
    const load = async () => {
      reads += 1;
      return null;
    };
    const stored = { ...inputs("S1"), stored: calibration("S1") };
    expect(await lookupCalibration(stored, load, () => true)).toEqual({
      calibrating: false,
    });
    expect(await lookupCalibration(inputs(""), load, () => true)).toEqual({
      calibrating: true,
    });
    expect(reads).toBe(0);
  });
});
