import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as device from "../services/deviceService";
import type { SpectrumFrame } from "../services/deviceService";
import { appReducer, type AppAction } from "../state/appReducer";
import { initialAppState, type AppState } from "../state/appStateTypes";
import { installHost } from "../test/fakeHost";
import {
  captureReference,
  singleShot,
  type ToolbarContext,
} from "./toolbarActions";

vi.mock("../services/deviceService", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../services/deviceService")>()),
  acquireCurrentSpectrum: vi.fn(),
  acquireMultiSpectrum: vi.fn(),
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
});

describe("toolbar actions", () => {
  it.each([
    [false, false, "complete"],
    [true, false, "monitoring"],
    [false, true, "complete"],
    [true, true, "monitoring"],
  ])(
    "a failed single shot (running %s, two devices %s) says so on screen and leaves the status %s",
    async (running, dual, status) => {
      const failure = new Error(
        "[acquire_tolvex_multi_spectrum] Command acquire_tolvex_multi_spectrum not found",
      );
      vi.mocked(device.acquireCurrentSpectrum).mockRejectedValue(failure);
      vi.mocked(device.acquireMultiSpectrum).mockRejectedValue(failure);
      const { ctx, banners, state } = bench(running, dual);
      await singleShot(ctx);
      expect(banners).toEqual([`单次采集失败: ${failure.message}`]);
      vi.advanceTimersByTime(200);
      expect(state().spectrum.status).toBe(status);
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
});
