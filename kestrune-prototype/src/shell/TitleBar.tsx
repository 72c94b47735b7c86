import { Copy, Minus, Square, X } from "lucide-react";
import { useMemo, useRef, type PointerEvent as ReactPointerEvent } from "react";
import type { AppWindow } from "../services/frameworkWindow";

export const PRODUCT_TITLE = "Kestrune 3.2.3";
const DRAG_THRESHOLD_PX = 4;

/**
 * The window has no system title bar. A press arms a drag that only starts
 * once the pointer has moved a few pixels, so a click or a double-click on the
 * bar never turns into a drag.
 */
export function TitleBar({
  appWindow,
  maximized,
}: {
  appWindow: AppWindow | null;
  maximized: boolean;
}) {
  const disarm = useRef<(() => void) | null>(null);
  const logo = useMemo(() => `/logo.ico?t=${Date.now()}`, []);

  function onPointerDown(event: ReactPointerEvent<HTMLElement>) {
    if (!appWindow || event.button !== 0 || event.detail >= 2) return;
    if ((event.target as HTMLElement).closest("button")) return;
    disarm.current?.();
    const startX = event.clientX;
    const startY = event.clientY;
    const move = (e: PointerEvent) => {
      if (
        Math.hypot(e.clientX - startX, e.clientY - startY) >= DRAG_THRESHOLD_PX
      ) {
        stop();
        void appWindow.startDragging().catch(() => undefined);
      }
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      disarm.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    disarm.current = stop;
  }

  function onDoubleClick(event: React.MouseEvent<HTMLElement>) {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button"))
      return;
    void appWindow?.toggleMaximize().catch(() => undefined);
  }

  const control = "flex h-full w-11 items-center justify-center text-slate-600";
  return (
    <header
      className="flex h-10 shrink-0 select-none items-center border-b border-slate-200 bg-white"
      onPointerDown={onPointerDown}
      onDoubleClick={onDoubleClick}
    >
      <img src={logo} alt="" className="ml-3 h-5 w-5" draggable={false} />
      <span className="ml-2 text-sm font-semibold text-slate-800">
        {PRODUCT_TITLE}
      </span>
      <div className="flex-1" />
      <button
        type="button"
        aria-label="最小化"
        className={`${control} hover:bg-slate-100`}
        onClick={() => void appWindow?.minimize()}
      >
        <Minus className="h-4 w-4" />
      </button>
      <button
        type="button"
        aria-label={maximized ? "还原" : "最大化"}
        className={`${control} hover:bg-slate-100`}
        onClick={() => void appWindow?.toggleMaximize()}
      >
        {maximized ? (
          <Copy className="h-3.5 w-3.5" />
        ) : (
          <Square className="h-3.5 w-3.5" />
        )}
      </button>
      <button
        type="button"
        aria-label="关闭"
        className={`${control} hover:bg-red-600 hover:text-white`}
        onClick={() => void appWindow?.close()}
      >
        <X className="h-4 w-4" />
      </button>
    </header>
  );
}
