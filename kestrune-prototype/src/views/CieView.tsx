// The tab "CIE": live colorimetry of the calibrated spectra with the
// operator's geometry, observer and band, and its `.cie` and CSV files.

import { useEffect, useMemo, useRef, useState } from "react";
import { Line } from "react-chartjs-2";
import { Activity, Palette, Save, SaveAll, Settings2, Sun } from "lucide-react";
import {
  computePhotometry,
  toMilliwatts,
  type ObserverKey,
} from "../colorimetry/colorimetry";
import { formatMetric } from "../colorimetry/metricFormat";
import type { ChartPoint } from "../processing/peaks";
import { getVendor } from "../services/deviceService";
import { useAppState } from "../state/AppState";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import type { ValueRange } from "../state/settingsModel";
import { finiteExtent, resolveAxisRange } from "../utils/axisRange";
import { RadioGroup } from "../widgets/RadioGroup";
import { ValueField } from "../widgets/ValueField";
import { InfoCard, ValueRow } from "./spectrum/InfoCard";
import { SaveFileDialog } from "./spectrum/SaveFileDialog";
import "../widgets/lineCharts";
import { ChromaticityDiagram } from "./cie/ChromaticityDiagram";
import {
  CHART_MODES,
  chartData,
  chartDatasets,
  chartOptions,
} from "./cie/cieChart";
import {
  APERTURE_SOURCES,
  apertureAreaCm2,
  apertureLabel,
  cieFolder,
  defaultCieFileName,
  observerLabel,
  type ApertureSource,
  type CieMeasurement,
} from "./cie/cieFiles";
import { powerDistribution } from "./cie/ciePower";
import { saveCieMeasurement } from "./cie/cieSave";
import {
  boundsDiffer,
  trackYRange,
  type ChartMode,
  type TrackerState,
} from "./cie/yRangeTracker";

const OBSERVERS: { value: ObserverKey; label: string }[] = [
  { value: "cie1931-2", label: observerLabel("cie1931-2") },
  { value: "cie1964-10", label: observerLabel("cie1964-10") },
];
const SAVE_BUTTONS = [
  { kind: "save", label: "保存", icon: Save },
  { kind: "saveAs", label: "另存为", icon: SaveAll },
] as const;
const DEFAULT_BAND: ValueRange = { min: 380, max: 780 };
const NOTICE_MS = 1800;

/** A typed number, or the old value when the text is not one. */
const numberOr = (text: string, old: number) => {
  const t = text.trim();
  const v = t === "" ? Number.NaN : Number(t);
  return Number.isFinite(v) ? v : old;
};

function errorText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "未知错误";
}

type MetricRow = [
  label: string,
  value: number | null,
  digits: number,
  unit?: string,
  muted?: boolean,
];

function MetricRows({ rows }: { rows: MetricRow[] }) {
  return rows.map(([label, value, digits, unit, muted]) => (
    <ValueRow
      key={label}
      label={label}
      value={formatMetric(value, digits)}
      unit={unit}
      muted={muted}
    />
  ));
}

