import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  callDesktopCommand,
  DESKTOP_UNAVAILABLE_MESSAGE,
  invokeAndUnpack,
  listFilesByExtension,
  openDirectory,
  pathExists,
  pickDirectory,
  pickSavePath,
  readJsonFile,
  readTextFile,
  writeDataFile,
} from "./deviceBridge";
import { failed, type Handler, MemoryStorage, ok } from "../test/fakeHost";


/** A stand-in host: each command answers from its handler, unknown ones reject with a text. */
function desktop(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const handler = handlers[cmd];
    if (!handler) throw `unknown command ${cmd}`;
    return handler(args);
  });
  return { bridge: { invoke }, calls };
}


let storage: MemoryStorage;
let alerts: string[];

function stubWindow(extra: Record<string, unknown> = {}) {
  vi.stubGlobal("window", {
    localStorage: storage,
    alert: (text: string) => alerts.push(text),
    ...extra,
  });
}

beforeEach(() => {
  storage = new MemoryStorage();
  alerts = [];
  stubWindow();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("inside the desktop program", () => {
  it("tags a failed command with its name", async () => {
    const host = desktop({
      read_settings_file: () => failed("SdkInternalError"),
    });
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });
    await expect(callDesktopCommand("read_settings_file")).rejects.toThrow(
      /^\[read_settings_file\] SdkInternalError$/,
    );
  });

  it("lets a rejected call through unchanged instead of unpacking it", async () => {
    const host = desktop({});
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });
    await expect(invokeAndUnpack("no_such_command")).rejects.toThrow(
      /^unknown command no_such_command$/,
    );
    await expect(callDesktopCommand("no_such_command")).rejects.toThrow(
      /^unknown command no_such_command$/,
    );
  });

  it("reads JSON only after the file is known to exist, and reports failures as absence", async () => {
    const files: Record<string, string> = {
      "C:\\k\\a.json": '{"x":1}',
      "C:\\k\\broken.json": "{",
    };
    const host = desktop({
      file_exists: ({ path }) => ok(String(path) in files),
      read_calibration_file: ({ path }) =>
        String(path) in files
          ? ok(files[String(path)])
          : failed("DeviceNotFound"),
    });
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });

    expect(await readJsonFile("C:\\k\\a.json")).toEqual({ x: 1 });
    expect(await readJsonFile("C:\\k\\broken.json")).toBeNull();
    expect(await readJsonFile("C:\\k\\missing.json")).toBeNull();
    expect(await readTextFile("C:\\k\\missing.json")).toBeNull();
    expect(host.calls.map(([cmd, args]) => `${cmd} ${args.path}`)).toEqual([
      "file_exists C:\\k\\a.json",
      "read_calibration_file C:\\k\\a.json",
      "file_exists C:\\k\\broken.json",
      "read_calibration_file C:\\k\\broken.json",
      "file_exists C:\\k\\missing.json",
      "read_calibration_file C:\\k\\missing.json",
    ]);
  });

  it("writes non-text content as indented JSON and propagates a failed write", async () => {
    const host = desktop({
      write_calibration_file: ({ path }) =>
        String(path).startsWith("Z:") ? failed("TransportError") : ok(true),
    });
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });

    await writeDataFile("C:\\k\\a.json", { a: [1] });
    expect(host.calls[0][1]).toEqual({
      path: "C:\\k\\a.json",
      content: '{\n  "a": [\n    1\n  ]\n}',
    });
    await expect(writeDataFile("Z:\\a.txt", "x")).rejects.toThrow(
      "[write_calibration_file] TransportError",
    );
  });

  it("opens a folder by its trimmed path and never asks for a blank one", async () => {
    const host = desktop({ open_directory: () => ok(true) });
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });

    expect(await openDirectory("   ")).toBe(false);
    expect(host.calls).toEqual([]);
    expect(await openDirectory("  C:\\k\\proj ")).toBe(true);
    expect(host.calls).toEqual([["open_directory", { path: "C:\\k\\proj" }]]);
  });

  it("answers no path when the save dialog fails", async () => {
    const host = desktop({});
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await pickSavePath("s.csv")).toBeNull();
    expect(quiet).toHaveBeenCalledOnce();
    quiet.mockRestore();
  });

  it("asks the folder dialog for one directory and alerts when it fails", async () => {
    const host = desktop({ "plugin:dialog|open": () => "C:\\data" });
    stubWindow({ __HALVORA_BRIDGE__: host.bridge });
    expect(await pickDirectory()).toBe("C:\\data");
    expect(host.calls[0][1]).toMatchObject({
      directory: true,
      multiple: false,
      title: "选择目录",
    });

    const refusing = desktop({});
    stubWindow({ __HALVORA_BRIDGE__: refusing.bridge });
    expect(await pickDirectory()).toBeNull();
    expect(alerts).toEqual([
      "打开目录对话框失败: Error - unknown command plugin:dialog|open",
    ]);
  });
});

describe("in a plain browser", () => {
  it("fails a checked command before calling anything", async () => {
    await expect(callDesktopCommand("get_executable_dir")).rejects.toThrow(
      DESKTOP_UNAVAILABLE_MESSAGE,
    );
  });

  it("keeps data files in local storage", async () => {
    await writeDataFile("D:\\p\\data\\a.json", { v: 1 });
    await writeDataFile("D:\\p\\data\\b.csv", "1,2");
    await writeDataFile("D:\\pq\\c.csv", "3,4");

    expect(storage.getItem("spectrum_data_D:\\p\\data\\a.json")).toBe(
      '{\n  "v": 1\n}',
    );
    expect(await readJsonFile("D:\\p\\data\\a.json")).toEqual({ v: 1 });
    expect(await readJsonFile("D:\\p\\data\\none.json")).toBeNull();
    expect(await readTextFile("D:\\p\\data\\b.csv")).toBeNull();
    expect(await listFilesByExtension("D:\\p\\", ".csv")).toEqual([
      "data\\b.csv",
    ]);
  });

  it.each([
    ["D:\\p\\data\\a.json", true],
    ["D:\\p\\", true],
    ["D:\\p\\data", true],
    ["D:\\q", false],
  ])("pathExists(%s) is %s", async (path, expected) => {
    storage.setItem("spectrum_data_D:\\p\\data\\a.json", "{}");
    expect(await pathExists(path)).toBe(expected);
  });

  it("propagates a full local storage", async () => {
    storage.quotaLeft = 4;
    await expect(writeDataFile("D:\\p\\big.txt", "0123456789")).rejects.toThrow(
      "quota",
    );
  });

  it("offers a documents path for saving", async () => {
    expect(await pickSavePath("s.csv")).toBe(
      "C:\\Users\\User\\Documents\\s.csv",
    );
  });

  it.each([
    [
      "picked",
      async () => ({ name: "run1" }),
      "C:\\Users\\User\\Documents\\run1",
      [],
    ],
    [
      "cancelled",
      async () => {
        throw new DOMException("user cancelled", "AbortError");
      },
      null,
      [],
    ],
    [
      "refused",
      async () => {
        throw new DOMException("denied", "SecurityError");
      },
      null,
      ["showDirectoryPicker failed: SecurityError - denied"],
    ],
  ])("directory picker %s", async (_name, showDirectoryPicker, path, shown) => {
    stubWindow({ showDirectoryPicker });
    expect(await pickDirectory()).toBe(path);
    expect(alerts).toEqual(shown);
  });
});
