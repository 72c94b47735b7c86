import RangeFields from "./RangeFields";
import type { Workbench } from "./useWorkbench";
import { measureRangesFor } from "./workbenchFunctions";
import { isBusy } from "./workbenchState";
import {
  FieldRow,
  GroupBox,
  NumberField,
  PanelButton,
  SelectField,
} from "./workbenchWidgets";

const opts = (pairs: [string, string][]) =>
  pairs.map(([value, label]) => ({ value, label }));

export default function MeasurementPanel({ s, set, actions }: Workbench) {
  const ranges = measureRangesFor(s.modelId, s.measureFunction);
  return (
    <GroupBox title="测量设置">
      <RangeFields
        name="测量"
        ranges={ranges}
        value={s.measureRange}
        voltage={s.measureFunction === "v"}
        onChange={(measureRange) => set({ measureRange })}
      />
      <FieldRow label="速度">
        <SelectField
          label="速度"
          value={String(s.nplc)}
          onChange={(v) => set({ nplc: Number(v) })}
          options={[
            ...opts([
              ["0.1", "高速"],
              ["1", "中速"],
              ["10", "低速"],
            ]),
            ...([0.1, 1, 10].includes(s.nplc)
              ? []
              : [{ value: String(s.nplc), label: `${s.nplc} NPLC` }]),
          ]}
        />
      </FieldRow>
      <FieldRow label="端子">
        <SelectField
          label="端子"
          value={s.terminal}
          onChange={(terminal) => set({ terminal })}
          options={opts([
            ["FRONT", "FRONT"],
            ["REAR", "REAR"],
          ])}
        />
      </FieldRow>
      <FieldRow label="AutoZero">
        <SelectField
          label="AutoZero"
          value={s.autoZero ? "on" : "off"}
          onChange={(v) => set({ autoZero: v === "on" })}
          options={opts([
            ["on", "ON"],
            ["off", "OFF"],
          ])}
        />
      </FieldRow>
      <FieldRow label="滤波">
        <SelectField
          label="滤波"
          value={s.filterMode}
          onChange={(filterMode) => set({ filterMode })}
          options={opts([
            ["off", "OFF"],
            ["mov", "MOV"],
            ["rep", "REP"],
          ])}
        />
      </FieldRow>
      <FieldRow label="滤波次数">
        <NumberField
          label="滤波次数"
          step={1}
          value={s.filterCount}
          onChange={(filterCount) => set({ filterCount })}
        />
      </FieldRow>
      <FieldRow label="读取模式">
        <SelectField
          label="读取模式"
          value={s.measureFunction}
          onChange={(measureFunction) => {
            // Voltage-only reads offer voltage ranges; a range of the other
            // quantity would read in the wrong unit.
            const next = measureRangesFor(s.modelId, measureFunction);
            const keep = next.some((r) => r.id === s.measureRange);
            set({ measureFunction, ...(keep ? {} : { measureRange: "auto" }) });
          }}
          options={opts([
            ["vi", "电压 + 电流"],
            ["i", "仅电流"],
            ["v", "仅电压"],
            ["r", "电阻"],
          ])}
        />
      </FieldRow>
      <FieldRow label="接线">
        <SelectField
          label="接线"
          value={s.wiring}
          onChange={(wiring) => set({ wiring })}
          options={opts([
            ["2-wire", "两线制"],
            ["4-wire", "四线制"],
          ])}
        />
      </FieldRow>
      <FieldRow label="源回读">
        <SelectField
          label="源回读"
          value={s.sourceReadback ? "on" : "off"}
          onChange={(v) => set({ sourceReadback: v === "on" })}
          options={opts([
            ["on", "ON"],
            ["off", "OFF"],
          ])}
        />
      </FieldRow>
      <div className="flex gap-2">
        <PanelButton
          text="应用测量设置"
          tone="primary"
          onClick={() => void actions.applyMeasurement()}
          disabled={isBusy(s) || !s.connected}
        />
        <PanelButton
          text="本地"
          onClick={() => void actions.localMode()}
          disabled={isBusy(s)}
        />
        <PanelButton
          text="清错误"
          onClick={() => void actions.clearErrors()}
          disabled={isBusy(s)}
        />
      </div>
    </GroupBox>
  );
}
