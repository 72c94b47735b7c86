// The toolbar's actions. They need a real device inside the desktop program;
// in a browser the simulated device answers.

import { saveDeviceSpectrum } from "../services/calibrationStore";
import { openDirectory } from "../services/deviceBridge";
import { hasCommandBridge } from "../services/desktopBridge";
import {
  acquireCurrentSpectrum,
  acquireMultiSpectrum,
  applyAcquisitionParams,
  type SpectrumFrame,
} from "../services/deviceService";
import { appendLog, logError } from "../services/logService";
import { buildSpectrumRecord } from "../services/spectrumRecords";
import { saveMeasurementFrame } from "../services/saveMeasurementFrame";
import type { StoreHandle } from "../projects/projectSwitch";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import { runningStatus } from "../state/runningStatus";

export const DEVICE_MISSING_BANNER = "设备未连接，请检查光谱仪";
const STATUS_SETTLE_MS = 200;
const FAILURE_BANNER_MS = 5000;

export interface ToolbarContext {
  store: StoreHandle;
  showBanner: (text: string, durationMs?: number) => void;
  setTip: (tip: string) => void;
  /** The next frame the running acquisition loop acquires; null when it is not running. */
  nextLiveFrame?: () => Promise<SpectrumFrame | null>;
}

const projectPathOf = (store: StoreHandle) =>
  store.getState().settings.global.projectPath;

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : "未知错误";
}

/** The log alone is not seen at the bench: a failed action also says so on screen. */
function reportFailure(
  { store, showBanner, setTip }: ToolbarContext,
  text: string,
  error: unknown,
): void {
  showBanner(`${text}: ${messageOf(error)}`, FAILURE_BANNER_MS);
  // The status bar's line names the latest outcome (the banner gives the cause); an older
  // success left there beside this failure would mislead.
  setTip(text);
  void logError({
    projectPath: projectPathOf(store),
    category: "acquisition",
    message: text,
    error,
  });
}

/**
 * An acquisition the operator started. Its failure is the latest
 * acquisition's, as a failed tick of the live loop is: the spectrum on display
 * now predates it, and every save of that spectrum looks there. The next
 * spectrum that arrives clears it.
 */
async function recordedAcquisition<T>(
  store: StoreHandle,
  acquire: () => Promise<T>,
): Promise<T> {
  try {
    return await acquire();
  } catch (error) {
    store.dispatch({ type: "SET_LAST_FAILURE", payload: messageOf(error) });
    throw error;
  }
}

/**
 * After an action the status returns to what the acquisition is doing; a
 * stopped acquisition shows whether the action completed.
 */
function settleStatus(store: StoreHandle, failed = false): void {
  const { acquisition } = store.getState();
  store.dispatch({
    type: "SET_SPECTRUM_STATUS",
    payload: acquisition.isRunning
      ? runningStatus(acquisition)
      : failed
        ? "error"
        : "complete",
  });
}

/**
 * An auto-save step as the shell shows it: the status follows its outcome,
 * and a failure replaces the status bar's line (a success writes its own).
 */
export function autoSaveOutcome(
  { store, setTip }: Pick<ToolbarContext, "store" | "setTip">,
  failure: string | null,
): void {
  if (failure !== null) setTip(`自动保存失败: ${failure}`);
  settleStatus(store, failure !== null);
}

/**
 * Sends the parameters on display, so that a value the device refuses stops
 * the action before a frame is taken under parameters nobody chose.
 */
async function applyShownParams(store: StoreHandle): Promise<void> {
  const { integrationTime, averageCount, smoothCount, dualDevices } =
    store.getState().acquisition;
  if (dualDevices.length >= 2) return;
  await applyAcquisitionParams(integrationTime, averageCount, smoothCount);
}

export function deviceGuard({ store, showBanner }: ToolbarContext): boolean {
  if (hasCommandBridge() && !store.getState().acquisition.deviceConnected) {
    showBanner(DEVICE_MISSING_BANNER, 3000);
    return false;
  }
  return true;
}

export function toggleRunning(ctx: ToolbarContext): void {
  const { store } = ctx;
  const running = store.getState().acquisition.isRunning;
  if (!running && !deviceGuard(ctx)) return;
  store.dispatch({ type: "TOGGLE_RUNNING" });
  void appendLog({
    projectPath: projectPathOf(store),
    category: "acquisition",
    message: running ? "停止采集" : "开始采集",
  });
}

