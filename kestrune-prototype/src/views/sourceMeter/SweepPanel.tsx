import type { Workbench } from "./useWorkbench";
import { isBusy } from "./workbenchState";
import { sweepPlan } from "./workbenchSettings";
import {
  FieldRow,
  NumberField,
  PanelButton,
  SelectField,
} from "./workbenchWidgets";

export default function SweepPanel({ s, set, actions }: Workbench) {
  const plan = sweepPlan(s);
  const points = plan.values.length;
  return (
    <div className="grid grid-cols-2 gap-2">
      <FieldRow label="扫描类型">
        <SelectField
          label="扫描类型"
          value={s.sweepType}
          onChange={(sweepType) => set({ sweepType })}
          options={[
            { value: "linear", label: "线性 Sweep" },
            { value: "list", label: "列表 Sweep" },
          ]}
        />
      </FieldRow>
      <FieldRow label="稳定延时" unit="ms">
        <NumberField
          label="稳定延时"
          step={1}
          value={s.sweepDelay}
          onChange={(sweepDelay) => set({ sweepDelay })}
        />
      </FieldRow>
      <FieldRow label="起点">
        <NumberField
          label="起点"
          value={s.sweepStart}
          onChange={(sweepStart) => set({ sweepStart })}
        />
      </FieldRow>
      <FieldRow label="终点">
        <NumberField
          label="终点"
          value={s.sweepStop}
          onChange={(sweepStop) => set({ sweepStop })}
        />
      </FieldRow>
      <FieldRow label="步长">
        <NumberField
          label="步长"
          value={s.sweepStep}
          onChange={(sweepStep) => set({ sweepStep })}
        />
      </FieldRow>
      <FieldRow label="点数">
        <input
          aria-label="点数"
          readOnly
          className="w-full rounded border border-slate-200 bg-slate-50 px-2 py-1 text-sm"
          value={points}
        />
      </FieldRow>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={s.sweepLoop}
          onChange={(e) => set({ sweepLoop: e.target.checked })}
        />
        循环
      </label>
      <span className="text-xs text-slate-500">
        {s.mode === "voltage"
          ? "电压源扫描，测量电流 (A)"
          : "电流源扫描，测量电压 (V)"}
      </span>
      {plan.refusal !== null && (
        <p
          className="col-span-2 text-xs text-rose-600"
          role="alert"
          aria-label="扫描计划"
        >
          {plan.refusal}
        </p>
      )}
      <textarea
        aria-label="列表值"
        className="col-span-2 h-14 rounded border border-slate-300 px-2 py-1 font-mono text-xs disabled:bg-slate-100"
        disabled={s.sweepType !== "list"}
        value={s.listValues}
        onChange={(e) => set({ listValues: e.target.value })}
      />
      <div className="col-span-2 flex gap-2">
        <PanelButton
          text="开始 Sweep"
          tone="primary"
          onClick={() => void actions.startSweep()}
          disabled={isBusy(s) || s.sweeping || !s.connected}
        />
        <PanelButton
          text="停止 Sweep"
          tone="danger"
          onClick={actions.stopSweep}
          disabled={!s.sweeping}
        />
      </div>
    </div>
  );
}
