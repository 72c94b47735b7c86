import { waveTimingNotices } from "./pulseTiming";
import type { Workbench } from "./useWorkbench";
import { isBusy } from "./workbenchState";
import { WAVE_TYPE_LABELS } from "./workbenchTabs";
import {
  FieldRow,
  NumberField,
  PanelButton,
  SelectField,
} from "./workbenchWidgets";

export default function WavePanel({ s, set, pulse }: Workbench) {
  const pulseType = s.waveType === "pulse";
  const smooth = s.waveType === "triangle" || s.waveType === "sine";
  const field = (
    label: string,
    key: keyof typeof s,
    unit?: string,
    disabled?: boolean,
  ) => (
    <FieldRow label={label} unit={unit}>
      <NumberField
        label={label}
        value={s[key] as number}
        disabled={disabled}
        onChange={(v) => set({ [key]: v } as Partial<typeof s>)}
      />
    </FieldRow>
  );
  return (
    <div className="flex flex-col gap-2">
      <div className="grid grid-cols-2 gap-2">
        <FieldRow label="波形">
          <SelectField
            label="波形类型"
            value={s.waveType}
            onChange={(waveType) => set({ waveType })}
            options={Object.entries(WAVE_TYPE_LABELS).map(([value, label]) => ({
              value,
              label,
            }))}
          />
        </FieldRow>
        <FieldRow label="输出模式">
          <SelectField
            label="波形输出模式"
            value={s.waveSourceMode}
            onChange={(waveSourceMode) => set({ waveSourceMode })}
            options={[
              { value: "voltage", label: "电压源" },
              { value: "current", label: "电流源" },
            ]}
          />
        </FieldRow>
        {pulseType
          ? field("低电平", "waveLowLevel")
          : field("偏置", "waveOffset")}
        {pulseType
          ? field("高电平", "waveHighLevel")
          : field("幅值", "waveAmplitude")}
        {field("频率", "waveFrequency", "Hz")}
        {field("占空比", "waveDutyCycle", "%", smooth)}
        {field("周期数", "waveCycles")}
        {smooth && field("每周期点数", "wavePointsPerCycle")}
        {field("限制", "waveLimit")}
      </div>
      <p className="text-xs text-slate-500">
        2600 系列使用
        TSP/配置列表在源表内部执行，软件只下发波形参数并回读数据记录。
      </p>
      {waveTimingNotices(s).map((line) => (
        <div
          key={line}
          className="text-xs text-amber-700"
          data-testid="smu-wave-made"
        >
          {line}
        </div>
      ))}
      <div className="flex gap-2">
        <PanelButton
          text={pulseType ? "开始脉冲" : "开始波形"}
          tone="primary"
          onClick={() => void pulse.startWave()}
          disabled={isBusy(s) || s.pulseRunning || !s.connected}
        />
        <PanelButton
          text={s.pulseStopping ? "正在停止" : "停止波形"}
          tone="danger"
          onClick={() => void pulse.stopWave()}
          disabled={!s.pulseRunning || s.pulseStopping}
        />
      </div>
    </div>
  );
}
