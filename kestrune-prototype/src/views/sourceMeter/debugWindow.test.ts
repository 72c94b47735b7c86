import { describe, expect, it } from "vitest";
import type { SourceMeterLogEntry } from "../../services/sourceMeter/sourceMeterService";
import { debugLogLine, debugLogText } from "./debugLogText";
import {
  createDebugWindowModel,
  DEBUG_WINDOW_EMPTY,
  type DebugWindowState,
} from "./debugWindowModel";

const entry = (patch: Partial<SourceMeterLogEntry>): SourceMeterLogEntry => ({
  id: 1,
  time: "12:00:00.000",
  level: "info",
  resource: null,
  operation: "write",
  message: "*IDN?",
  status: 0,
  ...patch,
});

describe("log text", () => {
  it("pads level and operation and shows missing status and resource as -", () => {
    expect(debugLogLine(entry({}))).toBe(
      "12:00:00.000 | INFO  | write              | status=0 | resource=- | *IDN?",
    );
    expect(debugLogLine(entry({ status: null, level: "error" }))).toContain(
      "ERROR | write",
    );
    expect(debugLogLine(entry({ status: null }))).toContain(
      "status=- | resource=-",
    );
    expect(debugLogText([], DEBUG_WINDOW_EMPTY)).toBe(DEBUG_WINDOW_EMPTY);
  });
});

function windowModel(handlers: {
  get: () => Promise<unknown>;
  clear?: () => Promise<unknown>;
}) {
  let state: DebugWindowState = {
    busy: false,
    programEntries: [],
    localEntries: [],
  };
  const model = createDebugWindowModel(
    {
      sourceMeterGetDebugLog: handlers.get as never,
      sourceMeterClearDebugLog: (handlers.clear ??
        (async () => ({ kind: "success", data: true }))) as never,
    },
    (patch) => (state = { ...state, ...patch(state) }),
  );
  return { model, state: () => state };
}

describe("log window", () => {
  it("keeps a failed clear as a local line placed after the entries it followed", async () => {
    const w = windowModel({
      get: async () => ({
        kind: "success",
        data: [entry({ id: 7, time: "23:59:59.000" })],
      }),
      clear: async () => ({ kind: "error", data: null, message: "VisaError" }),
    });
    await w.model.refresh(true);
    await w.model.clear();
    const s = w.state();
    expect(s.busy).toBe(false);
    expect(s.localEntries[0].message).toBe("清空通信调试日志失败：VisaError");
    const later = entry({
      id: 8,
      time: "00:00:01.000",
      message: "after midnight",
    });
    const lines = debugLogText(
      [...s.localEntries, ...s.programEntries, later],
      "",
    ).split("\n");
    expect(lines.map((l) => l.split(" | ").pop())).toEqual([
      "*IDN?",
      "清空通信调试日志失败：VisaError",
      "after midnight",
    ]);
  });

  it("drops a refresh answer that a later refresh overtook", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const w = windowModel({
      get: () => new Promise((resolve) => answers.push(resolve)),
    });
    const first = w.model.refresh(false);
    const second = w.model.refresh(false);
    answers[1]({ kind: "success", data: [entry({ id: 2 })] });
    answers[0]({ kind: "success", data: [entry({ id: 1 })] });
    await Promise.all([first, second]);
    expect(w.state().programEntries.map((e) => e.id)).toEqual([2]);
  });

  it("keeps the previous list when the log cannot be read", async () => {
    const w = windowModel({
      get: async () => ({ kind: "unsupported", data: null, message: "x" }),
    });
    await w.model.refresh(true);
    expect(w.state()).toEqual({
      busy: false,
      programEntries: [],
      localEntries: [],
    });
  });
});
