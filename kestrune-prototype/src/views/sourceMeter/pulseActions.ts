// The pulse-train, pulse-list and waveform runs of the 2600-series panels.

import { supportsTspListPulseProtocol } from "./commandBuilders";
import {
  buildPulseRequest,
  buildWaveRequest,
  sampleRecords,
  waveTiming,
  type SampleSource,
} from "./pulseRequests";
import type { SourceMeterRecord } from "./records";
import type { WorkbenchRuntime } from "./workbenchRuntime";
import type { WorkbenchState } from "./workbenchState";

export function createPulseActions(rt: WorkbenchRuntime) {
  const { store, services, event, refreshLog, busy } = rt;

  const lastReading = (
    records: SourceMeterRecord[],
  ): Partial<WorkbenchState> =>
    records.length === 0
      ? {}
      : {
          lastVoltage: records[0].voltage,
          lastCurrentMa: records[0].currentMa,
        };

  /** Runs one request with the run flags set for its whole length. */
  const run = async (
    chartMode: string,
    request: Record<string, unknown>,
    onResult: (
      reply: Awaited<ReturnType<typeof services.sourceMeterPulseSequence>>,
      shutDown: boolean,
    ) => void,
  ) => {
    store.set({
      chartMode,
      records: [],
      pulseRunning: true,
      pulseStopping: false,
    });
    const shutdowns = store.get().shutdowns;
    try {
      await rt.track(
        busy(async () => {
          const reply = await services.sourceMeterPulseSequence({
            ...rt.connection(),
            ...request,
          });
          onResult(reply, store.get().shutdowns !== shutdowns);
          void refreshLog();
        }),
      );
    } finally {
      store.set({ pulseRunning: false, pulseStopping: false });
    }
  };

  const records =
    (s: WorkbenchState, source: SampleSource, sourceMode: string) =>
    (reply: { data: Parameters<typeof sampleRecords>[0] }) =>
      sampleRecords(reply.data, source, {
        model: rt.model().label,
        channel: s.channel,
        sourceMode,
      });

  const startPulse = async () => {
    if (!rt.needsInstrument()) return;
    const s = store.get();
    if (s.pulseRunning) {
      event("脉冲任务正在执行");
      return;
    }
    if (s.pulseOnMs <= 0 || s.pulseCount <= 0) {
      event("脉冲参数无效：Ton 和次数必须大于 0");
      return;
    }
    const list = s.pulseInputMode === "list";
    if (list && s.pulseListRows.some((r) => r.onMs <= 0 || r.count <= 0)) {
      event("列表脉冲参数无效：每行脉宽和次数必须大于 0");
      return;
    }
    const chartMode = s.pulseMeasureMode === "voltage" ? "vt" : "it";
    const request = buildPulseRequest(s);
    if (list) {
      const pulses = s.pulseListRows.reduce(
        (n, r) => n + Math.max(1, Math.round(r.count)),
        0,
      );
      event(`列表脉冲开始：${s.pulseListRows.length} 行，${pulses} 次`);
    } else {
      event(
        `有限脉冲开始：${request.count} 次，Ton=${s.pulseOnMs} ms，Toff=${s.pulseOffMs} ms`,
      );
    }
    event(
      s.protocolId.includes("-tsp")
        ? "TSP 将在源表内部执行脉冲序列，完成后一次性读取数据"
        : "2450 将在源表内部执行脉冲并写入 buffer，完成后一次性读取数据",
    );
    const toRecords = records(
      s,
      { run: "pulse", multi: s.pulseSampleMode === "multi" },
      s.pulseSourceMode,
    );
    await run(chartMode, request, (reply, shutDown) => {
      if (reply.kind !== "success" || !reply.data) {
        event("有限脉冲失败：" + (reply.message ?? ""));
        return;
      }
      const recs = toRecords({ data: reply.data });
      store.set({
        records: recs,
        ...(recs.length > 0 ? { chartMode } : {}),
        ...lastReading(recs),
        outputEnabled: !shutDown && reply.data.endAction !== "off",
      });
      event(
        (reply.data.cancelled ? "有限脉冲已停止" : "有限脉冲完成") +
          `，采样 ${recs.length} 点`,
      );
    });
  };

  const cancelRun = async (idle: string, requested: string) => {
    if (!store.get().pulseRunning) {
      event(idle);
      return;
    }
    // The run shows as stopping until it answers: the instrument ends the
    // script, and the run only answers once its output is off.
    store.set({ pulseStopping: true });
    event(requested);
    await services.sourceMeterCancelPulse();
  };

  const stopPulse = () =>
    cancelRun("当前没有正在执行的脉冲任务", "已请求停止有限脉冲任务");

  const startWave = async () => {
    if (!rt.model().supportsWaveform) {
      event("当前型号未启用波形/脉冲功能");
      return;
    }
    if (!rt.needsInstrument()) return;
    const s = store.get();
    if (s.pulseRunning) {
      event("波形/脉冲任务正在执行");
      return;
    }
    const t = waveTiming(s);
    const chartMode = s.waveSourceMode === "voltage" ? "it" : "vt";
    event(
      `2600 TSP 脉冲开始：${s.channel}，${t.cycles} 次，Ton=${t.onMs.toFixed(3)} ms，Toff=${t.offMs.toFixed(3)} ms`,
    );
    const toRecords = records(
      s,
      { run: "wave", waveType: s.waveType },
      s.waveSourceMode,
    );
    await run(chartMode, buildWaveRequest(s), (reply) => {
      if (reply.kind !== "success" || !reply.data) {
        event("2600 TSP 脉冲失败：" + (reply.message ?? ""));
        return;
      }
      const recs = toRecords({ data: reply.data });
      store.set({ records: recs, ...lastReading(recs), outputEnabled: false });
      event(
        `2600 TSP 脉冲${reply.data.cancelled ? "已停止" : "完成"}，采样 ${recs.length} 点`,
      );
    });
  };

  // The script runs inside the instrument; a stop ends it there, and the
  // output flag stays until the run reports its end.
  const stopWave = () =>
    cancelRun("当前没有正在执行的波形任务", "已请求停止波形任务");

  const listPulseAllowed = () => {
    const s = store.get();
    return supportsTspListPulseProtocol(s.protocolId, s.modelId);
  };

  return { startPulse, stopPulse, startWave, stopWave, listPulseAllowed };
}

export type PulseActions = ReturnType<typeof createPulseActions>;
