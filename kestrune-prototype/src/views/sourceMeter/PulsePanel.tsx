import { pulsePreview } from "./chartConfig";
import { pulseTimingNotices } from "./pulseTiming";
import type { Workbench } from "./useWorkbench";
import { isBusy, type PulseListRow } from "./workbenchState";
import {
  FieldRow,
  NumberField,
  PanelButton,
  SelectField,
  ToolButton,
} from "./workbenchWidgets";

const opts = (pairs: [string, string][]) =>
  pairs.map(([value, label]) => ({ value, label }));
const period = (on: number, off: number) =>
  Math.max(0.001, on) + Math.max(0, off);
const whole = (n: number) => Math.max(1, Math.round(n));

export function pulseTotals(s: Workbench["s"]) {
  const single = period(s.pulseOnMs, s.pulseOffMs);
  const pre = Math.max(0, s.pulsePreDelayMs) / 1000;
  const listPulses = s.pulseListRows.reduce((n, r) => n + whole(r.count), 0);
  const listSeconds =
    pre +
    s.pulseListRows.reduce(
      (t, r) => t + (whole(r.count) * period(r.onMs, r.offMs)) / 1000,
      0,
    );
  return {
    periodMs: single,
    duty: (Math.max(0.001, s.pulseOnMs) / single) * 100,
    seconds:
      s.pulseInputMode === "list"
        ? listSeconds
        : (whole(s.pulseCount) * single) / 1000 + pre,
    samples: s.pulseInputMode === "list" ? listPulses : whole(s.pulseCount),
  };
}

function RowEditor({ wb, row }: { wb: Workbench; row: PulseListRow }) {
  const { s, set } = wb;
  const update = (patch: Partial<PulseListRow>) =>
    set({
      pulseListRows: s.pulseListRows.map((r) =>
        r.id === row.id ? { ...r, ...patch } : r,
      ),
    });
  return (
    <tr>
      <td className="px-1">{row.id}</td>
      <td className="px-1">
        <NumberField
          label="电平"
          value={row.level}
          onChange={(level) => update({ level })}
        />
      </td>
      <td className="px-1">
        <NumberField
          label="脉宽"
          value={row.onMs}
          onChange={(onMs) => update({ onMs })}
        />
      </td>
      <td className="px-1">
        <NumberField
          label="间隔"
          value={row.offMs}
          onChange={(offMs) => update({ offMs })}
        />
      </td>
      <td className="px-1">
        <NumberField
          label="次数"
          step={1}
          value={row.count}
          onChange={(count) => update({ count })}
        />
      </td>
      <td className="px-1 font-mono">
        {period(row.onMs, row.offMs).toFixed(3)}
      </td>
      <td className="px-1">
        <ToolButton
          text="删"
          disabled={s.pulseListRows.length <= 1}
          onClick={() =>
            set({
              pulseListRows: s.pulseListRows.filter((r) => r.id !== row.id),
            })
          }
        />
      </td>
    </tr>
  );
}

