import { describe, expect, it, vi } from "vitest";
import { appReducer, type AppAction } from "./appReducer";
import { initialAppState } from "./appStateTypes";
import { createAppStore } from "./appStore";

const frame = { wavelengths: [400, 401], intensities: [1, 2] };

describe("the main window's store", () => {
  it.each<[string, AppAction]>([
    ["a single frame", { type: "SET_LATEST_SPECTRUM", payload: frame }],
    ["a dual frame", { type: "SET_LATEST_SPECTRA", payload: [frame, frame] }],
    ["the scan count", { type: "INCREMENT_SCAN_COUNT" }],
  ])("leaves the settled state alone for %s", (_, action) => {
    const store = createAppStore(appReducer, initialAppState());
    const settled = store.getSettledState();
    const listener = vi.fn();
    store.subscribe(listener);
    store.dispatch(action);
    expect(store.getState()).not.toBe(settled);
    expect(store.getSettledState()).toBe(settled);
    expect(listener).toHaveBeenCalledOnce();
  });

  it.each<[string, AppAction]>([
    ["the mode", { type: "SET_SPECTRUM_MODE", payload: "abs" }],
    ["the running flag", { type: "SET_RUNNING", payload: true }],
    ["an acquisition error", { type: "SET_ACQUISITION_ERROR", payload: "x" }],
  ])(
    "settles on the newest state, frames included, when %s changes",
    (_, action) => {
      const store = createAppStore(appReducer, initialAppState());
      store.dispatch({ type: "SET_LATEST_SPECTRUM", payload: frame });
      store.dispatch(action);
      expect(store.getSettledState()).toBe(store.getState());
      expect(store.getSettledState().acquisition.latestSpectrum).toBe(frame);
    },
  );
});
