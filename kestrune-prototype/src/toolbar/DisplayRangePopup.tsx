import { useEffect, useRef, useState, type FocusEvent } from "react";
import { saveConnectedDeviceSettings } from "../services/deviceRangeSettings";
import { getWavelengthRange } from "../services/deviceService";
import { writeSettings } from "../services/settingsFiles";
import type { StoreHandle } from "../projects/projectSwitch";
import { normalizeSettings } from "../state/settingsModel";
import { parseWavelengthRange, roundTo3 } from "./parameterInput";

function initialTexts(store: StoreHandle) {
  const device = getWavelengthRange();
  const x = store.getState().settings.spectrum.xRange;
  const min =
    typeof x.min === "number" && Number.isFinite(x.min) ? x.min : device.min;
  const max =
    typeof x.max === "number" && Number.isFinite(x.max) && x.max > min
      ? x.max
      : device.max;
  return { xMin: roundTo3(min), xMax: roundTo3(max) };
}

export function DisplayRangePopup({
  store,
  onClose,
  setTip,
}: {
  store: StoreHandle;
  onClose: () => void;
  setTip: (t: string) => void;
}) {
  const [texts, setTexts] = useState(() => initialTexts(store));
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  function edit(key: "xMin" | "xMax", value: string) {
    setTexts((t) => ({ ...t, [key]: value }));
    setError("");
  }

  // A click on something that takes no focus (the chart, a label) never
  // blurs the popup, so a press outside closes it as well.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [onClose]);

  function onBlur(event: FocusEvent<HTMLDivElement>) {
    if (event.currentTarget.contains(event.relatedTarget as Node | null))
      return;
    setTimeout(onClose, 150);
  }

  async function confirm() {
    const typed = parseWavelengthRange(texts.xMin, texts.xMax);
    if ("error" in typed) {
      setError(typed.error);
      return;
    }
    const { range } = typed;
    const state = store.getState();
    const current = state.settings;
    const settings = normalizeSettings({
      ...current,
      spectrum: {
        ...current.spectrum,
        xRange: range,
        saveRange:
          current.spectrum.saveRangeMode === "auto"
            ? { ...range }
            : current.spectrum.saveRange,
      },
      calibration: { ...current.calibration, xRange: { ...range } },
    });
    setSaving(true);
    try {
      if (!(await saveConnectedDeviceSettings(state, settings)))
        await writeSettings(settings);
    } catch (e) {
      console.warn("[App] save wavelength range failed:", e);
      setError("保存失败，请检查设置文件写入权限。");
      setSaving(false);
      return;
    }
    setSaving(false);
    store.dispatch({ type: "APPLY_SETTINGS", payload: settings });
    onClose();
    setTip(`显示波长范围已设置: ${range.min} ~ ${range.max} nm`);
  }

  const field = (key: "xMin" | "xMax", label: string, name: string) => (
    <label className="flex items-center gap-2 text-xs">
      <span className="w-16 text-slate-600">{label}</span>
      <input
        type="number"
        aria-label={name}
        value={texts[key]}
        onChange={(e) => edit(key, e.target.value)}
        className="w-24 rounded border border-slate-300 px-1.5 py-0.5 font-mono"
      />
      <span className="text-slate-500">nm</span>
    </label>
  );

  return (
    <div
      ref={box}
      tabIndex={-1}
      onBlur={onBlur}
      className="absolute left-0 top-full z-40 mt-1 w-64 space-y-2 rounded-md border border-slate-200 bg-white p-3 shadow-lg"
    >
      <p className="text-sm font-semibold text-slate-800">曲线显示波长范围</p>
      <p className="text-xs text-slate-500">快捷设置 设置-光谱-波长范围</p>
      {field("xMin", "最小波长", "显示波长最小")}
      {field("xMax", "最大波长", "显示波长最大")}
      {error && <p className="text-xs text-red-600">{error}</p>}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onClose}
          className="rounded px-2 py-0.5 text-xs hover:bg-slate-100"
        >
          取消
        </button>
        <button
          type="button"
          disabled={saving}
          onClick={() => void confirm()}
          className="rounded bg-blue-600 px-2 py-0.5 text-xs text-white disabled:opacity-50"
        >
          确认
        </button>
      </div>
    </div>
  );
}
