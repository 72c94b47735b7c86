import {
  CircleStop,
  FolderOpen,
  Gauge,
  Lightbulb,
  MousePointer2,
  Play,
  SaveAll,
} from "lucide-react";
import { useState } from "react";
import { getVendor } from "../services/deviceService";
import { useAppSelector } from "../state/AppState";
import type { AppState } from "../state/appStateTypes";
import { ToolbarButton } from "../widgets/ToolbarButton";
import { ValueField } from "../widgets/ValueField";
import { DisplayRangePopup } from "./DisplayRangePopup";
import { countLimitFor, type CountKey } from "../services/device/countLimits";
import { readCountInput, readIntegrationInput } from "./parameterInput";
import {
  captureReference,
  openProjectFolder,
  singleShot,
  toggleRunning,
  type ToolbarContext,
} from "./toolbarActions";

export interface ToolbarProps {
  ctx: ToolbarContext;
  state: AppState;
  onNewProject: () => void;
  onOpenProject: () => void;
  onToggleAutoSave: () => void;
}

function Indicator({
  label,
  value,
  good,
}: {
  label: string;
  value: string | number;
  good?: boolean;
}) {
  const colour =
    good === undefined
      ? "text-slate-800"
      : good
        ? "text-emerald-600"
        : "text-amber-600";
  return (
    <span className="flex flex-col items-center px-2 text-xs">
      <span className="text-slate-500">{label}</span>
      <span className={`font-semibold ${colour}`}>{value}</span>
    </span>
  );
}

/** The one part of the toolbar that follows every live frame. */
function ScanCount() {
  const count = useAppSelector((state) => state.acquisition.scanCount);
  return <Indicator label="测量次数" value={count} />;
}

