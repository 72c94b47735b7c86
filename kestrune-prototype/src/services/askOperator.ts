// One confirm box for the whole page: the program's own where the page runs
// inside it, the browser's where it does not or the program's box fails.

import { isDesktopHost } from "./deviceBridge";

export async function askOperator(
  text: string,
  title: string,
): Promise<boolean> {
  if (isDesktopHost()) {
    try {
      const { confirm } = await import("./frameworkDialogs");
      return await confirm(text, { title });
    } catch (error) {
      console.warn("[askOperator] confirm dialog failed:", error);
    }
  }
  return typeof window.confirm === "function" ? window.confirm(text) : false;
}
