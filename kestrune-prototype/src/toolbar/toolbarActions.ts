// The toolbar's actions. They need a real device inside the desktop program;
// in a browser the simulated device answers.

import { saveDeviceSpectrum } from "../services/calibrationStore";
import { openDirectory } from "../services/deviceBridge";
import { hasCommandBridge } from "../services/desktopBridge";
import {
  acquireCurrentSpectrum,
  acquireMultiSpectrum,
  type SpectrumFrame,
} from "../services/deviceService";
import { appendLog, logError } from "../services/logService";
import { buildSpectrumRecord } from "../services/spectrumRecords";
import { saveMeasurementFrame } from "../services/saveMeasurementFrame";
import type { StoreHandle } from "../projects/projectSwitch";
import { currentDeviceSerial } from "../state/currentDeviceSerial";

export const DEVICE_MISSING_BANNER = "设备未连接，请检查光谱仪";
const STATUS_SETTLE_MS = 200;

export interface ToolbarContext {
  store: StoreHandle;
  showBanner: (text: string, durationMs?: number) => void;
  setTip: (tip: string) => void;
}

export function deviceGuard({ store, showBanner }: ToolbarContext): boolean {
  if (hasCommandBridge() && !store.getState().acquisition.deviceConnected) {
    showBanner(DEVICE_MISSING_BANNER, 3000);
    return false;
  }
  return true;
}

const projectPathOf = (store: StoreHandle) =>
  store.getState().settings.global.projectPath;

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
  try {
    const dual = store.getState().acquisition.dualDevices;
    if (dual.length >= 2) {
      const frames = await acquireMultiSpectrum(
        dual.map(({ id, integrationTime, averageCount, smoothCount }) => ({
          id,
          integrationTime,
          averageCount,
          smoothCount,
        })),
        { publish: false },
      );
      store.dispatch({ type: "SET_LATEST_SPECTRA", payload: frames });
      store.dispatch({ type: "INCREMENT_SCAN_COUNT" });
    } else {
      const frame = await acquireCurrentSpectrum();
      await saveMeasurementFrame(
        frame,
        "single",
        {},
        {
          getState: store.getState,
          setTip: ctx.setTip,
        },
      );
    }
  } catch (error) {
    void logError({
      projectPath: projectPathOf(store),
      category: "acquisition",
      message: "单次采集失败",
      error,
    });
  }
  setTimeout(
    () => store.dispatch({ type: "SET_SPECTRUM_STATUS", payload: "complete" }),
    STATUS_SETTLE_MS,
  );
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
  try {
    let frame: SpectrumFrame | null =
      store.getState().acquisition.latestSpectrum;
    if (!frame || frame.intensities.length === 0)
      frame = await acquireCurrentSpectrum();
    if (!frame) {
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
    void logError({
      projectPath: projectPathOf(store),
      category: "acquisition",
      message: texts.failed,
      error,
    });
  } finally {
    store.dispatch({ type: "SET_SPECTRUM_STATUS", payload: "complete" });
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