export function Toolbar({
  ctx,
  state,
  onNewProject,
  onOpenProject,
  onToggleAutoSave,
}: ToolbarProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [rangeOpen, setRangeOpen] = useState(false);
  const { acquisition, spectrum, settings } = state;
  const { dispatch } = ctx.store;
  const vendor =
    getVendor() ??
    (settings.global.spectrometerVendor === "Ocean" ? "Ocean" : "Tolvex");
  const dual = acquisition.dualDevices.length >= 2;

  // A value the device would refuse is held to its range, and the operator told.
  const told = ({
    value,
    notice,
  }: {
    value: number;
    notice: string | null;
  }) => {
    if (notice) ctx.showBanner(notice, 5000);
    return value;
  };
  const integration = (text: string, current: number) =>
    told(readIntegrationInput(text, current, vendor));
  const limit = countLimitFor(vendor);
  const count = (key: CountKey, text: string, current: number) =>
    told(readCountInput(key, text, current, limit));

  const singleFields = (
    <div className="flex items-center gap-3">
      <ValueField
        label="积分时间"
        unit="ms"
        value={acquisition.integrationTime}
        onChange={(t) => {
          const v = integration(t, acquisition.integrationTime);
          if (v !== acquisition.integrationTime)
            dispatch({ type: "SET_INTEGRATION_TIME", payload: v });
        }}
      />
      <ValueField
        label="平均次数"
        value={acquisition.averageCount}
        onChange={(t) => {
          const v = count("averageCount", t, acquisition.averageCount);
          if (v !== acquisition.averageCount)
            dispatch({ type: "SET_AVERAGE_COUNT", payload: v });
        }}
      />
      <ValueField
        label="平滑次数"
        value={acquisition.smoothCount}
        onChange={(t) => {
          const v = count("smoothCount", t, acquisition.smoothCount);
          if (v !== acquisition.smoothCount)
            dispatch({ type: "SET_SMOOTH_COUNT", payload: v });
        }}
      />
    </div>
  );

  const dualFields = (
    <div className="flex flex-col gap-1">
      {acquisition.dualDevices.map((d, i) => {
        const set = (values: Partial<typeof d>) =>
          dispatch({
            type: "SET_DUAL_DEVICE_PARAMS",
            payload: { id: d.id, ...values },
          });
        return (
          <div
            key={d.id}
            className="flex items-center gap-2"
            title={`${d.deviceType} ${d.serialNumber}`}
          >
            <span className="w-24 truncate text-xs text-slate-600">
              {i + 1}. {d.deviceType || d.serialNumber}
            </span>
            <ValueField
              variant="underline"
              label="积分时间"
              unit="ms"
              value={d.integrationTime}
              onChange={(t) =>
                set({ integrationTime: integration(t, d.integrationTime) })
              }
            />
            <ValueField
              variant="underline"
              label="平均次数"
              value={d.averageCount}
              onChange={(t) =>
                set({ averageCount: count("averageCount", t, d.averageCount) })
              }
            />
            <ValueField
              variant="underline"
              label="平滑次数"
              value={d.smoothCount}
              onChange={(t) =>
                set({ smoothCount: count("smoothCount", t, d.smoothCount) })
              }
            />
          </div>
        );
      })}
    </div>
  );

  return (
    <div className="flex shrink-0 items-center gap-1 border-b border-slate-200 bg-white px-2 py-1">
      <div
        className="relative"
        onBlur={() => setTimeout(() => setMenuOpen(false), 200)}
      >
        <ToolbarButton
          icon={FolderOpen}
          label="项目"
          onClick={() => setMenuOpen((o) => !o)}
        />
        {menuOpen && (
          <div className="absolute left-0 top-full z-40 mt-1 w-32 rounded-md border border-slate-200 bg-white py-1 text-sm shadow-lg">
            <button
              type="button"
              className="block w-full px-3 py-1 text-left hover:bg-slate-50"
              onMouseDown={onNewProject}
            >
              {" 新建项目"}
            </button>
            <button
              type="button"
              className="block w-full px-3 py-1 text-left hover:bg-slate-50"
              onMouseDown={onOpenProject}
            >
              {" 打开项目"}
            </button>
          </div>
        )}
      </div>
      {acquisition.isRunning ? (
        <ToolbarButton
          icon={CircleStop}
          label="停止"
          variant="danger"
          onClick={() => toggleRunning(ctx)}
        />
      ) : (
        <ToolbarButton
          icon={Play}
          label="开始"
          variant="success"
          onClick={() => toggleRunning(ctx)}
        />
      )}
      <ToolbarButton
        icon={MousePointer2}
        label="单次"
        onClick={() => void singleShot(ctx)}
      />
      <ToolbarButton
        icon={Lightbulb}
        label="暗背景"
        onClick={() => void captureReference(ctx, "dark")}
      />
      <ToolbarButton
        icon={Lightbulb}
        label="白参考"
        onClick={() => void captureReference(ctx, "reference")}
      />
      <ToolbarButton
        icon={SaveAll}
        label="自动保存"
        onClick={onToggleAutoSave}
      />
      <div className="relative">
        <ToolbarButton
          icon={Gauge}
          label="显示"
          onClick={() => setRangeOpen(true)}
        />
        {rangeOpen && (
          <DisplayRangePopup
            store={ctx.store}
            setTip={ctx.setTip}
            onClose={() => setRangeOpen(false)}
          />
        )}
      </div>
      <ToolbarButton
        icon={FolderOpen}
        label="数据"
        onClick={() => void openProjectFolder(ctx)}
      />
      <div className="mx-2 h-8 border-l border-slate-200" />
      {dual ? dualFields : singleFields}
      <div className="flex-1" />
      <ScanCount />
      <Indicator
        label="暗背景"
        value={spectrum.storedDark ? "已采集" : "未采集"}
        good={!!spectrum.storedDark}
      />
      <Indicator
        label="白参考"
        value={spectrum.storedReference ? "已采集" : "未采集"}
        good={!!spectrum.storedReference}
      />
      <Indicator
        label="定标"
        value={spectrum.storedCalibration ? "已定标" : "未定标"}
        good={!!spectrum.storedCalibration}
      />
    </div>
  );
}
