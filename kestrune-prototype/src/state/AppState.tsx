// The store of the main window: created once, settings read once on mount.

import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type Dispatch,
  type ReactNode,
} from "react";
import { readSettings } from "../services/settingsFiles";
import { appReducer, type AppAction } from "./appReducer";
import { initialAppState, type AppState } from "./appStateTypes";
import { createAppStore, type AppStateStore } from "./appStore";

export interface AppStore {
  state: AppState;
  dispatch: Dispatch<AppAction>;
  settingsLoaded: boolean;
  /** The newest state, also after an await in a handler that rendered earlier. */
  getState: () => AppState;
}

const AppContext = createContext<{
  store: AppStateStore;
  settingsLoaded: boolean;
} | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => createAppStore(appReducer, initialAppState()));
  const [settingsLoaded, setSettingsLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    readSettings()
      .then((record) => {
        if (live && record)
          store.dispatch({ type: "LOAD_SETTINGS", payload: record });
      })
      .catch(() => undefined)
      .finally(() => {
        if (live) setSettingsLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [store]);

  const value = useMemo(
    () => ({ store, settingsLoaded }),
    [store, settingsLoaded],
  );
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

/** The store itself, for code that follows live frames without rendering. */
export function useAppStore(): AppStateStore {
  const context = useContext(AppContext);
  if (!context) throw new Error("useAppState must be used within AppProvider");
  return context.store;
}

function useStoreWith(snapshot: (store: AppStateStore) => AppState): AppStore {
  const context = useContext(AppContext);
  if (!context) throw new Error("useAppState must be used within AppProvider");
  const { store, settingsLoaded } = context;
  const state = useSyncExternalStore(store.subscribe, () => snapshot(store));
  return {
    state,
    dispatch: store.dispatch,
    settingsLoaded,
    getState: store.getState,
  };
}

/** The whole state; renders again on every change, live frames included. */
export function useAppState(): AppStore {
  return useStoreWith((store) => store.getState());
}

/**
 * The state for parts of the page that do not show live frames: renders
 * again on every change but a new frame, whose fields it may show older.
 */
export function useSettledAppState(): AppStore {
  return useStoreWith((store) => store.getSettledState());
}

/** One value of the state; renders again only when it changes. */
export function useAppSelector<T>(select: (state: AppState) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

export type { AppState } from "./appStateTypes";
export type { AppAction } from "./appReducer";
