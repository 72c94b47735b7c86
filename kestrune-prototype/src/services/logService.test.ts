import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appendLog, logError, queryLogs } from "./logService";
import { failed, installHost, ok } from "../test/fakeHost";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const stored = (host: ReturnType<typeof installHost>) =>
  (JSON.parse(host.storage.getItem("kestrune_logs") ?? "[]") as string[]).map(
    (l) => JSON.parse(l),
  );

describe("appendLog and logError", () => {
  it("sends one compact line with the default level to the program", async () => {
    const host = installHost({ append_log_entry: () => ok(true) });
    await appendLog({ projectPath: "", category: "system", message: "开" });
    const [args] = host.callsOf("append_log_entry");
    expect(args.projectPath).toBe("");
    const entry = JSON.parse(String(args.entryJson));
    expect(Object.keys(entry)).toEqual([
      "ts",
      "traceId",
      "level",
      "category",
      "message",
    ]);
    expect(entry.level).toBe("info");
    expect(entry.traceId).toMatch(/^\d+-[0-9a-f]{8}$/);
  });

  it("swallows a failed append", async () => {
    installHost({ append_log_entry: () => failed("Busy") });
    await expect(
      appendLog({ projectPath: "p", category: "system", message: "m" }),
    ).resolves.toBeUndefined();
  });

  it.each([
    [
      { message: "  ", error: new Error("boom") },
      "boom",
      { error: expect.objectContaining({ name: "Error", message: "boom" }) },
    ],
    [{ error: "text" }, "Unknown error", { error: "text" }],
    [
      { message: "x", error: 1, data: { a: 1, error: 0 } },
      "x",
      { a: 1, error: 1 },
    ],
    [{ message: "x", error: 1, data: [5] }, "x", { data: [5], error: 1 }],
  ])("logError %j", async (options, message, data) => {
    const host = installHost();
    await logError({ projectPath: "", category: "project", ...options });
    const [entry] = stored(host);
    expect(entry).toMatchObject({ level: "error", message, data });
  });
});

describe("queryLogs outside the program", () => {
  function seed(count: number, extra: string[] = []) {
    const host = installHost();
    const lines = Array.from({ length: count }, (_, i) =>
      JSON.stringify({
        ts: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
        traceId: `t${i}`,
        level: "info",
        category: "acquisition",
        message: `entry ${i} Peak`,
      }),
    );
    host.storage.setItem("kestrune_logs", JSON.stringify([...lines, ...extra]));
    return host;
  }

  it("pages newest first", async () => {
    seed(45);
    const page = await queryLogs({ projectPath: "", limit: 50, offset: 40 });
    expect(page.map((e) => e.traceId)).toEqual(["t4", "t3", "t2", "t1", "t0"]);
  });

  it("drops lines that are not valid entries even when they match", async () => {
    seed(1, [
      JSON.stringify({
        ts: "x",
        traceId: "u",
        level: "ERROR",
        category: "acquisition",
        message: "m",
      }),
      "not json peak",
    ]);
    const page = await queryLogs({
      projectPath: "",
      limit: 10,
      offset: 0,
      keyword: "PEAK",
    });
    expect(page.map((e) => e.traceId)).toEqual(["t0"]);
    const errors = await queryLogs({
      projectPath: "",
      limit: 10,
      offset: 0,
      level: " Error ",
    });
    expect(errors).toEqual([]);
  });

  it("passes only the filters that are set to the program", async () => {
    const host = installHost({ read_logs: () => ok(["junk"]) });
    expect(
      await queryLogs({
        projectPath: "p",
        limit: 50,
        offset: 0,
        level: " ",
        category: "UI",
      }),
    ).toEqual([]);
    expect(host.callsOf("read_logs")[0]).toEqual({
      projectPath: "p",
      limit: 50,
      offset: 0,
      category: "ui",
    });
  });
});
