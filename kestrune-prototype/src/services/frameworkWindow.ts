// Client for the program's window operations. The main window has no system
// title bar, so the page draws its own and drives the window through these.

import { FRAMEWORK_COMMANDS, hasDesktopBackend, invoke } from "./desktopBridge";

export interface AppWindow {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

/** The window this page runs in, or null outside the desktop program. */
export function getCurrentWindow(): AppWindow | null {
  if (!hasDesktopBackend()) return null;
  const run = async (cmd: string) => {
    await invoke(cmd, {});
  };
  return {
    minimize: () => run(FRAMEWORK_COMMANDS.windowMinimize),
    toggleMaximize: () => run(FRAMEWORK_COMMANDS.windowToggleMaximize),
    isMaximized: async () =>
      (await invoke(FRAMEWORK_COMMANDS.windowIsMaximized, {})) === true,
    close: () => run(FRAMEWORK_COMMANDS.windowClose),
    startDragging: () => run(FRAMEWORK_COMMANDS.windowStartDragging),
  };
}

export interface NewWindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  center: boolean;
  resizable: boolean;
  decorations: boolean;
  focus: boolean;
}

export async function windowExists(label: string): Promise<boolean> {
  return (await invoke(FRAMEWORK_COMMANDS.windowExists, { label })) === true;
}

/** Brings an open window to the front; each step is tried on its own. */
export async function bringWindowForward(label: string): Promise<void> {
  for (const cmd of [
    FRAMEWORK_COMMANDS.windowUnminimize,
    FRAMEWORK_COMMANDS.windowShow,
    FRAMEWORK_COMMANDS.windowSetFocus,
  ]) {
    await invoke(cmd, { label }).catch(() => undefined);
  }
}

/** Rejects with the program's text when the window cannot be created. */
export async function createWindow(options: NewWindowOptions): Promise<void> {
  await invoke(FRAMEWORK_COMMANDS.webviewCreateWindow, { ...options });
}
