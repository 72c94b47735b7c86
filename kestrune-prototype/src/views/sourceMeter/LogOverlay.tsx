import LogTextPane from "./LogTextPane";
// The in-page communication log, used when the separate window cannot open.

import { useRef } from "react";
import type { Workbench } from "./useWorkbench";
import { debugLogText } from "./debugLogText";
import { PanelButton } from "./workbenchWidgets";

const EMPTY = "暂无通信日志。点击搜索、连接、读一次或输出控制后会显示。";

const HINTS = [
  "1. viFindRsrc 返回的资源就是搜索到的源表。",
  "2. viOpen 的状态码说明会话是否打开成功。",
  "3. *IDN? 和 *LANG? 的应答确认型号与命令集。",
  "4. ERROR 行的状态码指出驱动、占用、超时或协议问题。",
  "5. 文本框内 Ctrl+A、Ctrl+C 可复制全部日志。",
  "6. 优先使用独立窗口，此浮层只是它的后备。",
];

export default function LogOverlay({ s, set, actions }: Workbench) {
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const frame = useRef<HTMLDivElement>(null);
  const text = debugLogText([...s.localLog, ...s.backendLog], EMPTY);
  const style = s.overlayPosition
    ? { left: s.overlayPosition.x, top: s.overlayPosition.y }
    : { left: "50%", top: "50%", transform: "translate(-50%, -50%)" };
  return (
    <div
      ref={frame}
      role="dialog"
      aria-label="源表通信调试"
      className="fixed z-50 flex h-[520px] w-[900px] resize flex-col overflow-hidden rounded-lg border border-slate-300 bg-white shadow-2xl"
      style={style}
    >
      <div
        className="flex cursor-move items-center gap-3 border-b border-slate-200 px-3 py-2"
        onPointerDown={(e) => {
          const box = frame.current?.getBoundingClientRect();
          if (!box) return;
          drag.current = { dx: e.clientX - box.left, dy: e.clientY - box.top };
          (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          set({
            overlayPosition: {
              x: e.clientX - drag.current.dx,
              y: e.clientY - drag.current.dy,
            },
          });
        }}
        onPointerUp={() => {
          drag.current = null;
        }}
      >
        <span className="font-semibold">源表通信调试</span>
        <span className="text-xs text-slate-500">
          VISA 指令 / 响应 / 状态码 / 时间正序
        </span>
        <div
          className="ml-auto flex gap-2"
          onPointerDown={(e) => e.stopPropagation()}
        >
          <PanelButton
            text="刷新"
            onClick={() => void actions.refreshLog(true)}
            disabled={s.logBusy}
          />
          <PanelButton
            text="清空"
            onClick={() => void actions.clearLog()}
            disabled={s.logBusy}
          />
          <PanelButton text="关闭" onClick={actions.closeOverlay} />
        </div>
      </div>
      <LogTextPane text={text} hints={HINTS} />
    </div>
  );
}
