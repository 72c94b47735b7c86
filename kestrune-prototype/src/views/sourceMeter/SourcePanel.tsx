import RangeFields from "./RangeFields";
import type { Workbench } from "./useWorkbench";
import {
  complianceUnit,
  sourceRangesFor,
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

export default function SourcePanel({ s, set, actions }: Workbench) {
  const ranges = sourceRangesFor(s.modelId, s.mode);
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
      <RangeFields
        name="源"
        ranges={ranges}
        value={s.range}
        voltage={s.mode === "voltage"}
        unit={sourceUnit(s.mode)}
        onChange={(range) => set({ range })}
      />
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