export async function singleShot(ctx: ToolbarContext): Promise<void> {
  if (!deviceGuard(ctx)) return;
  const { store } = ctx;
  store.dispatch({ type: "SET_SPECTRUM_STATUS", payload: "monitoring" });
  void appendLog({
    projectPath: projectPathOf(store),
    category: "acquisition",
    message: "单次采集",
  });
  let failed = false;
  let frame: SpectrumFrame | null = null;
  try {
    const dual = store.getState().acquisition.dualDevices;
    if (dual.length >= 2) {
      const frames = await recordedAcquisition(store, () =>
        acquireMultiSpectrum(
          dual.map(({ id, integrationTime, averageCount, smoothCount }) => ({
            id,
            integrationTime,
            averageCount,
            smoothCount,
          })),
          { publish: false },
        ),
      );
      store.dispatch({ type: "SET_LATEST_SPECTRA", payload: frames });
      store.dispatch({ type: "INCREMENT_SCAN_COUNT" });
    } else {
      frame = await recordedAcquisition(store, async () => {
        await applyShownParams(store);
        return acquireCurrentSpectrum();
      });
    }
  } catch (error) {
    failed = true;
    reportFailure(ctx, "单次采集失败", error);
  }
  if (frame) {
    // The frame is good; only keeping it failed, and the operator must know which.
    try {
      await saveMeasurementFrame(
        frame,
        "single",
        {},
        {
          getState: store.getState,
          setTip: ctx.setTip,
        },
      );
    } catch (error) {
      failed = true;
      reportFailure(ctx, "单次采集完成，但保存失败", error);
    }
  }
  setTimeout(() => settleStatus(store, failed), STATUS_SETTLE_MS);
}

const REFERENCE_TEXTS = {
  dark: {
    action: "STORE_DARK",
    tip: "暗背景已采集",
    saved: "暗背景保存成功",
    failed: "暗背景采集失败",
  },
  reference: {
    action: "STORE_REFERENCE",
    tip: "白参考已采集",
    saved: "白参考保存成功",
    failed: "白参考采集失败",
  },
} as const;

export async function captureReference(
  ctx: ToolbarContext,
  kind: "dark" | "reference",
): Promise<void> {
  if (!deviceGuard(ctx)) return;
  const { store, setTip } = ctx;
  const texts = REFERENCE_TEXTS[kind];
  store.dispatch({ type: "SET_SPECTRUM_STATUS", payload: "monitoring" });
  let failed = false;
  try {
    const frame = await recordedAcquisition(store, async () => {
      await applyShownParams(store);
      // While running, the frame on display may have been exposed before the
      // operator closed the shutter or placed the reference, and one held from
      // before a failed acquisition shows an older scene still.
      const { isRunning, latestSpectrum, lastFailure } =
        store.getState().acquisition;
      const taken =
        isRunning && ctx.nextLiveFrame
          ? await ctx.nextLiveFrame()
          : lastFailure === null
            ? latestSpectrum
            : null;
      return taken && taken.intensities.length > 0
        ? taken
        : acquireCurrentSpectrum();
    });
    if (!frame) {
      failed = true;
      setTip("未获取到光谱数据，请检查设备");
      return;
    }
    const state = store.getState();
    const serial = currentDeviceSerial(state);
    const record = buildSpectrumRecord(frame, state, serial);
    store.dispatch({ type: texts.action, payload: record });
    await saveDeviceSpectrum(serial, kind, record);
    setTip(texts.tip);
    void appendLog({
      projectPath: projectPathOf(store),
      category: "acquisition",
      message: texts.saved,
    });
  } catch (error) {
    failed = true;
    reportFailure(ctx, texts.failed, error);
  } finally {
    settleStatus(store, failed);
  }
}

export async function openProjectFolder({
  store,
  setTip,
}: ToolbarContext): Promise<void> {
  const path = projectPathOf(store);
  if (!path) {
    setTip("未设置项目路径，请先新建或打开项目");
    return;
  }
  const opened = await openDirectory(path).catch(() => false);
  if (!opened) setTip("打开项目目录失败");
}
