// One store and one set of actions per shown workbench; leaving the tab
// disposes both, with their timers.

import { useEffect, useMemo, useSyncExternalStore } from "react";
import { sourceMeterServices } from "../../services/sourceMeter/sourceMeterService";
import {
  getExecutableDir,
  hasDesktopBackend,
  writeDataFile,
} from "../../services/deviceBridge";
import { useAppState } from "../../state/AppState";
import { workbenchDataBase } from "./dataFolderBase";
import { createPulseActions, type PulseActions } from "./pulseActions";
import {
  createWorkbenchActions,
  type WorkbenchActions,
} from "./workbenchActions";
import { createWorkbenchRuntime } from "./workbenchRuntime";
import { initialWorkbenchState, type WorkbenchState } from "./workbenchState";
import { createStore, type Patch } from "./workbenchStore";

export const LOG_WINDOW_LABEL = "source-meter-debug";

async function openLogWindow(): Promise<boolean> {
  if (!hasDesktopBackend()) return false;
  const windows = await import("../../services/webviewWindow");
  if (await windows.windowExists(LOG_WINDOW_LABEL)) {
    await windows.bringWindowForward(LOG_WINDOW_LABEL);
    return true;
  }
  await windows.createWindow({
    label: LOG_WINDOW_LABEL,
    url: window.location.pathname + "?window=source-meter-debug",
    title: "源表通信调试",
    width: 1000,
    height: 620,
    minWidth: 760,
    minHeight: 420,
    center: true,
    resizable: true,
    decorations: true,
    focus: true,
  });
  return true;
}

export interface Workbench {
  s: WorkbenchState;
  set: (patch: Patch<WorkbenchState>) => void;
  actions: WorkbenchActions;
  pulse: PulseActions;
}

export function useWorkbench(): Workbench {
  const { getState } = useAppState();
  const bench = useMemo(() => {
    const store = createStore(initialWorkbenchState());
    const rt = createWorkbenchRuntime(store, {
      services: sourceMeterServices,
      saveText: (path, content) => writeDataFile(path, content),
      dataBase: () =>
        workbenchDataBase(
          getState().settings.global,
          hasDesktopBackend(),
          getExecutableDir,
        ),
      openLogWindow,
    });
    return {
      store,
      actions: createWorkbenchActions(rt),
      pulse: createPulseActions(rt),
    };
  }, [getState]);
  useEffect(() => () => bench.actions.dispose(), [bench]);
  const s = useSyncExternalStore(bench.store.subscribe, bench.store.get);
  return {
    s,
    set: bench.store.set,
    actions: bench.actions,
    pulse: bench.pulse,
  };
}
