import type { Workbench } from "./useWorkbench";
import {
  complianceUnit,
  preferredFixedRange,
  rangesForModel,
  sourceUnit,
} from "./workbenchFunctions";
import { isBusy } from "./workbenchState";
import {
  FieldRow,
  GroupBox,
  NumberField,
  PanelButton,
  SelectField,
} from "./workbenchWidgets";

const RANGE_MODES = [
  { value: "auto", label: "自动量程" },
  { value: "fixed", label: "固定量程" },
];

export function sourceRangeList(s: Workbench["s"]) {
  const ranges = rangesForModel(s.modelId);
  return s.mode === "voltage"
    ? ranges.sourceVoltageRanges
    : ranges.sourceCurrentRanges;
}

export default function SourcePanel({ s, set, actions }: Workbench) {
  const ranges = sourceRangeList(s);
  const busy = isBusy(s);
  return (
    <GroupBox title="源设置">
      <FieldRow label="源模式">
        <SelectField
          label="源模式"
          value={s.mode}
          onChange={(mode) => void actions.setSourceMode(mode)}
          options={[
            { value: "voltage", label: "源电压" },
            { value: "current", label: "源电流" },
          ]}
        />
      </FieldRow>
      <FieldRow label="目标值">
        <div className="flex gap-1">
          <NumberField
            label="目标值"
            value={s.level}
            onChange={(level) => set({ level })}
          />
          <SelectField
            label="单位"
            value={s.mode === "voltage" ? "V" : "A"}
            onChange={(unit) =>
              void actions.setSourceMode(unit === "V" ? "voltage" : "current")
            }
            options={[
              { value: "V", label: "V" },
              { value: "A", label: "A" },
            ]}
          />
        </div>
      </FieldRow>
      <FieldRow
        label={s.mode === "voltage" ? "限流" : "限压"}
        unit={complianceUnit(s.mode)}
      >
        <NumberField
          label="限制"
          value={s.compliance}
          onChange={(compliance) => set({ compliance })}
        />
      </FieldRow>
      <FieldRow label="量程模式">
        <SelectField
          label="源量程模式"
          value={s.range === "auto" ? "auto" : "fixed"}
          onChange={(m) =>
            set({
              range:
                m === "auto"
                  ? "auto"
                  : preferredFixedRange(ranges, s.mode === "voltage"),
            })
          }
          options={RANGE_MODES}
        />
      </FieldRow>
      <FieldRow label="量程" unit={sourceUnit(s.mode)}>
        <SelectField
          label="源量程"
          value={s.range}
          onChange={(range) => set({ range })}
          options={ranges.map((r) => ({ value: r.id, label: r.label }))}
        />
      </FieldRow>
      <div className="flex gap-2">
        <PanelButton
          text="应用输出设置"
          tone="primary"
          onClick={() => void actions.applySource()}
          disabled={busy || !s.connected}
        />
        <PanelButton
          text="归零"
          onClick={() => void actions.zeroLevel()}
          disabled={busy}
        />
      </div>
    </GroupBox>
  );
}
