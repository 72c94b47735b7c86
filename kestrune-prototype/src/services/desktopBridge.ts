/**
 * The page's only contact with the desktop program.
 *
 * Contract with the host
 * ----------------------
 * The program injects, at document start and into every web view it creates,
 *
 *     window.__HALVORA_BRIDGE__ = { invoke(cmd: string, args: object): Promise<unknown> }
 *
 * - `cmd` is a command name; `args` is one plain object of named arguments
 *   (camelCase keys), sent as JSON. Commands without arguments receive `{}`.
 * - The promise resolves exactly once with the command's answer: the JSON text
 *   the program replied with, already parsed (an envelope for the program's own
 *   commands, a plain JSON value for the framework operations below).
 * - It rejects exactly once with a text when the call itself fails: unknown
 *   command, arguments that cannot be decoded, an answer that cannot be
 *   serialised, or a framework operation that the calling window may not use.
 *
 * The presence of that object is how the page knows it runs inside the desktop
 * program. Without it `invoke` here rejects with "not in the desktop program"
 * and the services take their browser fallbacks.
 *
 * Framework operations travel through the same `invoke` under the reserved
 * names in `FRAMEWORK_COMMANDS`. Window operations act on the calling window
 * unless `label` names another one.
 */

export const NOT_IN_DESKTOP = "not in the desktop program";

export const FRAMEWORK_COMMANDS = {
  /** {} -> null */
  windowMinimize: "plugin:window|minimize",
  /** {} -> null */
  windowToggleMaximize: "plugin:window|toggle_maximize",
  /** {} -> boolean */
  windowIsMaximized: "plugin:window|is_maximized",
  /** {} -> null */
  windowClose: "plugin:window|close",
  /** {} -> null; hands the pointer drag in progress to the window system */
  windowStartDragging: "plugin:window|start_dragging",
  /** { label } -> boolean: whether a window with that label is open */
  windowExists: "plugin:window|exists",
  /** { label } -> null */
  windowUnminimize: "plugin:window|unminimize",
  /** { label } -> null */
  windowShow: "plugin:window|show",
  /** { label } -> null */
  windowSetFocus: "plugin:window|set_focus",
  /**
   * { label, url, title, width, height, minWidth, minHeight, center,
   *   resizable, decorations, focus } -> null
   * `url` is relative to the page's own origin ("/index.html?window=...").
   * Rejects when the window cannot be created.
   */
  webviewCreateWindow: "plugin:webview|create_window",
  /**
   * { title?, directory, multiple, defaultPath?, filters? } -> string | string[] | null
   * null when cancelled; `filters` is [{ name, extensions: ["csv", ...] }].
   */
  dialogOpen: "plugin:dialog|open",
  /** { title?, defaultPath?, filters? } -> string | null (null when cancelled) */
  dialogSave: "plugin:dialog|save",
  /** { title?, message, kind?: "info" | "warning" | "error" } -> null */
  dialogMessage: "plugin:dialog|message",
  /** { title?, message } -> boolean */
  dialogConfirm: "plugin:dialog|confirm",
} as const;

export type FrameworkCommand =
  (typeof FRAMEWORK_COMMANDS)[keyof typeof FRAMEWORK_COMMANDS];

interface HostBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
}

declare global {
  interface Window {
    __HALVORA_BRIDGE__?: HostBridge;
  }
}

function hostBridge(): HostBridge | null {
  try {
    if (typeof window === "undefined") return null;
    const bridge = window.__HALVORA_BRIDGE__;
    return bridge && typeof bridge.invoke === "function" ? bridge : null;
  } catch {
    return null;
  }
}

/**
 * True inside the desktop program. The host injects one object that is both
 * its presence flag and its command channel, so the narrow test (does the
 * framework say we are hosted?) and the wide one (is the command bridge there?)
 * ask the same question here.
 */
export function hasDesktopBackend(): boolean {
  return hostBridge() !== null;
}

export function isDesktopHost(): boolean {
  return hasDesktopBackend();
}

export function hasCommandBridge(): boolean {
  return hasDesktopBackend();
}

/**
 * Sends one command. Host rejections arrive as bare texts; they are wrapped in
 * an Error carrying that text so that callers can read `.name` and `.message`
 * like any other failure.
 */
export async function invoke(cmd: string, args: object = {}): Promise<unknown> {
  const bridge = hostBridge();
  if (!bridge) throw new Error(NOT_IN_DESKTOP);
  try {
    return await bridge.invoke(cmd, args);
  } catch (reason) {
    if (reason instanceof Error) throw reason;
    throw new Error(typeof reason === "string" ? reason : String(reason));
  }
}
