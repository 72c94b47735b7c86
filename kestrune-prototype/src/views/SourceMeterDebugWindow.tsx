import LogTextPane from "./sourceMeter/LogTextPane";
import { useEffect, useMemo, useState } from "react";
import { RefreshCw, Terminal } from "lucide-react";
import { getCurrentWindow } from "../services/frameworkWindow";
import { sourceMeterServices } from "../services/sourceMeter/sourceMeterService";
import { debugLogText } from "./sourceMeter/debugLogText";
import {
  createDebugWindowModel,
  DEBUG_REFRESH_MS,
  DEBUG_WINDOW_EMPTY,
  type DebugWindowState,
} from "./sourceMeter/debugWindowModel";
import { PanelButton } from "./sourceMeter/workbenchWidgets";

const HINTS = [
  "1. 日志按时间正序排列，最新内容在底部。",
  "2. `viOpen`/`viWrite`/`viRead` 可以判断通信耗时和失败位置。",
  "3. 红色 `ERROR` 行里的状态码，是判断驱动、占用、超时或协议不匹配的关键。",
  "4. 左侧文本框可直接 `Ctrl+A`、`Ctrl+C` 发给我。",
];

export default function SourceMeterDebugWindow() {
  const [state, setState] = useState<DebugWindowState>({
    busy: false,
    programEntries: [],
    localEntries: [],
  });
  const model = useMemo(
    () =>
      createDebugWindowModel(sourceMeterServices, (patch) =>
        setState((s) => ({ ...s, ...patch(s) })),
      ),
    [],
  );
  useEffect(() => {
    void model.refresh(true);
    const timer = setInterval(
      () => void model.refresh(false),
      DEBUG_REFRESH_MS,
    );
    return () => clearInterval(timer);
  }, [model]);
  const text = debugLogText(
    [...state.localEntries, ...state.programEntries],
    DEBUG_WINDOW_EMPTY,
  );
  return (
    <main className="flex h-full flex-col bg-slate-100 text-slate-800">
      <header
        onPointerDown={(e) => {
          // The header moves the window, as a title bar would.
          if (e.button !== 0 || (e.target as HTMLElement).closest("button"))
            return;
          void getCurrentWindow()
            ?.startDragging()
            .catch(() => undefined);
        }}
        className="flex h-10 shrink-0 items-center gap-2 border-b border-slate-200 bg-white px-3"
      >
        <Terminal size={16} />
        <h1 className="text-sm font-semibold">源表通信调试</h1>
        <span className="text-xs text-slate-500">
          VISA 指令 / 响应 / 状态码 / 时间正序
        </span>
        <div className="ml-auto flex gap-2">
          <PanelButton
            text="刷新"
            icon={<RefreshCw size={14} />}
            onClick={() => void model.refresh(true)}
            disabled={state.busy}
          />
          <PanelButton
            text="清空"
            onClick={() => void model.clear()}
            disabled={state.busy}
          />
        </div>
      </header>
      <LogTextPane
        text={text}
        hints={HINTS}
        footer={
          <>
            <hr />
            <p>这是独立窗口，可以拖到主窗体外观察。</p>
          </>
        }
      />
    </main>
  );
}
