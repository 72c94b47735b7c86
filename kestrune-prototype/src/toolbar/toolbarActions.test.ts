import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as device from "../services/deviceService";
import type { SpectrumFrame } from "../services/deviceService";
import { appReducer, type AppAction } from "../state/appReducer";
import { initialAppState, type AppState } from "../state/appStateTypes";
import {
  failed,
  fileCommands,
  installHost,
  ok,
  type Handler,
} from "../test/fakeHost";
import { ParameterRefusedError } from "../services/device/deviceService";
import {
  autoSaveOutcome,
  captureReference,
  singleShot,
  type ToolbarContext,
} from "./toolbarActions";

vi.mock("../services/deviceService", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../services/deviceService")>()),
  acquireCurrentSpectrum: vi.fn(),
  acquireMultiSpectrum: vi.fn(),
  applyAcquisitionParams: vi.fn(async () => undefined),
}));

const lit: SpectrumFrame = { wavelengths: [400, 401], intensities: [900, 950] };
const dark: SpectrumFrame = { wavelengths: [400, 401], intensities: [3, 4] };

function bench(running: boolean, dual = false) {
  let state: AppState = initialAppState();
  const dispatch = (action: AppAction) => (state = appReducer(state, action));
  dispatch({ type: "SET_LATEST_SPECTRUM", payload: lit });
  if (running) dispatch({ type: "TOGGLE_RUNNING" });
  if (dual)
    dispatch({
      type: "SET_DUAL_DEVICES",
      payload: ["a", "b"].map((id) => ({
        id,
        label: id,
        serialNumber: id,
        deviceType: "T",
        integrationTime: 10,
        averageCount: 1,
        smoothCount: 1,
      })),
    });
  const banners: string[] = [];
  const ctx: ToolbarContext = {
    store: { getState: () => state, dispatch },
    showBanner: (text) => banners.push(text),
    setTip: () => undefined,
    nextLiveFrame: vi.fn(async () => dark),
  };
  return { ctx, banners, state: () => state };
}

beforeEach(() => {
  installHost();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.mocked(device.acquireCurrentSpectrum).mockReset();
  vi.mocked(device.acquireMultiSpectrum).mockReset();
  vi.mocked(device.applyAcquisitionParams).mockReset();
});

describe("toolbar actions", () => {
  it.each([
    [false, false],
    [true, false],
    [false, true],
    [true, true],
  ])(
    "a failed single shot (running %s, two devices %s) says so on screen and is the latest acquisition until a spectrum arrives",
    async (running, dual) => {
      const failure = new Error(
        "[acquire_tolvex_multi_spectrum] Command acquire_tolvex_multi_spectrum not found",
      );
      vi.mocked(device.acquireCurrentSpectrum).mockRejectedValue(failure);
      vi.mocked(device.acquireMultiSpectrum).mockRejectedValue(failure);
      const { ctx, banners, state } = bench(running, dual);
      await singleShot(ctx);
      expect(banners).toEqual([`单次采集失败: ${failure.message}`]);
      expect(state().acquisition.lastFailure).toBe(failure.message);
      vi.advanceTimersByTime(200);
      expect(state().spectrum.status).toBe("error");
      ctx.store.dispatch({ type: "SET_LATEST_SPECTRUM", payload: lit });
      expect(state().acquisition.lastFailure).toBeNull();
    },
  );

  it.each(["dark", "reference"] as const)(
    "a failed %s capture is the latest acquisition, and the next one takes no spectrum from before it",
    async (kind) => {
      const stored = (s: AppState) =>
        kind === "dark" ? s.spectrum.storedDark : s.spectrum.storedReference;
      const { ctx, state } = bench(false);
      vi.mocked(device.acquireCurrentSpectrum).mockRejectedValue(
        new Error("Timeout"),
      );
      await singleShot(ctx);
      expect(state().acquisition.lastFailure).toBe("Timeout");

      vi.mocked(device.acquireCurrentSpectrum).mockRejectedValue(
        new Error("TransportError"),
      );
      await captureReference(ctx, kind);
      expect(stored(state())).toBeNull();
      expect(state().acquisition.lastFailure).toBe("TransportError");

      vi.mocked(device.acquireCurrentSpectrum).mockResolvedValue(dark);
      await captureReference(ctx, kind);
      expect(stored(state())?.intensities).toEqual([3, 4]);

      const running = bench(true);
      vi.mocked(running.ctx.nextLiveFrame!).mockRejectedValue(
        new Error("Timeout"),
      );
      await captureReference(running.ctx, kind);
      expect(running.state().acquisition.lastFailure).toBe("Timeout");
    },
  );

  it("takes a dark during a live run from the next frame, not the one on display", async () => {
    const { ctx, state } = bench(true);
    await captureReference(ctx, "dark");
    expect(ctx.nextLiveFrame).toHaveBeenCalledTimes(1);
    expect(device.acquireCurrentSpectrum).not.toHaveBeenCalled();
    expect(state().spectrum.storedDark?.intensities).toEqual([3, 4]);
    expect(state().spectrum.status).toBe("monitoring");
  });

  it("acquires afresh when the loop stopped before its next frame", async () => {
    const { ctx, state } = bench(true);
    vi.mocked(ctx.nextLiveFrame!).mockResolvedValue(null);
    vi.mocked(device.acquireCurrentSpectrum).mockResolvedValue(dark);
    await captureReference(ctx, "reference");
    expect(state().spectrum.storedReference?.intensities).toEqual([3, 4]);
  });

  it("uses the spectrum on display when stopped, and reports a failed capture", async () => {
    const { ctx, state } = bench(false);
    await captureReference(ctx, "reference");
    expect(ctx.nextLiveFrame).not.toHaveBeenCalled();
    expect(state().spectrum.storedReference?.intensities).toEqual([900, 950]);
    expect(state().spectrum.status).toBe("complete");

    const running = bench(true);
    vi.mocked(running.ctx.nextLiveFrame!).mockRejectedValue(
      new Error("Timeout"),
    );
    await captureReference(running.ctx, "dark");
    expect(running.banners).toEqual(["暗背景采集失败: Timeout"]);
    expect(running.state().spectrum.storedDark).toBeNull();
  });

  it.each([
    ["单次", (ctx: ToolbarContext) => singleShot(ctx)],
    ["暗背景", (ctx: ToolbarContext) => captureReference(ctx, "dark")],
    ["白参考", (ctx: ToolbarContext) => captureReference(ctx, "reference")],
  ])(
    "%s stops at a value the device refused and names it",
    async (_, action) => {
      vi.mocked(device.applyAcquisitionParams).mockRejectedValue(
        new ParameterRefusedError("averageCount", 300, new Error("Busy")),
      );
      const { ctx, banners, state } = bench(false);
      await action(ctx);
      vi.advanceTimersByTime(200);
      expect(banners).toHaveLength(1);
      expect(banners[0]).toContain("设备未接受平均次数 300");
      expect(device.acquireCurrentSpectrum).not.toHaveBeenCalled();
      expect(state().acquisition.lastFailure).toContain(
        "设备未接受平均次数 300",
      );
      expect(state().spectrum.storedDark).toBeNull();
      expect(state().spectrum.storedReference).toBeNull();
      expect(state().spectrum.status).toBe("error");
    },
  );
});

