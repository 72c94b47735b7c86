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
