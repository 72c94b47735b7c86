import type { Workbench } from "./useWorkbench";
import { sourceUnit } from "./workbenchFunctions";
import { PanelButton } from "./workbenchWidgets";

const HEADERS = [
  "序号",
  "时间",
  "型号",
  "通道",
  "源模式",
  "设定值",
  "读取电压(V)",
  "读取电流(mA)",
  "状态",
];
const fixed5 = (v: number) => (Number.isFinite(v) ? v.toFixed(5) : "--");

export default function RecordsTable({ s, actions }: Workbench) {
  return (
    <div className="rounded-md border border-slate-200 bg-white">
      <div className="max-h-80 overflow-auto">
        <table className="w-full text-xs" aria-label="源表数据记录">
          <thead className="sticky top-0 bg-slate-50">
            <tr>
              {HEADERS.map((h) => (
                <th
                  key={h}
                  className="px-2 py-1 text-left font-medium text-slate-600"
                >
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {s.records.length === 0 ? (
              <tr>
                <td
                  colSpan={HEADERS.length}
                  className="px-2 py-4 text-center text-slate-400"
                >
                  暂无数据记录
                </td>
              </tr>
            ) : (
              s.records.slice(0, 500).map((r, i) => (
                <tr
                  key={`${r.index}-${i}`}
                  className="border-t border-slate-100 font-mono"
                >
                  <td className="px-2">{r.index}</td>
                  <td className="px-2">{r.time}</td>
                  <td className="px-2 font-sans">{r.model}</td>
                  <td className="px-2">{r.channel}</td>
                  <td className="px-2 font-sans">
                    {r.sourceMode === "voltage" ? "电压源" : "电流源"}
                  </td>
                  <td className="px-2">
                    {r.sourceLevel.toFixed(4)} {sourceUnit(r.sourceMode)}
                  </td>
                  <td className="px-2">{fixed5(r.voltage)}</td>
                  <td className="px-2">{fixed5(r.currentMa)}</td>
                  <td className="px-2 font-sans">{r.status}</td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
      <div className="flex items-center justify-between border-t border-slate-100 px-2 py-1 text-xs text-slate-500">
        <span data-testid="smu-record-count">{s.records.length} 行</span>
        <PanelButton
          text="导出数据"
          onClick={() => void actions.saveRecords("Sweep 数据")}
        />
      </div>
    </div>
  );
}