export default function PulsePanel(wb: Workbench) {
  const { s, set, actions, pulse } = wb;
  const listAllowed = pulse.listPulseAllowed();
  const totals = pulseTotals(s);
  const addRow = () => {
    const last = s.pulseListRows[s.pulseListRows.length - 1];
    const id = Math.max(0, ...s.pulseListRows.map((r) => r.id)) + 1;
    const row = last
      ? { ...last, id }
      : {
          id,
          level: s.pulseLevel,
          onMs: s.pulseOnMs,
          offMs: s.pulseOffMs,
          count: 1,
        };
    set({ pulseListRows: [...s.pulseListRows, row] });
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <PanelButton
          text="单组"
          tone={s.pulseInputMode === "single" ? "primary" : "default"}
          onClick={() => set({ pulseInputMode: "single" })}
        />
        <PanelButton
          text="手动列表"
          tone={s.pulseInputMode === "list" ? "primary" : "default"}
          disabled={!listAllowed}
          onClick={() => set({ pulseInputMode: "list" })}
        />
        {!listAllowed && (
          <span className="text-xs text-slate-500">
            手动列表需要 Keithley 2450 TSP 或 2600 系列 TSP 协议。
          </span>
        )}
      </div>
      <div className="grid grid-cols-2 gap-2">
        <FieldRow label="源模式">
          <SelectField
            label="脉冲源模式"
            value={s.pulseSourceMode}
            onChange={(pulseSourceMode) => set({ pulseSourceMode })}
            options={opts([
              ["voltage", "电压源"],
              ["current", "电流源"],
            ])}
          />
        </FieldRow>
        <FieldRow label="测量">
          <SelectField
            label="脉冲测量"
            value={s.pulseMeasureMode}
            onChange={(pulseMeasureMode) => set({ pulseMeasureMode })}
            options={opts([
              ["current", "电流"],
              ["voltage", "电压"],
              ["vi", "电压 + 电流"],
            ])}
          />
        </FieldRow>
        <FieldRow label="基准电平">
          <NumberField
            label="基准电平"
            value={s.pulseBaseLevel}
            onChange={(pulseBaseLevel) => set({ pulseBaseLevel })}
          />
        </FieldRow>
        <FieldRow label="脉冲电平">
          <NumberField
            label="脉冲电平"
            value={s.pulseLevel}
            onChange={(pulseLevel) => set({ pulseLevel })}
          />
        </FieldRow>
        <FieldRow label="Ton" unit="ms">
          <NumberField
            label="Ton"
            value={s.pulseOnMs}
            onChange={(pulseOnMs) => set({ pulseOnMs })}
          />
        </FieldRow>
        <FieldRow label="Toff" unit="ms">
          <NumberField
            label="Toff"
            value={s.pulseOffMs}
            onChange={(pulseOffMs) => set({ pulseOffMs })}
          />
        </FieldRow>
        <FieldRow label="次数">
          <NumberField
            label="脉冲次数"
            step={1}
            value={s.pulseCount}
            onChange={(pulseCount) => set({ pulseCount })}
          />
        </FieldRow>
        <FieldRow label="前置延时" unit="ms">
          <NumberField
            label="前置延时"
            value={s.pulsePreDelayMs}
            onChange={(pulsePreDelayMs) => set({ pulsePreDelayMs })}
          />
        </FieldRow>
        <FieldRow label="采样位置" unit="%">
          <NumberField
            label="采样位置"
            step={1}
            value={s.pulseSamplePosition}
            onChange={(pulseSamplePosition) => set({ pulseSamplePosition })}
          />
        </FieldRow>
        <FieldRow label="结束动作">
          <SelectField
            label="结束动作"
            value={s.pulseEndAction}
            onChange={(pulseEndAction) => set({ pulseEndAction })}
            options={opts([
              ["off", "关闭输出"],
              ["base", "回到基准"],
              ["hold", "保持"],
            ])}
          />
        </FieldRow>
        <FieldRow label="采样模式">
          <SelectField
            label="采样模式"
            value={s.pulseSampleMode}
            onChange={(pulseSampleMode) => set({ pulseSampleMode })}
            options={opts([
              ["single", "单点"],
              ["multi", "多点"],
            ])}
          />
        </FieldRow>
        <span className="text-xs text-slate-500">
          周期 {totals.periodMs.toFixed(3)} ms · 占空比 {totals.duty.toFixed(2)}{" "}
          %
        </span>
      </div>
      {s.pulseInputMode === "list" && (
        <div>
          <table className="w-full text-xs" aria-label="脉冲列表">
            <thead>
              <tr>
                {["#", "电平", "脉宽 ms", "间隔 ms", "次数", "周期 ms", ""].map(
                  (h) => (
                    <th key={h} className="text-left">
                      {h}
                    </th>
                  ),
                )}
              </tr>
            </thead>
            <tbody>
              {s.pulseListRows.map((row) => (
                <RowEditor key={row.id} wb={wb} row={row} />
              ))}
            </tbody>
          </table>
          <ToolButton text="添加行" onClick={addRow} />
        </div>
      )}
      <div className="text-xs text-slate-600" data-testid="smu-pulse-summary">
        预计时长 {totals.seconds.toFixed(3)} s · 采样 {totals.samples} 次 · 预览{" "}
        {pulsePreview(s).length} 点
      </div>
      {pulseTimingNotices(s).map((line) => (
        <div
          key={line}
          className="text-xs text-amber-700"
          data-testid="smu-pulse-made"
        >
          {line}
        </div>
      ))}
      <div className="flex gap-2">
        <PanelButton
          text="开始脉冲"
          tone="primary"
          onClick={() => void pulse.startPulse()}
          disabled={isBusy(s) || s.pulseRunning || !s.connected}
        />
        <PanelButton
          text={s.pulseStopping ? "正在停止" : "停止"}
          tone="danger"
          onClick={() => void pulse.stopPulse()}
          disabled={!s.pulseRunning || s.pulseStopping}
        />
        <PanelButton
          text="生成预览"
          onClick={() => set({ chartMode: "pulse" })}
        />
        <PanelButton
          text="保存 CSV"
          onClick={() => void actions.saveRecords("脉冲数据")}
        />
      </div>
    </div>
  );
}