export default function CieView() {
  const { state, getState } = useAppState();
  const { settings } = state;
  const projectPath = settings.global.projectPath ?? "";

  const [source, setSource] = useState<ApertureSource>("sphere");
  const [diameter, setDiameter] = useState(10);
  const [emittingArea, setEmittingArea] = useState(4);
  const [solidOn, setSolidOn] = useState(false);
  const [solidSr, setSolidSr] = useState(2 * Math.PI);
  const [observer, setObserver] = useState<ObserverKey>("cie1931-2");
  const [bandStart, setBandStart] = useState(DEFAULT_BAND.min);
  const [bandEnd, setBandEnd] = useState(DEFAULT_BAND.max);
  const [mode, setMode] = useState<ChartMode>("power");
  const [dialog, setDialog] = useState<{
    mode: "save" | "saveAs";
    defaultName: string;
  } | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [yRange, setYRange] = useState<ValueRange | null>(null);
  const trackers = useRef<Partial<Record<ChartMode, TrackerState | null>>>({});

  const distribution = useMemo(
    () =>
      powerDistribution(state, {
        deviceSerial: currentDeviceSerial(state),
        vendor: getVendor(),
        now: new Date(),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.acquisition, state.device, state.spectrum],
  );

  const resolved = useMemo(
    () =>
      resolveAxisRange(
        settings.spectrum.xRange,
        finiteExtent(distribution.wavelengths) ?? DEFAULT_BAND,
        DEFAULT_BAND,
      ),
    [settings.spectrum.xRange, distribution.wavelengths],
  );
  useEffect(() => {
    setBandStart(resolved.min);
    setBandEnd(resolved.max);
  }, [resolved.min, resolved.max]);
  const band = useMemo(
    () => ({
      min: Math.min(bandStart, bandEnd),
      max: Math.max(bandStart, bandEnd),
    }),
    [bandStart, bandEnd],
  );

  const result = useMemo(
    () =>
      computePhotometry({
        wavelengths: distribution.wavelengths,
        powersMwPerNm: toMilliwatts(distribution.values),
        apertureDiameterMm: diameter,
        emittingAreaMm2: emittingArea,
        observer,
        solidAngleEnabled: solidOn,
        solidAngleSr: solidSr,
        wavelengthRange: band,
      }),
    [distribution, diameter, emittingArea, observer, solidOn, solidSr, band],
  );

  const points = useMemo(() => {
    const out: ChartPoint[] = [];
    distribution.wavelengths.forEach((x, i) => {
      const y = distribution.values[i];
      if (!Number.isFinite(x) || !Number.isFinite(y)) return;
      if (x < band.min || x > band.max) return;
      out.push({ x, y });
    });
    return out;
  }, [distribution, band]);

  const areaCm2 = apertureAreaCm2(diameter);
  const datasets = useMemo(
    () => chartDatasets(mode, points, observer, areaCm2),
    [mode, points, observer, areaCm2],
  );

  const data = useMemo(() => chartData(datasets), [datasets]);
  const options = useMemo(
    () => chartOptions(mode, band, yRange),
    [mode, band, yRange],
  );

  useEffect(() => {
    const values = datasets.flatMap((d) => d.data.map((p) => p.y));
    const next = trackYRange(
      mode,
      trackers.current[mode] ?? null,
      values,
      { band, observer, areaCm2 },
      Date.now(),
    );
    trackers.current[mode] = next;
    setYRange((shown) => {
      if (!next) return null;
      return boundsDiffer(shown, next.current) ? next.current : shown;
    });
  }, [datasets, mode, band, observer, areaCm2]);

  useEffect(() => {
    if (!notice) return;
    const timer = window.setTimeout(() => setNotice(""), NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [notice]);

  const warnings = [
    ...(distribution.warning ? [distribution.warning] : []),
    ...distribution.traceWarnings,
    ...result.warnings,
  ];
  const canSave = points.length > 1;
  const c = result.chromaticity;
  const range = result.wavelengthRange;
  const status =
    warnings[0] ??
    `${apertureLabel(source)} | ${formatMetric(range?.min, 0)}-${formatMetric(range?.max, 0)} nm | ${result.sampleCount} 点`;

  function openDialog(kind: "save" | "saveAs") {
    setDialog({
      mode: kind,
      defaultName: defaultCieFileName(
        settings.global.projectName ?? "",
        new Date(),
      ),
    });
  }

  async function save(kind: "save" | "saveAs", base: string, fullPath: string) {
    try {
      const measurement: CieMeasurement = {
        savedAt: new Date(),
        projectName: settings.global.projectName ?? "",
        projectPath,
        vendor: getVendor(),
        apertureSource: source,
        apertureDiameterMm: diameter,
        emittingAreaMm2: emittingArea,
        observer,
        solidAngleEnabled: solidOn,
        solidAngleSr: solidSr,
        band,
        result,
        warnings,
        traceWarnings: distribution.traceWarnings,
        points,
        devices: distribution.devices,
      };
      const saved = await saveCieMeasurement(
        kind,
        base,
        fullPath,
        measurement,
        getState().acquisition.lastFailure,
      );
      if (saved === null) return; // kept: the dialog stays for another name
      setError("");
      setNotice(saved);
      setDialog(null);
    } catch (failure) {
      setNotice("");
      setError(`保存失败：${errorText(failure)}`);
      throw failure;
    }
  }

  const field = (
    label: string,
    value: number,
    set: (v: number) => void,
    unit: string,
    disabled = false,
  ) => (
    <ValueField
      label={label}
      unit={unit}
      value={formatMetric(value, 3)}
      disabled={disabled}
      onChange={(text) => set(numberOr(text, value))}
    />
  );
  const diameterLabel =
    APERTURE_SOURCES.find((s) => s.key === source)?.diameterLabel ?? "口径";

  return (
    <section className="flex h-full min-h-0 gap-3 p-3">
      <aside className="flex w-64 shrink-0 flex-col gap-3 overflow-y-auto">
        <InfoCard icon={Settings2} title="CIE 参数设置">
          <div className="flex flex-col gap-2">
            <RadioGroup
              name="cie-aperture"
              label="接收方式"
              options={APERTURE_SOURCES.map((o) => ({
                value: o.key,
                label: o.label,
              }))}
              value={source}
              onChange={setSource}
              className="flex flex-wrap items-center gap-2 text-sm"
            />
            {field(diameterLabel, diameter, setDiameter, "mm")}
            {field("发光面积", emittingArea, setEmittingArea, "mm2")}
            <RadioGroup
              name="cie-observer"
              label="观察者"
              options={OBSERVERS}
              value={observer}
              onChange={setObserver}
              className="flex items-center gap-2 text-sm"
            />
            <div className="flex items-center gap-2">
              {field("立体角(默认2π)", solidSr, setSolidSr, "sr", !solidOn)}
              <label className="flex items-center gap-1 text-xs">
                <input
                  type="checkbox"
                  checked={solidOn}
                  onChange={(e) => setSolidOn(e.target.checked)}
                />
                启用
              </label>
            </div>
            {field("起始", bandStart, setBandStart, "nm")}
            {field("截止", bandEnd, setBandEnd, "nm")}
          </div>
        </InfoCard>
        <InfoCard icon={Activity} title="辐射参数">
          <MetricRows
            rows={[
              ["辐射通量", result.totalRadiantPowerMw, 4, "mw"],
              ["辐照度", result.irradianceMwCm2, 4, "mw/cm2"],
              ["辐亮度", result.radianceWm2Sr, 4, "w/m2/sr"],
            ]}
          />
        </InfoCard>
        <InfoCard icon={Sun} title="光度参数">
          <MetricRows
            rows={[
              ["光通量", result.luminousFluxLm, 4, "lm"],
              ["照度", result.illuminanceLx, 2, "lx"],
              ["发光强度", result.luminousIntensityCd, 4, "cd", !solidOn],
              ["亮度", result.luminanceCdM2, 2, "cd/m2"],
            ]}
          />
          <p className="mt-1 text-[0.7rem] text-slate-500">
            光度量按 V(λ)（CIE 1931 2°）计算，与所选观察者无关
          </p>
        </InfoCard>
      </aside>

      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex flex-wrap items-center gap-2">
          {SAVE_BUTTONS.map(({ kind, label, icon: Icon }) => (
            <button
              key={kind}
              type="button"
              title={label}
              disabled={!canSave}
              onClick={() => openDialog(kind)}
              className="flex items-center gap-1 rounded border border-slate-300 bg-white px-2 py-1 text-sm disabled:opacity-50"
            >
              <Icon className="h-4 w-4" />
              {label}
            </button>
          ))}
          <div className="mx-1 h-5 w-px bg-slate-300" />
          {CHART_MODES.map((m) => (
            <button
              key={m.key}
              type="button"
              aria-pressed={mode === m.key}
              onClick={() => setMode(m.key)}
              className={`rounded-full px-3 py-1 text-sm ${mode === m.key ? "bg-teal-700 text-white" : "text-slate-600 hover:bg-slate-100"}`}
            >
              {m.button}
            </button>
          ))}
          <span
            data-testid="cie-status"
            className={`ml-auto truncate text-xs ${warnings.length > 0 ? "text-amber-600" : "text-slate-500"}`}
          >
            {status}
          </span>
        </div>

        <div className="relative min-h-0 flex-1 rounded-lg border border-slate-200 bg-white p-2">
          {canSave ? (
            <Line data={data} options={options} />
          ) : (
            <div className="flex h-full items-center justify-center text-sm text-slate-400">
              等待光功率数据
            </div>
          )}
          {(error || notice) && (
            <div
              role="status"
              className={`absolute right-3 top-3 rounded px-2 py-1 text-xs text-white ${error ? "bg-red-600" : "bg-cyan-600"}`}
            >
              {error || notice}
            </div>
          )}
        </div>

        <div className="grid grid-cols-4 gap-2 rounded-lg border border-slate-200 bg-white p-2">
          <MetricRows
            rows={[
              ["三刺激值 X", result.tristimulus.X, 4],
              ["三刺激值 Y", result.tristimulus.Y, 4],
              ["三刺激值 Z", result.tristimulus.Z, 4],
              ["峰值波长", result.peakWavelengthNm, 1, "nm"],
            ]}
          />
        </div>
      </div>

      <aside className="flex w-72 shrink-0 flex-col gap-3 overflow-y-auto">
        <InfoCard icon={Palette} title="色度参数">
          <div data-testid="cie-chromaticity">
            <MetricRows
              rows={[
                ["x", c.x, 4],
                ["y", c.y, 4],
                ["u'", c.uPrime, 4],
                ["v'", c.vPrime, 4],
              ]}
            />
            <ValueRow
              label="CCT"
              value={c.cctK === null ? "--" : String(Math.round(c.cctK))}
              unit="K"
            />
          </div>
        </InfoCard>
        <InfoCard icon={Activity} title="数据状态">
          <ValueRow label="光谱数量" value={distribution.inputCount} />
          <ValueRow label="积分点数" value={result.sampleCount} />
          <ValueRow label="负值点" value={result.negativePowerCount} />
          {warnings.length > 0 && (
            <ul className="mt-2 rounded border border-amber-200 bg-amber-50 p-2 text-xs text-amber-700">
              {warnings.slice(0, 3).map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          )}
        </InfoCard>
        <InfoCard icon={Palette} title="色品图">
          <ChromaticityDiagram observer={observer} x={c.x} y={c.y} />
        </InfoCard>
      </aside>

      {dialog && (
        <SaveFileDialog
          title={dialog.mode === "save" ? "保存 CIE 数据" : "另存为 CIE 数据"}
          mode={dialog.mode}
          defaultName={dialog.defaultName}
          extension={dialog.mode === "save" ? ".cie" : ".csv"}
          outputExtension={dialog.mode === "save" ? ".cie" : ".csv"}
          folder={cieFolder(projectPath)}
          placeholderDefault={false}
          onClose={() => setDialog(null)}
          onSave={(name, path) => save(dialog.mode, name, path)}
        />
      )}
    </section>
  );
}
