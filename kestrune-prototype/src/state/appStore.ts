// The main window's state outside React, so that a live frame (ten a second)
// reaches only what shows it: the spectrum chart and the scan counter read
// frames through their own subscriptions, while the shell and the views
// render from a snapshot that a new frame leaves alone.

import type { AppAction } from "./appReducer";
import type { AcquisitionState, AppState } from "./appStateTypes";

/** The fields that change with every live frame. */
const FRAME_FIELDS: ReadonlySet<keyof AcquisitionState> = new Set([
  "latestSpectrum",
  "latestSpectra",
  "scanCount",
]);

export interface AppStateStore {
  /** The newest state, also in the middle of a handler. */
  getState: () => AppState;
  /**
   * The newest state as of its last change other than a live frame: its
   * frame fields may be older than those of `getState()`.
   */
  getSettledState: () => AppState;
  dispatch: (action: AppAction) => void;
  /** Called after every dispatch that changed the state. */
  subscribe: (listener: () => void) => () => void;
}

/** Whether `next` differs from `prev` in nothing but the frame fields. */
export function onlyFramesChanged(prev: AppState, next: AppState): boolean {
  for (const key of Object.keys(next) as (keyof AppState)[]) {
    if (key !== "acquisition" && next[key] !== prev[key]) return false;
  }
  if (prev.acquisition === next.acquisition) return true;
  for (const key of Object.keys(
    next.acquisition,
  ) as (keyof AcquisitionState)[]) {
    if (FRAME_FIELDS.has(key)) continue;
    if (next.acquisition[key] !== prev.acquisition[key]) return false;
  }
  return true;
}

export function createAppStore(
  reducer: (state: AppState, action: AppAction) => AppState,
  initial: AppState,
): AppStateStore {
  let state = initial;
  let settled = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    getSettledState: () => settled,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      if (!onlyFramesChanged(settled, next)) settled = next;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
