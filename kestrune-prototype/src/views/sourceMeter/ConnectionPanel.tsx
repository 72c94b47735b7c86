import {
  SOURCE_METER_COMM_TYPES,
  SOURCE_METER_MODELS,
} from "../../services/sourceMeter/sourceMeterService";
import type { Workbench } from "./useWorkbench";
import { currentModel } from "./workbenchState";
import {
  FieldRow,
  GroupBox,
  PanelButton,
  SelectField,
  StatusBadge,
} from "./workbenchWidgets";

const BAUD_RATES = [9600, 19200, 38400, 57600, 115200];

function identification(idn: string): string {
  const parts = idn
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  const [maker, model, serial, firmware] = [0, 1, 2, 3].map(
    (i) => parts[i] ?? "-",
  );
  return [maker, model, `序列号 ${serial}`, `固件 ${firmware}`].join(" · ");
}

export default function ConnectionPanel({ s, set, actions }: Workbench) {
  const model = currentModel(s);
  // A running sweep keeps the instrument it started on.
  const locked = s.sweeping;
  const badge = s.connecting
    ? { text: "连接中", tone: "warning" as const }
    : s.connected
      ? { text: "已连接", tone: "success" as const }
      : { text: "未连接", tone: "neutral" as const };
  return (
    <GroupBox title="源表连接与状态">
      <div className="flex items-center justify-between">
        <StatusBadge {...badge} />
        <span className="truncate text-xs text-slate-500" data-testid="smu-idn">
          {s.connected
            ? identification(s.idn)
            : "未连接，连接后显示厂商 / 型号 / 序列号"}
        </span>
      </div>
      <FieldRow label="源表型号">
        <SelectField
          label="源表型号"
          value={s.modelId}
          onChange={actions.selectModel}
          disabled={locked}
          options={SOURCE_METER_MODELS.map((m) => ({
            value: m.id,
            label: m.label,
          }))}
        />
      </FieldRow>
      <FieldRow label="通信方式">
        <SelectField
          label="通信方式"
          value={s.commType}
          onChange={(commType) => set({ commType })}
          disabled={locked || model.supportedCommTypes.length <= 1}
          options={SOURCE_METER_COMM_TYPES.map((c) => ({
            ...c,
            disabled: !model.supportedCommTypes.includes(c.value),
          }))}
        />
      </FieldRow>
      <FieldRow label="命令集">
        <SelectField
          label="命令集"
          value={s.protocolId}
          onChange={(protocolId) => set({ protocolId })}
          disabled={locked || model.protocols.length <= 1}
          options={model.protocols.map((p) => ({
            value: p.id,
            label:
              p.label + ("recommended" in p && p.recommended ? "（推荐）" : ""),
          }))}
        />
      </FieldRow>
      <FieldRow label="资源">
        <input
          aria-label="资源"
          className="w-full rounded border border-slate-300 px-2 py-1 font-mono text-xs disabled:bg-slate-100"
          disabled={locked}
          value={s.resource}
          onChange={(e) => set({ resource: e.target.value })}
        />
      </FieldRow>
      <FieldRow label="波特率">
        <input
          aria-label="波特率"
          list="smu-baud-rates"
          className="w-full rounded border border-slate-300 px-2 py-1 text-sm disabled:bg-slate-100"
          disabled={locked || s.commType !== "serial"}
          defaultValue={s.baudRate}
          onChange={(e) => {
            const value = Number(e.target.value);
            if (Number.isFinite(value) && value > 0)
              set({ baudRate: Math.round(value) });
          }}
        />
        <datalist id="smu-baud-rates">
          {BAUD_RATES.map((b) => (
            <option key={b} value={b} />
          ))}
        </datalist>
      </FieldRow>
      <FieldRow label="通道">
        <SelectField
          label="通道"
          value={s.channel}
          onChange={(channel) => set({ channel })}
          disabled={locked || model.channels.length <= 1}
          options={model.channels.map((c) => ({ value: c.id, label: c.label }))}
        />
      </FieldRow>
      <div className="flex flex-wrap gap-2">
        <PanelButton
          text="刷新"
          onClick={() => void actions.search()}
          disabled={s.connecting}
        />
        <PanelButton
          text="连接"
          tone="primary"
          onClick={() => void actions.toggleConnection()}
          disabled={s.connecting || s.connected}
        />
        <PanelButton
          text="断开"
          onClick={() => void actions.toggleConnection()}
          disabled={s.connecting || !s.connected}
        />
        <PanelButton text="通信调试" onClick={() => void actions.openLog()} />
      </div>
    </GroupBox>
  );
}
