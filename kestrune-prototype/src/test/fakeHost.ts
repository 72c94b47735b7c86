// Stand-ins for the web view in tests: local storage in memory and a desktop
// host whose commands answer from handlers.

import { vi } from "vitest";

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  /** Lower it to make writes fail the way a full web-view storage does. */
  quotaLeft = Infinity;
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (String(value).length > this.quotaLeft) {
      throw new DOMException("quota", "QuotaExceededError");
    }
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
  keys() {
    return [...this.items.keys()];
  }
}

export type Handler = (args: Record<string, unknown>) => unknown;

export const ok = (data: unknown) => ({
  vendor: "Tolvex",
  supported: true,
  success: true,
  data,
  error: null,
  meta: null,
});

export const failed = (error: string) => ({
  ...ok(null),
  success: false,
  error,
});

export interface FakeHost {
  storage: MemoryStorage;
  calls: [string, Record<string, unknown>][];
  handlers: Record<string, Handler>;
  callsOf(cmd: string): Record<string, unknown>[];
}

/**
 * Installs a window with memory storage; with `handlers` it is also the
 * desktop program, answering each command from its handler (unknown commands
 * reject with a text, as the host does).
 */
export function installHost(handlers?: Record<string, Handler>): FakeHost {
  const storage = new MemoryStorage();
  const calls: [string, Record<string, unknown>][] = [];
  const host: FakeHost = {
    storage,
    calls,
    handlers: handlers ?? {},
    callsOf: (cmd) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
  const win: Record<string, unknown> = {
    localStorage: storage,
    alert: vi.fn(),
    open: vi.fn(),
  };
  if (handlers) {
    win.__HALVORA_BRIDGE__ = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const handler = host.handlers[cmd];
        if (!handler) throw `unknown command ${cmd}`;
        return handler(args);
      },
    };
  }
  vi.stubGlobal("window", win);
  return host;
}

/** A file system behind the program's file commands, paths as given. */
export function fileCommands(
  files: Map<string, string>,
  exeDir = "/opt/halvora",
) {
  return {
    get_executable_dir: () => ok(exeDir),
    file_exists: ({ path }: Record<string, unknown>) =>
      ok(files.has(String(path))),
    read_calibration_file: ({ path }: Record<string, unknown>) =>
      files.has(String(path))
        ? ok(files.get(String(path)))
        : failed("InvalidParameter"),
    write_calibration_file: ({ path, content }: Record<string, unknown>) => {
      files.set(String(path), String(content));
      return ok(true);
    },
    rename_calibration_file: ({
      path,
      targetPath,
    }: Record<string, unknown>) => {
      const content = files.get(String(path));
      if (content === undefined) return failed("InvalidParameter");
      files.delete(String(path));
      files.set(String(targetPath), content);
      return ok(true);
    },
    create_project_scaffold: ({ rootPath }: Record<string, unknown>) => {
      for (const sub of ["data", "calibration", "logs"]) {
        files.set(`${rootPath}/${sub}/`, "");
      }
      return ok(true);
    },
  } satisfies Record<string, Handler>;
}
