// Quick setting of the wavelength range and the current mode's Y range.

import { useState } from "react";
import {
  ProjectDialogFrame,
  primaryClass,
  secondaryClass,
} from "../../projects/ProjectDialogFrame";
import { saveConnectedDeviceSettings } from "../../services/deviceRangeSettings";
import { writeSettings } from "../../services/settingsFiles";
import type { StoreHandle } from "../../projects/projectSwitch";
import { normalizeSettings, type ValueRange } from "../../state/settingsModel";
import {
  DISPLAY_RANGE_ERROR,
  parseDisplayRange,
  parseWavelengthRange,
  roundTo3,
} from "../../toolbar/parameterInput";

export function DisplayRangeDialog({
  store,
  x,
  y,
  onClose,
  onSaved,
}: {
  store: StoreHandle;
  x: ValueRange;
  y: ValueRange;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [texts, setTexts] = useState({
    xMin: roundTo3(x.min),
    xMax: roundTo3(x.max),
    yMin: roundTo3(y.min),
    yMax: roundTo3(y.max),
  });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  async function confirm() {
    const x = parseWavelengthRange(texts.xMin, texts.xMax);
    const yRange = parseDisplayRange(texts.yMin, texts.yMax);
    if ("error" in x || !yRange) {
      setError("error" in x ? x.error : DISPLAY_RANGE_ERROR);
      return;
    }
    const xRange = x.range;
    const state = store.getState();
    const current = state.settings;
    const settings = normalizeSettings({
      ...current,
      spectrum: {
        ...current.spectrum,
        xRange,
        saveRange:
          current.spectrum.saveRangeMode === "auto"
            ? { ...xRange }
            : current.spectrum.saveRange,
        yRanges: { ...current.spectrum.yRanges, [state.spectrum.mode]: yRange },
      },
      calibration: { ...current.calibration, xRange: { ...xRange } },
    });
    setBusy(true);
    try {
      await saveConnectedDeviceSettings(state, settings);
      await writeSettings(settings);
    } catch (e) {
      console.warn("[SpectrumView] save display range failed:", e);
      setError("保存失败，请检查设置文件写入权限。");
      setBusy(false);
      return;
    }
    setBusy(false);
    store.dispatch({ type: "APPLY_SETTINGS", payload: settings });
    onSaved();
  }

  const field = (key: keyof typeof texts, label: string) => (
    <input
      type="number"
      aria-label={label}
      value={texts[key]}
      onChange={(e) => {
        setTexts((t) => ({ ...t, [key]: e.target.value }));
        setError("");
      }}
      className="w-28 rounded border border-slate-300 px-2 py-1 font-mono text-sm"
    />
  );

  return (
    <ProjectDialogFrame
      title="显示范围"
      onClose={onClose}
      footer={
        <>
          <div className="flex-1" />
          <button type="button" className={secondaryClass} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={primaryClass}
            disabled={busy}
            onClick={() => void confirm()}
          >
            确认
          </button>
        </>
      }
    >
      <p className="text-xs text-slate-500">
        快速设置波长范围和当前测量模式的纵坐标范围。
      </p>
      <div className="space-y-1">
        <span className="text-xs text-slate-600">波长范围</span>
        <div className="flex items-center gap-2">
          {field("xMin", "波长最小值")}
          <span>~</span>
          {field("xMax", "波长最大值")}
          <span className="text-xs text-slate-500">nm</span>
        </div>
      </div>
      <div className="space-y-1">
        <span className="text-xs text-slate-600">当前模式 Y 轴范围</span>
        <div className="flex items-center gap-2">
          {field("yMin", "Y 轴最小值")}
          <span>~</span>
          {field("yMax", "Y 轴最大值")}
        </div>
      </div>
      {error && <p className="text-xs text-red-600">{error}</p>}
    </ProjectDialogFrame>
  );
}
