import type { Workbench } from "./useWorkbench";
import { measureRangesFor, sourceRangesFor } from "./ranges";
import { complianceUnit, formatSigned, sourceUnit } from "./workbenchFunctions";
import { isBusy } from "./workbenchState";
import { GroupBox, PanelButton, ValueDisplay } from "./workbenchWidgets";

const fixed6 = (v: number) => (Number.isFinite(v) ? v.toFixed(6) : "--");

export default function QuickPanel(wb: Workbench) {
  const { s, actions } = wb;
  const busy = isBusy(s);
  const resistance =
    Math.abs(s.lastCurrentMa) > 1e-9
      ? (s.lastVoltage / (s.lastCurrentMa / 1000)).toFixed(3)
      : "--";
  const label = (list: { id: string; label: string }[], id: string) =>
    list.find((r) => r.id === id)?.label ?? id;
  return (
    <GroupBox title="快速操作">
      <div className="grid grid-cols-2 gap-2">
        <ValueDisplay
          title="设定电压"
          value={formatSigned(s.level, 6)}
          unit={sourceUnit(s.mode)}
          dark
        />
        <ValueDisplay
          title="读取电压"
          value={fixed6(s.lastVoltage)}
          unit="V"
          dark
        />
        <ValueDisplay
          title="读取电流"
          value={fixed6(s.lastCurrentMa)}
          unit="mA"
          dark
        />
        <ValueDisplay title="电阻" value={resistance} unit="Ω" />
        <ValueDisplay
          title="源量程"
          value={label(sourceRangesFor(s.modelId, s.mode), s.range)}
        />
        <ValueDisplay
          title="测量量程"
          value={label(
            measureRangesFor(s.modelId, s.measureFunction),
            s.measureRange,
          )}
        />
        <ValueDisplay
          title="限制电流"
          value={s.compliance.toFixed(3)}
          unit={complianceUnit(s.mode)}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <PanelButton
          text={s.outputEnabled ? "关闭输出" : "打开输出"}
          tone={s.outputEnabled ? "danger" : "success"}
          onClick={() => void actions.toggleOutput()}
          disabled={busy || !s.connected}
        />
        <PanelButton
          text="立即读值"
          onClick={() => void actions.readOnce()}
          disabled={busy || !s.connected}
        />
        <PanelButton
          text={s.continuousRead ? "停止读" : "连续读"}
          onClick={actions.toggleContinuous}
          disabled={!s.connected}
        />
        <PanelButton
          text="保存"
          onClick={() => void actions.saveRecords("测量数据")}
        />
      </div>
    </GroupBox>
  );
}
