// The workbench's operations: connection, source and output, reads, the I-V
// sweep, safe shutdown, files and the communication log.

import type { SourceMeterReading } from "../../services/sourceMeter/sourceMeterService";
import { joinPath } from "../../utils/paths";
import { fileTimestamp, nowTime } from "./formatting";
import {
  buildSourceMeterCsv,
  SOURCE_METER_RECORD_LIMIT,
  type SourceMeterRecord,
} from "./records";
import { errorQueueCommands, settingsNotSent } from "./workbenchFunctions";
import {
  measurementCommandsFor,
  setUpRefusal,
  sweepPlan,
} from "./workbenchSettings";
import { buildProfile } from "./workbenchProfile";
import type { WorkbenchRuntime } from "./workbenchRuntime";
import { modelChange } from "./workbenchState";

export const CONTINUOUS_READ_MS = 900;
export const OVERLAY_REFRESH_MS = 800;

const numberOrNaN = (v: unknown) => (typeof v === "number" ? v : NaN);

/** The instrument and channel a sweep drives, fixed when it starts. */
type SweepTarget = Record<string, unknown> & { channel: string };

export function createWorkbenchActions(rt: WorkbenchRuntime) {
  const { store, services, event, localLog, refreshLog, busy } = rt;
  let sweepToken = 0;
  // The sweep in flight; the view going away abandons it.
  let activeSweep: { abandoned: boolean } | null = null;
  // Ends the wait between two sweep points at once.
  let wakeSweep: (() => void) | null = null;
  let continuousTimer: ReturnType<typeof setInterval> | null = null;
  let readInFlight = false;
  let overlayTimer: ReturnType<typeof setInterval> | null = null;

  const sourceRequest = (patch: Record<string, unknown> = {}) => {
    const s = store.get();
    return {
      ...rt.connection(),
      channel: s.channel,
      sourceMode: s.mode,
      sourceLevel: s.level,
      compliance: s.compliance,
      sourceRange: s.range,
      ...patch,
    };
  };

  const addReading = (
    status: string,
    level: number,
    reading: SourceMeterReading,
  ) =>
    store.set((s) => {
      const record: SourceMeterRecord = {
        index: s.records.length + 1,
        time: nowTime(),
        model: rt.model().label,
        channel: s.channel,
        sourceMode: s.mode,
        sourceLevel: level,
        voltage: numberOrNaN(reading.voltage),
        currentMa: numberOrNaN(reading.currentMa),
        status,
      };
      return {
        records: [record, ...s.records].slice(0, SOURCE_METER_RECORD_LIMIT),
        lastVoltage: record.voltage,
        lastCurrentMa: record.currentMa,
      };
    });

  // ---- connection -------------------------------------------------------

  const selectModel = (modelId: string) => {
    if (store.get().sweeping) {
      event("请先停止 IV 扫描，再切换源表型号");
      return;
    }
    stopContinuous();
    store.set((s) => modelChange(s, modelId));
  };

  const search = async () => {
    const s = store.get();
    if (s.sweeping) {
      event("请先停止 IV 扫描，再搜索源表资源");
      return;
    }
    localLog(
      "info",
      "ui-search",
      `点击搜索资源：model=${s.modelId}, comm=${s.commType}, protocol=${s.protocolId}`,
    );
    store.set({ connecting: true });
    try {
      const reply = await services.sourceMeterScanResources();
      if (reply.kind !== "success") {
        localLog("error", "ui-search", "搜索资源失败：" + reply.message);
        event("资源搜索失败：" + reply.message);
        return;
      }
      const entries = Array.isArray(reply.data) ? reply.data : [];
      localLog("info", "ui-search", `搜索返回 ${entries.length} 个资源`);
      const chosen =
        entries.find((e) => e.modelId === store.get().modelId) ?? entries[0];
      if (!chosen) {
        localLog("error", "ui-search", "未找到 VISA USB 源表资源");
        event("未找到 VISA USB 源表资源");
        return;
      }
      store.set({ resource: chosen.resource });
      localLog(
        "info",
        "ui-search",
        "选中资源：" + chosen.resource,
        chosen.resource,
      );
      event("已找到源表资源：" + chosen.resource);
      void refreshLog();
    } finally {
      store.set({ connecting: false });
    }
  };

  const toggleConnection = async () => {
    const s = store.get();
    if (s.sweeping) {
      event("请先停止 IV 扫描，再切换源表连接");
      return;
    }
    if (s.connected) {
      localLog("info", "ui-disconnect", "点击断开源表");
      store.set({ connecting: true });
      try {
        await services.sourceMeterDisconnect();
      } finally {
        stopContinuous();
        store.set({
          connected: false,
          outputEnabled: false,
          idn: "",
          connecting: false,
        });
        event("已断开源表");
      }
      return;
    }
    localLog(
      "info",
      "ui-connect",
      `点击连接：model=${s.modelId}, comm=${s.commType}, protocol=${s.protocolId}, resource=${s.resource}`,
    );
    store.set({ connecting: true });
    try {
      const reply = await services.sourceMeterConnect(rt.connection());
      if (reply.kind !== "success" || !reply.data) {
        const message = reply.message ?? "";
        store.set({ connected: false, idn: "" });
        localLog("error", "ui-connect", "连接失败：" + message);
        event("源表连接失败：" + message);
        void refreshLog();
        return;
      }
      const { resource, idn, protocolId } = reply.data;
      store.set({ connected: true, resource, idn });
      localLog("info", "ui-connect", "连接成功：" + idn, resource);
      if (protocolId && protocolId !== store.get().protocolId) {
        store.set({ protocolId });
        event("已按仪器命令集切换协议：" + protocolId);
      }
      event(`已连接 ${rt.model().label}：${idn}`);
      void refreshLog();
    } finally {
      store.set({ connecting: false });
    }
  };

  // ---- source and output --------------------------------------------------

  const toggleOutput = async () => {
    if (!rt.needsInstrument()) return;
    await busy(async () => {
      const enabled = !store.get().outputEnabled;
      const reply = await services.sourceMeterSetOutput({
        ...rt.connection(),
        channel: store.get().channel,
        enabled,
      });
      if (reply.kind !== "success") {
        event("源表输出切换失败：" + reply.message);
        return;
      }
      store.set({ outputEnabled: enabled });
      event(enabled ? "源表输出已开启" : "源表输出已关闭");
    });
  };

  const applySource = async (overrides: Record<string, unknown> = {}) => {
    if (!rt.needsInstrument()) return;
    await busy(async () => {
      const reply = await services.sourceMeterApplySource(
        sourceRequest(overrides),
      );
      if (reply.kind !== "success") {
        event("源输出参数应用失败：" + reply.message);
      } else {
        event("源输出参数已下发到真实源表");
      }
      void refreshLog();
    });
  };

  const setSourceMode = async (mode: string) => {
    store.set({ mode, range: "auto" });
    if (!store.get().connected) {
      event(mode === "voltage" ? "已切换为电压源" : "已切换为电流源");
      return;
    }
    await applySource({ sourceMode: mode, sourceRange: "auto" });
  };

  const zeroLevel = async () => {
    store.set({ level: 0 });
    if (!store.get().connected) {
      event("输出值已设为 0");
      return;
    }
    await applySource({ sourceLevel: 0 });
  };

  // ---- reads --------------------------------------------------------------

  const readOnce = async (status = "读数") => {
    if (!rt.needsInstrument()) return;
    await busy(async () => {
      const s = store.get();
      const reply = await services.sourceMeterReadOnce({
        ...rt.connection(),
        channel: s.channel,
        sourceMode: s.mode,
        sourceLevel: s.level,
        measureFunction: s.measureFunction,
      });
      if (reply.kind !== "success" || !reply.data) {
        event("源表读取失败：" + (reply.message ?? ""));
        return;
      }
      addReading(status, s.level, reply.data);
      const v = numberOrNaN(reply.data.voltage);
      const i = numberOrNaN(reply.data.currentMa);
      event(`真实读数：V=${v.toFixed(6)} V, I=${i.toFixed(6)} mA`);
    });
  };

  function stopContinuous() {
    if (continuousTimer !== null) clearInterval(continuousTimer);
    continuousTimer = null;
    if (store.get().continuousRead) store.set({ continuousRead: false });
  }

  // A tick while the previous read is still out is skipped, so reads never
  // queue up on the instrument.
  const continuousTick = async () => {
    if (readInFlight) return;
    readInFlight = true;
    try {
      await readOnce("连续");
    } finally {
      readInFlight = false;
    }
  };

  const toggleContinuous = () => {
    if (!rt.needsInstrument()) return;
    if (store.get().continuousRead) {
      stopContinuous();
      event("连续读取已停止");
      return;
    }
    store.set({ continuousRead: true });
    event("开始连续读取");
    continuousTimer = setInterval(
      () => void continuousTick(),
      CONTINUOUS_READ_MS,
    );
  };

  // ---- measurement settings and error queue --------------------------------

  // The program reads the instrument's error queue after each command, so a
  // success here means the instrument took every command.
  const writeCommands = (commands: string[], connection = rt.connection()) =>
    services.sourceMeterWriteCommands({ ...connection, commands });

  // A value the model cannot take is refused here, as the program refuses it
  // on its own commands, instead of reaching the instrument.
  const writeSetUp = (sweepLevels?: number[], connection = rt.connection()) => {
    const s = store.get();
    const refused = setUpRefusal(s, sweepLevels);
    if (refused !== null)
      return Promise.resolve({
        kind: "error" as const,
        data: null,
        message: refused,
      });
    return writeCommands(measurementCommandsFor(s), connection);
  };

  const applyMeasurement = async () => {
    if (!rt.needsInstrument()) return;
    await busy(async () => {
      const s = store.get();
      const reply = await writeSetUp();
      const notSent = settingsNotSent(s.protocolId, s);
      event(
        reply.kind !== "success"
          ? "测量配置下发失败: " + reply.message
          : "测量配置已下发到源表" + (notSent ? "；" + notSent : ""),
      );
      void refreshLog();
    });
  };

  // The program chooses how: the bus's go-to-local, the command set's own
  // command, or a refusal naming the front-panel key.
  const localMode = async () => {
    if (!rt.needsInstrument()) return;
    await busy(async () => {
      const reply = await services.sourceMeterGoToLocal(rt.connection());
      event(
        reply.kind === "success"
          ? "已切换本地面板控制"
          : "切换本地控制失败: " + reply.message,
      );
      void refreshLog();
    });
  };

  const clearErrors = async () => {
    if (!rt.needsInstrument()) return;
    const cleared = await busy(async () => {
      const texts = errorQueueCommands(store.get().protocolId);
      const reply = await writeCommands([texts.clear]);
      event(
        reply.kind === "success"
          ? "错误队列已清空"
          : "清错误失败: " + reply.message,
      );
      void refreshLog();
      return reply.kind === "success";
    });
    if (!cleared) return;
    await busy(async () => {
      const reply = await services.sourceMeterQueryCommand({
        ...rt.connection(),
        command: errorQueueCommands(store.get().protocolId).query,
      });
      event(
        reply.kind === "success"
          ? "错误队列状态: " + (reply.data?.response ?? "")
          : "读取错误队列失败: " + reply.message,
      );
      void refreshLog();
    });
  };

  // ---- I-V sweep ------------------------------------------------------------

  const startSweep = () => rt.track(sweep());

  const pauseSweep = (ms: number) =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (wakeSweep === done) wakeSweep = null;
        resolve();
      };
      const timer = setTimeout(done, Math.max(0, ms));
      wakeSweep = done;
    });

  const sweep = async () => {
    if (!rt.needsInstrument()) return;
    // Each run owns a token: a loop whose token is no longer current stops,
    // so a stop followed by an immediate restart never leaves two loops.
    const token = ++sweepToken;
    const own = { abandoned: false };
    activeSweep = own;
    const live = () => token === sweepToken && !store.get().sweepStopRequested;
    store.set({
      chartMode: "iv",
      records: [],
      sweepStopRequested: false,
      sweeping: true,
    });
    // Every step goes to the instrument and channel the sweep started on,
    // whatever the connection fields say by then.
    const start = store.get();
    const target: SweepTarget = { ...rt.connection(), channel: start.channel };
    const sourceMode = start.mode;
    let runOpen = false;
    // A step the instrument refused: the workbench ends the sweep itself.
    let failed = false;
    try {
      const plan = sweepPlan(start);
      const values = plan.values;
      if (values.length === 0) {
        event("IV 扫描点为空，请检查扫描参数");
        return;
      }
      if (plan.refusal !== null) {
        event("IV 扫描未开始：" + plan.refusal);
        return;
      }
      event(`IV 扫描开始，计划 ${values.length} 点`);
      const config = await writeSetUp(values, target);
      if (config.kind !== "success") {
        event("扫描前测量配置下发失败: " + config.message);
        void refreshLog();
        return;
      }
      if (!live()) return stopped(token);
      // Open with the program while the sweep drives the channel: leaving the
      // program in the middle of it switches the channel off.
      const mark = { ...target, sourceMode };
      const opened = await services.sourceMeterMarkRun({
        ...mark,
        running: true,
      });
      if (opened.kind !== "success") {
        event("扫描前登记运行失败：" + opened.message);
        return;
      }
      runOpen = true;
      if (!live()) return stopped(token);
      const applied = await services.sourceMeterApplySource({
        ...sourceRequest({ sourceLevel: values[0] }),
        ...mark,
      });
      if (applied.kind !== "success") {
        event("扫描前源输出配置失败：" + applied.message);
        void refreshLog();
        failed = true;
        return;
      }
      // Checked again here: a safe shutdown during the step above must not be
      // undone by switching the output back on.
      if (!live()) return stopped(token);
      if (!store.get().outputEnabled) {
        const on = await services.sourceMeterSetOutput({
          ...target,
          enabled: true,
        });
        if (on.kind !== "success") {
          event("扫描前开启输出失败：" + on.message);
          void refreshLog();
          failed = true;
          return;
        }
        store.set({ outputEnabled: true });
        event("扫描前已自动开启源表输出");
      }
      for (let k = 0; k < values.length; k += 1) {
        if (!live()) return stopped(token);
        const s = store.get();
        const reply = await services.sourceMeterSweepPoint({
          ...mark,
          sourceLevel: values[k],
          compliance: s.compliance,
          measureFunction: s.measureFunction,
        });
        if (token !== sweepToken) return;
        if (reply.kind !== "success" || !reply.data) {
          event("IV 扫描停止：" + (reply.message ?? ""));
          failed = true;
          return;
        }
        addReading("扫描", values[k], reply.data);
        const delay = store.get().sweepDelay;
        if (delay > 0 && k < values.length - 1) await pauseSweep(delay);
      }
      event("IV 扫描完成");
    } finally {
      if (token === sweepToken)
        store.set({ sweeping: false, sweepStopRequested: false });
      if (activeSweep === own) activeSweep = null;
      // A completed or stopped sweep leaves the output as it stands; one the
      // workbench ends by itself takes its channel off first.
      if (runOpen && (failed || own.abandoned))
        await endSweepSafely(target, sourceMode);
      else if (runOpen)
        await services.sourceMeterMarkRun({
          ...target,
          sourceMode,
          running: false,
        });
    }
  };

  // Level 0 and output off on the instrument the sweep drove, then the run
  // ends with the program. An output not confirmed off keeps the run open, so
  // leaving the program still switches it off.
  async function endSweepSafely(target: SweepTarget, sourceMode: string) {
    const s = store.get();
    await services.sourceMeterApplySource({
      ...target,
      sourceMode,
      sourceLevel: 0,
      compliance: s.compliance,
      sourceRange: s.range,
    });
    const off = await services.sourceMeterSetOutput({
      ...target,
      enabled: false,
    });
    void refreshLog();
    if (off.kind !== "success") {
      event("IV 扫描中止，关闭输出失败：" + off.message);
      return;
    }
    store.set({ outputEnabled: false });
    event("IV 扫描中止：源表已归零并关闭输出");
    await services.sourceMeterMarkRun({
      ...target,
      sourceMode,
      running: false,
    });
  }

  function stopped(token: number) {
    if (token === sweepToken) event("IV 扫描已停止");
  }

  const stopSweep = () => {
    store.set({ sweepStopRequested: true, sweeping: false });
    wakeSweep?.();
    event("已请求停止 IV 扫描");
  };

  // ---- safe shutdown --------------------------------------------------------

  const safeShutdown = async () => {
    stopContinuous();
    store.set((s) => ({
      sweepStopRequested: true,
      shutdowns: s.shutdowns + 1,
    }));
    wakeSweep?.();
    if (store.get().pulseRunning) {
      store.set({ pulseStopping: true });
      event("安全关断：正在停止运行中的任务");
      await services.sourceMeterCancelPulse();
    }
    // A run or a sweep step still in flight ends first: what it sent must not
    // reach the instrument after the output went off.
    await rt.settled();
    store.set({ pulseRunning: false, pulseStopping: false });
    if (!store.get().connected) {
      store.set({ outputEnabled: false, level: 0 });
      event("已执行安全关断");
      return;
    }
    await busy(async () => {
      const s = store.get();
      const off = await services.sourceMeterSetOutput({
        ...rt.connection(),
        channel: s.channel,
        enabled: false,
      });
      const zero = await services.sourceMeterApplySource(
        sourceRequest({ sourceLevel: 0 }),
      );
      const failures: string[] = [];
      if (off.kind !== "success") failures.push("关闭输出失败：" + off.message);
      if (zero.kind !== "success")
        failures.push("源输出归零失败：" + zero.message);
      // Only a confirmed output-off clears the flag; otherwise the operator
      // must still see the output as possibly on.
      store.set(
        off.kind === "success"
          ? { outputEnabled: false, level: 0 }
          : { level: 0 },
      );
      event(
        failures.length === 0
          ? "已执行安全关断"
          : "安全关断未完成：" + failures.join("；"),
      );
      void refreshLog();
    });
  };

  // ---- files ----------------------------------------------------------------

  const writeFile = async (name: string, content: string) => {
    const folder = await rt.dataFolder();
    if (folder === null) throw new Error("无法确定数据目录");
    const path = joinPath(folder, name);
    await rt.deps.saveText(path, content);
    return path;
  };

  const errorText = (error: unknown) =>
    error instanceof Error ? error.message : String(error);

  const saveRecords = async (label: string) => {
    const records = store.get().records;
    if (records.length === 0) {
      event("暂无源表数据可保存");
      return;
    }
    try {
      const path = await writeFile(
        `source_meter_${fileTimestamp()}.csv`,
        buildSourceMeterCsv(records),
      );
      event(`${label}已保存：${path}`);
    } catch (error) {
      event(`${label}保存失败：${errorText(error)}`);
    }
  };

  const saveProfile = async () => {
    try {
      const path = await writeFile(
        `source_meter_profile_${fileTimestamp()}.json`,
        JSON.stringify(buildProfile(store.get(), new Date()), null, 2),
      );
      event("当前源表方案已保存：" + path);
    } catch (error) {
      event("源表方案保存失败：" + errorText(error));
    }
  };

  // ---- communication log ------------------------------------------------------

  const openOverlay = () => {
    store.set({ overlayOpen: true, overlayPosition: null });
    void refreshLog(true);
    if (overlayTimer === null) {
      overlayTimer = setInterval(() => void refreshLog(), OVERLAY_REFRESH_MS);
    }
  };

  const closeOverlay = () => {
    if (overlayTimer !== null) clearInterval(overlayTimer);
    overlayTimer = null;
    store.set({ overlayOpen: false });
  };

  const openLog = async () => {
    let opened = false;
    try {
      opened = await rt.deps.openLogWindow();
    } catch {
      opened = false;
    }
    if (!opened) openOverlay();
  };

  const clearLog = async () => {
    store.set({ logBusy: true });
    rt.invalidateLogReplies();
    try {
      const reply = await services.sourceMeterClearDebugLog();
      if (reply.kind !== "success") {
        event("清空通信调试日志失败：" + reply.message);
        return;
      }
      store.set({ localLog: [], backendLog: [] });
      void refreshLog();
    } finally {
      store.set({ logBusy: false });
    }
  };

  const dispose = () => {
    stopContinuous();
    closeOverlay();
    if (activeSweep) activeSweep.abandoned = true;
    sweepToken += 1;
    wakeSweep?.();
  };

  return {
    selectModel,
    search,
    toggleConnection,
    toggleOutput,
    applySource,
    setSourceMode,
    zeroLevel,
    readOnce,
    toggleContinuous,
    applyMeasurement,
    localMode,
    clearErrors,
    startSweep,
    stopSweep,
    safeShutdown,
    saveRecords,
    saveProfile,
    openLog,
    closeOverlay,
    refreshLog,
    clearLog,
    dispose,
  };
}

export type WorkbenchActions = ReturnType<typeof createWorkbenchActions>;
