import {
  Calculator,
  FolderOpen,
  Loader2,
  Moon,
  RotateCcw,
  Save,
  Sun,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { ChartMode } from "./calibrationWorkflow";

export interface CalibrationToolbarProps {
  enabled: {
    lamp: boolean;
    dark: boolean;
    s0: boolean;
    compute: boolean;
    save: boolean;
  };
  computing: boolean;
  saving: boolean;
  chartMode: ChartMode;
  rangeMode: string;
  integrationTime: number;
  averageCount: number;
  smoothCount: number;
  onLamp: () => void;
  onDark: () => void;
  onS0: () => void;
  onCompute: () => void;
  onSave: () => void;
  onRecalibrate: () => void;
  onChartMode: (mode: ChartMode) => void;
  onRangeMode: (mode: "auto" | "global") => void;
}

const CHART_MODES: { mode: ChartMode; label: string; icon: LucideIcon }[] = [
  { mode: "spectrum", label: "光谱", icon: Sun },
  { mode: "darkSubtracted", label: "扣暗光谱", icon: Moon },
  { mode: "coefficients", label: "定标系数", icon: Calculator },
  { mode: "power", label: "光功率", icon: Zap },
];

function Button({
  icon: Icon,
  label,
  onClick,
  disabled = false,
  active = false,
  busy = false,
}: {
  icon?: LucideIcon;
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  busy?: boolean;
}) {
  const Shown = busy ? Loader2 : Icon;
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      aria-pressed={active || undefined}
      className={`flex items-center gap-1 rounded px-2 py-1 text-xs disabled:opacity-40 ${
        active
          ? "bg-cyan-50 font-semibold text-cyan-700 ring-1 ring-cyan-200"
          : "text-slate-700 hover:bg-slate-100"
      }`}
    >
      {Shown && <Shown className={`h-4 w-4 ${busy ? "animate-spin" : ""}`} />}
      <span>{label}</span>
    </button>
  );
}

const Separator = () => <span className="mx-1 h-5 w-px bg-slate-200" />;

export function CalibrationToolbar(props: CalibrationToolbarProps) {
  const { enabled } = props;
  return (
    <div
      role="toolbar"
      aria-label="定标工具栏"
      className="flex flex-wrap items-center gap-1 border-b border-slate-200 bg-white px-3 py-1.5"
    >
      <Button
        icon={FolderOpen}
        label="打开灯文件"
        onClick={props.onLamp}
        disabled={!enabled.lamp}
      />
      <Button
        icon={Moon}
        label="暗背景"
        onClick={props.onDark}
        disabled={!enabled.dark}
      />
      <Button
        icon={Sun}
        label="保存S0"
        onClick={props.onS0}
        disabled={!enabled.s0}
      />
      <Separator />
      <Button
        icon={Calculator}
        label="计算"
        onClick={props.onCompute}
        disabled={!enabled.compute}
        busy={props.computing}
      />
      <Button
        icon={Save}
        label="保存"
        onClick={props.onSave}
        disabled={!enabled.save}
        busy={props.saving}
      />
      <Button icon={RotateCcw} label="重新定标" onClick={props.onRecalibrate} />
      <Separator />
      {CHART_MODES.map(({ mode, label, icon }) => (
        <Button
          key={mode}
          icon={icon}
          label={label}
          active={props.chartMode === mode}
          onClick={() => props.onChartMode(mode)}
        />
      ))}
      <Separator />
      <Button
        label="自动Y"
        active={props.rangeMode === "auto"}
        onClick={() => props.onRangeMode("auto")}
      />
      <Button
        label="全局"
        active={props.rangeMode === "global"}
        onClick={() => props.onRangeMode("global")}
      />
      <div className="ml-auto flex items-center gap-3 font-mono text-xs text-slate-600">
        <span>积分时间: {props.integrationTime}ms</span>
        <span>平均: {props.averageCount}</span>
        <span>平滑: {props.smoothCount}</span>
      </div>
    </div>
  );
}
