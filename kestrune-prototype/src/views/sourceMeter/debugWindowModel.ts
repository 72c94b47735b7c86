// The log window's refresh and clear, apart from its layout. Refreshes are not
// serialised, so each carries a generation: a reply overtaken by a later
// refresh or a clear is dropped rather than bringing back an older list.

import type {
  SourceMeterLogEntry,
  SourceMeterServices,
} from "../../services/sourceMeter/sourceMeterService";
import { localEntryId, localLogTime } from "./debugLogText";

export interface DebugWindowState {
  busy: boolean;
  programEntries: SourceMeterLogEntry[];
  localEntries: SourceMeterLogEntry[];
}

export const DEBUG_WINDOW_EMPTY =
  "暂无通信日志。点击搜索、连接、读一次、输出控制或扫描后会显示。";
export const DEBUG_REFRESH_MS = 800;

type Services = Pick<
  SourceMeterServices,
  "sourceMeterGetDebugLog" | "sourceMeterClearDebugLog"
>;

export function createDebugWindowModel(
  services: Services,
  update: (patch: (s: DebugWindowState) => Partial<DebugWindowState>) => void,
) {
  let generation = 0;
  let busyCount = 0;
  const setBusy = (delta: number) => {
    busyCount += delta;
    update(() => ({ busy: busyCount > 0 }));
  };

  const refresh = async (visible: boolean) => {
    const mine = ++generation;
    if (visible) setBusy(1);
    try {
      const reply = await services.sourceMeterGetDebugLog();
      if (
        reply.kind === "success" &&
        mine === generation &&
        Array.isArray(reply.data)
      ) {
        const entries = reply.data;
        update(() => ({ programEntries: entries }));
      }
    } finally {
      if (visible) setBusy(-1);
    }
  };

  const clear = async () => {
    generation += 1;
    setBusy(1);
    try {
      const reply = await services.sourceMeterClearDebugLog();
      if (reply.kind === "success") {
        update(() => ({ localEntries: [], programEntries: [] }));
        void refresh(false);
      } else {
        update((s) => ({
          localEntries: [
            ...s.localEntries,
            {
              id: localEntryId(s.programEntries, s.localEntries.length),
              time: localLogTime(),
              level: "error",
              operation: "debug",
              message: "清空通信调试日志失败：" + reply.message,
              status: null,
              resource: null,
            },
          ],
        }));
      }
    } finally {
      setBusy(-1);
    }
  };

  return { refresh, clear };
}
