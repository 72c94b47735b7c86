// What every workbench action shares: the store, the services, events, the
// busy count, the communication log and the request's connection fields.

import type {
  SourceMeterLogEntry,
  SourceMeterServices,
} from "../../services/sourceMeter/sourceMeterService";
import { joinPath } from "../../utils/paths";
import { localEntryId, localLogTime } from "./debugLogText";
import type { Store } from "./workbenchStore";
import {
  currentModel,
  LOCAL_LOG_LIMIT,
  withEvent,
  type WorkbenchState,
} from "./workbenchState";

export interface WorkbenchDeps {
  services: SourceMeterServices;
  /** Writes a whole text file; rejects with the reason on failure. */
  saveText(path: string, content: string): Promise<void>;
  /** The folder the workbench's files go below, or null when none is known. */
  dataBase(): Promise<string | null>;
  /** Opens the separate log window; false when it could not be opened. */
  openLogWindow(): Promise<boolean>;
}

export type WorkbenchRuntime = ReturnType<typeof createWorkbenchRuntime>;

export const NEED_INSTRUMENT = "请先连接源表";

export function createWorkbenchRuntime(
  store: Store<WorkbenchState>,
  deps: WorkbenchDeps,
) {
  const event = (message: string) => store.set((s) => withEvent(s, message));

  const localLog = (
    level: "info" | "error",
    operation: string,
    message: string,
    resource?: string,
  ) =>
    store.set((s) => {
      const text = resource ?? s.resource;
      const entry: SourceMeterLogEntry = {
        id: localEntryId(s.backendLog, s.localLog.length),
        time: localLogTime(),
        level,
        resource: text === "" ? null : text,
        operation,
        message,
        status: null,
      };
      return { localLog: [entry, ...s.localLog].slice(0, LOCAL_LOG_LIMIT) };
    });

  // A refresh that was overtaken by a newer refresh or a clear carries an old
  // list; applying it would bring cleared entries back.
  let logGeneration = 0;
  const refreshLog = async (visible = false) => {
    const generation = ++logGeneration;
    if (visible) store.set({ logBusy: true });
    try {
      const reply = await deps.services.sourceMeterGetDebugLog();
      if (reply.kind === "success") {
        if (generation === logGeneration && Array.isArray(reply.data)) {
          store.set({ backendLog: reply.data });
        }
      } else if (visible) {
        event("读取通信调试日志失败：" + reply.message);
      }
    } finally {
      if (visible) store.set({ logBusy: false });
    }
  };
  const invalidateLogReplies = () => {
    logGeneration += 1;
  };

  // Work that writes to the instrument while it runs (a pulse run, a sweep
  // loop). A safe shutdown waits for all of it, so nothing it sent before the
  // shutdown reaches the instrument after the output went off.
  const inFlight = new Set<Promise<unknown>>();
  const track = <T>(work: Promise<T>): Promise<T> => {
    inFlight.add(work);
    const done = () => void inFlight.delete(work);
    work.then(done, done);
    return work;
  };
  const settled = async () => {
    while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
  };

  /** Runs `body` with the busy count raised, lowering it in every case. */
  const busy = async <T>(body: () => Promise<T>): Promise<T> => {
    store.set((s) => ({ busyCount: s.busyCount + 1 }));
    try {
      return await body();
    } finally {
      store.set((s) => ({ busyCount: Math.max(0, s.busyCount - 1) }));
    }
  };

  const needsInstrument = () => {
    if (store.get().connected) return true;
    event(NEED_INSTRUMENT);
    return false;
  };

  const connection = (): Record<string, unknown> => {
    const s = store.get();
    return {
      modelId: s.modelId,
      protocolId: s.protocolId,
      commType: s.commType,
      resource: s.resource,
      ...(s.commType === "serial" ? { baudRate: s.baudRate } : {}),
    };
  };

  const dataFolder = async () => {
    const base = await deps.dataBase();
    return base === null ? null : joinPath(base, "SourceMeter");
  };

  return {
    store,
    deps,
    services: deps.services,
    event,
    localLog,
    refreshLog,
    invalidateLogReplies,
    busy,
    track,
    settled,
    needsInstrument,
    connection,
    dataFolder,
    model: () => currentModel(store.get()),
  };
}
