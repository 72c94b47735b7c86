// The store of the main window: created once, settings read once on mount.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type Dispatch,
  type ReactNode,
} from "react";
import { readSettings } from "../services/settingsFiles";
import { appReducer, type AppAction } from "./appReducer";
import { initialAppState, type AppState } from "./appStateTypes";

export interface AppStore {
  state: AppState;
  dispatch: Dispatch<AppAction>;
  settingsLoaded: boolean;
  /** The newest state, also after an await in a handler that rendered earlier. */
  getState: () => AppState;
}

const AppContext = createContext<AppStore | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(appReducer, undefined, initialAppState);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const latest = useRef(state);
  latest.current = state;
  const getState = useCallback(() => latest.current, []);

  useEffect(() => {
    let live = true;
    readSettings()
      .then((record) => {
        if (live && record)
          dispatch({ type: "LOAD_SETTINGS", payload: record });
      })
      .catch(() => undefined)
      .finally(() => {
        if (live) setSettingsLoaded(true);
      });
    return () => {
      live = false;
    };
  }, []);

  const store = useMemo(
    () => ({ state, dispatch, settingsLoaded, getState }),
    [state, settingsLoaded, getState],
  );
  return <AppContext.Provider value={store}>{children}</AppContext.Provider>;
}

export function useAppState(): AppStore {
  const store = useContext(AppContext);
  if (!store) throw new Error("useAppState must be used within AppProvider");
  return store;
}

export type { AppState } from "./appStateTypes";
export type { AppAction } from "./appReducer";