describe("a single shot's file", () => {
  function project(write: Handler) {
    installHost({
      ...fileCommands(new Map()),
      write_calibration_file: write,
      append_log_entry: () => ok(true),
    });
    const { ctx, banners, state } = bench(false);
    ctx.store.dispatch({ type: "SET_DEVICE_CONNECTED", payload: true });
    ctx.store.dispatch({
      type: "APPLY_SETTINGS",
      payload: { global: { projectPath: "/p", projectName: "p" } },
    });
    // The controls moved on after the exposure.
    ctx.store.dispatch({ type: "SET_AVERAGE_COUNT", payload: 300 });
    return { ctx, banners, state };
  }
  const exposed: SpectrumFrame = {
    ...lit,
    params: { integrationTime: 20, averageCount: 1, smoothCount: 2 },
  };

  it("holds the parameters the frame was exposed with", async () => {
    const written: string[] = [];
    const { ctx, state } = project(({ content }) => {
      written.push(String(content));
      return ok(true);
    });
    vi.mocked(device.acquireCurrentSpectrum).mockResolvedValue(exposed);
    await singleShot(ctx);
    vi.advanceTimersByTime(200);
    expect(written).toHaveLength(1);
    expect(JSON.parse(written[0]).params).toEqual({
      integrationTime: 20,
      averageCount: 1,
      smoothCount: 2,
    });
    expect(state().spectrum.status).toBe("complete");
  });

  it("shows the latest outcome in the status and the status bar's line", async () => {
    let writes = 0;
    const { ctx, state } = project(() =>
      (writes += 1) === 2 ? failed("DiskFull") : ok(true),
    );
    const tips: string[] = [];
    ctx.setTip = (tip) => tips.push(tip);
    vi.mocked(device.acquireCurrentSpectrum).mockResolvedValue(exposed);
    await singleShot(ctx);
    vi.advanceTimersByTime(200);
    expect(tips.at(-1)).toMatch(/^自动保存成功: /);
    await singleShot(ctx);
    vi.advanceTimersByTime(200);
    expect(tips.at(-1)).toBe("单次采集完成，但保存失败");
    expect(state().spectrum.status).toBe("error");

    // Auto-save steps after it: each one's outcome replaces the last.
    autoSaveOutcome(ctx, null);
    expect(state().spectrum.status).toBe("complete");
    autoSaveOutcome(ctx, "磁盘空间不足（/p/autosave）");
    expect(tips.at(-1)).toBe("自动保存失败: 磁盘空间不足（/p/autosave）");
    expect(state().spectrum.status).toBe("error");
    ctx.store.dispatch({ type: "TOGGLE_RUNNING" });
    autoSaveOutcome(ctx, null);
    expect(state().spectrum.status).toBe("monitoring");

    // While running, the status is the acquisition's: failing, an action's success does not hide it.
    ctx.store.dispatch({ type: "SET_LAST_FAILURE", payload: "Timeout" });
    autoSaveOutcome(ctx, null);
    expect(state().spectrum.status).toBe("error");
    vi.mocked(device.acquireCurrentSpectrum).mockRejectedValue(
      new Error("Timeout"),
    );
    await singleShot(ctx);
    vi.advanceTimersByTime(200);
    expect(state().spectrum.status).toBe("error");
    ctx.store.dispatch({ type: "SET_LATEST_SPECTRUM", payload: exposed });
    autoSaveOutcome(ctx, null);
    expect(state().spectrum.status).toBe("monitoring");
  });

  it("says the save failed, and why, when the exposure went well", async () => {
    const { ctx, banners, state } = project(() => ({
      ...failed("InvalidParameter"),
      meta: {
        vendor_error_message: "无法创建文件夹 /p/data：路径中有一段不是文件夹",
      },
    }));
    vi.mocked(device.acquireCurrentSpectrum).mockResolvedValue(exposed);
    await singleShot(ctx);
    vi.advanceTimersByTime(200);
    expect(banners).toEqual([
      "单次采集完成，但保存失败: 路径中有同名文件，不是文件夹（/p/data）",
    ]);
    expect(state().spectrum.status).toBe("error");
  });
});
