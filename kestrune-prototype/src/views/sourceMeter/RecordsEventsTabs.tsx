import type { Workbench } from "./useWorkbench";
import { SOURCE_METER_RECORD_LIMIT } from "./workbenchFunctions";
import { withEvent } from "./workbenchState";
import { PanelButton, ValueDisplay } from "./workbenchWidgets";

export function RecordsTab({ s, set, actions }: Workbench) {
  return (
    <div className="flex flex-col gap-2">
      <div className="grid grid-cols-3 gap-2">
        <ValueDisplay title="容量" value={`${SOURCE_METER_RECORD_LIMIT} 点`} />
        <ValueDisplay title="时间戳" value="相对时间" />
        <ValueDisplay title="保存字段" value="时间、电压、电流、源值、状态" />
      </div>
      <div className="flex gap-2">
        <PanelButton
          text="读取记录"
          onClick={() =>
            set((st) =>
              withEvent(st, `当前软件侧已有 ${st.records.length} 条数据记录`),
            )
          }
        />
        <PanelButton
          text="清空记录"
          onClick={() =>
            set((st) => ({ records: [], ...withEvent(st, "数据记录已清空") }))
          }
        />
        <PanelButton
          text="导出"
          onClick={() => void actions.saveRecords("数据记录")}
        />
      </div>
      <p className="text-xs text-slate-500">
        扫描和波形运行结束后，软件一次性读取源表 buffer 中的数据并写入记录表。
      </p>
      {s.records.length === 0 && (
        <span className="text-xs text-slate-400">暂无数据记录</span>
      )}
    </div>
  );
}

export function EventsTab({ s, set }: Workbench) {
  return (
    <div className="flex flex-col gap-2">
      <ul className="max-h-48 overflow-auto text-xs" aria-label="事件记录">
        {s.events.length === 0 ? (
          <li className="text-slate-400">暂无事件</li>
        ) : (
          s.events.map((e, i) => (
            <li key={i} className="flex gap-2">
              <span className="font-mono text-slate-400">{e.time}</span>
              <span>{e.message}</span>
            </li>
          ))
        )}
      </ul>
      <div>
        <PanelButton text="清空记录" onClick={() => set({ events: [] })} />
      </div>
    </div>
  );
}
