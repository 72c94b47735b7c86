// Finding and creating further windows of the program. Only the source-meter
// workbench opens one, so the page loads this module when it first does.

import { FRAMEWORK_COMMANDS, invoke } from "./desktopBridge";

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
