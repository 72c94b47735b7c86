// The tab "数据": saved spectra of one mode from a project, overlaid, processed
// and searched for peaks above a baseline the operator drags. Reads only.

import { useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import { Line } from "react-chartjs-2";
import type { Chart as ChartJS, Plugin } from "chart.js";
import { FolderOpen, RotateCw, X } from "lucide-react";
import {
  chainActive,
  PROCESSING_OFF,
  type ProcessingSettings,
} from "../processing/dataProcessing";
import type { PeakPoint } from "../processing/peaks";
import {
  MODE_INFO,
  SPECTRUM_MODES,
  type SpectrumMode,
} from "../processing/spectrumModes";
import { pickDirectory } from "../services/deviceBridge";
import { useAppState } from "../state/AppState";
import type { ValueRange } from "../state/settingsModel";
import { CheckOption } from "../widgets/CheckOption";
import { RadioGroup } from "../widgets/RadioGroup";
import "../widgets/lineCharts";
import {
  chartOptions,
  curveDatasets,
  curvePoints,
  dataRange,
  defaultBaseline,
  displayedRange,
  labelledPeaks,
  peakDatasets,
  peakLabel,
  valueText,
  peaksOf,
  processedCurves,
  rawCurve,
  roundBaseline,
  typedRange,
} from "./data/dataChart";
import {
  latestRequest,
  loadFolder,
  NO_PROJECT_MESSAGE,
  sourceFolder,
  type DataFileEntry,
  type DataSource,
} from "./data/dataLoading";
import { placeLabels, type LabelRequest } from "./data/labelPlacement";

const GRAB_PX = 14;
/** The height an 11 px label takes, with the space between two lines. */
const LABEL_LINE_PX = 14;

interface Labels {
  baseline: number | null;
  peaks: PeakPoint[];
  range: ValueRange;
}

/** Draws the baseline and peak labels from a ref, so the chart keeps one plugin. */
function labelPlugin(labels: { current: Labels }): Plugin<"line"> {
  return {
    id: "dataBrowserLabels",
    afterDatasetsDraw(chart) {
      const { baseline, peaks, range } = labels.current;
      if (baseline === null) return;
      const { ctx, scales } = chart;
      const x = scales.x;
      const y = scales.y;
      ctx.save();
      ctx.font = "11px sans-serif";
      const span = y.max - y.min;
      const requests: (LabelRequest & { colour: string })[] = [];
      if (baseline >= y.min && baseline <= y.max) {
        const text = `基线 ${valueText(baseline, span)}`;
        const width = ctx.measureText(text).width;
        const at = x.getPixelForValue(
          range.min + 0.05 * (range.max - range.min),
        );
        requests.push({
          colour: "#7C3AED",
          text,
          width,
          x: at + width / 2,
          y: y.getPixelForValue(baseline) - 2,
        });
      }
      // The higher of two close peaks keeps its place; the lower one's label
      // moves up past it, or is left out.
      const byHeight = [...labelledPeaks(peaks, range)].sort(
        (a, b) => b.y - a.y,
      );
      for (const p of byHeight) {
        const text = peakLabel(p, span);
        requests.push({
          colour: "#DC2626",
          text,
          width: ctx.measureText(text).width,
          x: x.getPixelForValue(p.x),
          y: y.getPixelForValue(p.y) - 6,
        });
      }
      ctx.textAlign = "left";
      ctx.textBaseline = "bottom";
      for (const placed of placeLabels(
        requests,
        chart.chartArea,
        LABEL_LINE_PX,
      )) {
        if (!placed) continue;
        ctx.fillStyle = placed.colour;
        ctx.fillText(placed.text, placed.left, placed.bottom);
      }
      ctx.restore();
    },
  };
}

export default function DataBrowserView() {
  const { state } = useAppState();
  const projectPath = state.settings.global.projectPath ?? "";
  const xSetting = state.settings.spectrum.xRange;

  const [source, setSource] = useState<DataSource>("modeFiles");
  const [mode, setMode] = useState<SpectrumMode>("counts");
  const [root, setRoot] = useState(projectPath);
  const [entries, setEntries] = useState<DataFileEntry[]>([]);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState("");
  const [processing, setProcessing] =
    useState<ProcessingSettings>(PROCESSING_OFF);
  const [fields, setFields] = useState({ min: "200", max: "1100" });
  const [operatorRange, setOperatorRange] = useState<ValueRange | null>(null);
  const [peakOn, setPeakOn] = useState(false);
  const [baseline, setBaseline] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const [near, setNear] = useState(false);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const startLoad = useRef(latestRequest()).current;
  const chartRef = useRef<ChartJS<"line"> | null>(null);
  const allBox = useRef<HTMLInputElement | null>(null);

  function clearSelection() {
    setSelection(new Set());
    setPeakOn(false);
    setBaseline(null);
    setDragging(false);
  }

  /** Only the newest request may fill the list: an overtaken load is dropped. */
  async function load(folder: string, m: SpectrumMode, s: DataSource) {
    const stillNewest = startLoad();
    clearSelection();
    if (folder === "") {
      setEntries([]);
      setLoading(false);
      setMessage(NO_PROJECT_MESSAGE);
      return;
    }
    setLoading(true);
    setMessage("");
    const listing = await loadFolder(folder, m, s);
    if (!stillNewest()) return;
    setEntries(listing.entries);
    setMessage(listing.message);
    setLoading(false);
  }

  function loadProject(m: SpectrumMode, s: DataSource) {
    setRoot(projectPath);
    void load(sourceFolder(projectPath, s), m, s);
  }

  useEffect(() => {
    loadProject(mode, source);
    // A change of project or mode lists the project again; the source stays.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectPath, mode]);

  async function browse() {
    const chosen = await pickDirectory();
    if (!chosen) return;
    setRoot(chosen);
    void load(sourceFolder(chosen, source), mode, source);
  }

  function restoreProject() {
    if (projectPath === "") {
      setMessage(NO_PROJECT_MESSAGE);
      return;
    }
    loadProject(mode, source);
  }

  function switchSource(autoSave: boolean) {
    const next: DataSource = autoSave ? "autoSave" : "modeFiles";
    setSource(next);
    void load(sourceFolder(root, next), mode, next);
  }

  const selected = useMemo(
    () => entries.filter((e) => selection.has(e.id)),
    [entries, selection],
  );

  useEffect(() => {
    if (selected.length === 0) {
      setPeakOn(false);
      setBaseline(null);
      setDragging(false);
    } else if (selected.length > 1 && peakOn) {
      setPeakOn(false);
      setBaseline(null);
      setDragging(false);
      setNoticeOpen(true);
    }
  }, [selected.length, peakOn]);

  function toggle(id: string) {
    setSelection((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  function toggleAll() {
    if (entries.length > 0 && selected.length === entries.length) {
      clearSelection();
    } else {
      setSelection(new Set(entries.map((e) => e.id)));
    }
  }

  const active = chainActive(processing);
  const processed = useMemo(
    () => (active ? processedCurves(selected, processing) : []),
    [active, selected, processing],
  );
  const range = useMemo(
    () =>
      displayedRange(
        operatorRange,
        xSetting,
        dataRange(active ? processed : selected.map(rawCurve)),
      ),
    [operatorRange, xSetting, active, processed, selected],
  );
  useEffect(() => {
    if (!operatorRange) {
      setFields({ min: String(range.min), max: String(range.max) });
    }
  }, [operatorRange, range.min, range.max]);

  const single = useMemo(() => {
    if (selected.length !== 1) return [];
    return curvePoints(active ? processed[0] : rawCurve(selected[0]));
  }, [selected, active, processed]);

  useEffect(() => {
    if (peakOn && baseline === null) setBaseline(defaultBaseline(single));
    // The baseline the operator placed stays when the curve changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [single, peakOn]);

  const peaks = useMemo(
    () => (peakOn ? peaksOf(single, baseline) : []),
    [peakOn, single, baseline],
  );

  function setPeakFinding(on: boolean) {
    if (on && selected.length === 1) {
      setPeakOn(true);
      setBaseline(defaultBaseline(single));
      return;
    }
    setPeakOn(false);
    setBaseline(null);
    setDragging(false);
    if (on) setNoticeOpen(true);
  }

  const labels = useRef<Labels>({ baseline: null, peaks: [], range });
  labels.current = { baseline: peakOn ? baseline : null, peaks, range };
  const plugins = useMemo(() => [labelPlugin(labels)], []);

  const datasets = useMemo(
    () => [
      ...curveDatasets(selected, processing, processed),
      ...(peakOn ? peakDatasets(baseline, peaks, range) : []),
    ],
    [selected, processing, processed, peakOn, baseline, peaks, range],
  );
  const data = useMemo(() => ({ datasets }), [datasets]);
  const options = useMemo(() => chartOptions(range), [range]);

  function pointerY(event: ReactMouseEvent) {
    const chart = chartRef.current;
    if (!chart) return null;
    const box = chart.canvas.getBoundingClientRect();
    return { chart, y: event.clientY - box.top };
  }

  function baselineValue(chart: ChartJS<"line">, y: number) {
    const scale = chart.scales.y;
    return roundBaseline(scale.getValueForPixel(y) ?? 0, scale.max - scale.min);
  }

  function onPointerDown(event: ReactMouseEvent) {
    const at = pointerY(event);
    if (!at || !peakOn || baseline === null) return;
    const lineY = at.chart.scales.y.getPixelForValue(baseline);
    if (Math.abs(at.y - lineY) > GRAB_PX) return;
    setDragging(true);
    setBaseline(baselineValue(at.chart, at.y));
  }

  function onPointerMove(event: ReactMouseEvent) {
    const at = pointerY(event);
    if (!at || !peakOn || baseline === null) return;
    if (dragging) {
      setBaseline(baselineValue(at.chart, at.y));
      return;
    }
    const lineY = at.chart.scales.y.getPixelForValue(baseline);
    setNear(Math.abs(at.y - lineY) <= GRAB_PX);
  }

  function confirmRange() {
    const typed = typedRange(fields.min, fields.max);
    if (typed.range) setOperatorRange(typed.range);
    setMessage(typed.message);
  }

  const fieldNumber = (text: string) => {
    const v = Number(text);
    return Number.isFinite(v) ? v : 0;
  };

  const allSelected = entries.length > 0 && selected.length === entries.length;
  useEffect(() => {
    if (allBox.current) {
      allBox.current.indeterminate = selected.length > 0 && !allSelected;
    }
  }, [selected.length, allSelected]);

  const folder = sourceFolder(root, source);

  return (
    <section className="flex h-full min-h-0 flex-col gap-2 p-3 text-sm">
      <div className="flex items-center gap-2">
        <span className="text-slate-500">数据路径</span>
        <span
          data-testid="data-folder"
          className="min-w-0 flex-1 truncate font-mono text-xs"
        >
          {folder || "未设置"}
        </span>
        <button
          type="button"
          onClick={() => void browse()}
          className="flex items-center gap-1 rounded border border-slate-300 px-2 py-1"
        >
          <FolderOpen className="h-4 w-4" />
          浏览
        </button>
        <button
          type="button"
          disabled={loading || projectPath === ""}
          onClick={restoreProject}
          className="flex items-center gap-1 rounded border border-slate-300 px-2 py-1 disabled:opacity-50"
        >
          <RotateCw className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
          恢复项目路径
        </button>
        {selected.length > 0 && (
          <span className="text-slate-600">已选 {selected.length} 项</span>
        )}
      </div>

      <div className="flex items-center gap-3">
        <RadioGroup
          name="data-mode"
          options={SPECTRUM_MODES.map((m) => ({
            value: m,
            label: MODE_INFO[m].label,
          }))}
          value={mode}
          onChange={setMode}
          className="flex items-center gap-3"
        />
        <CheckOption
          label="自动保存"
          checked={source === "autoSave"}
          onChange={switchSource}
        />
        <span
          data-testid="data-message"
          className="ml-auto text-xs text-slate-600"
        >
          {message}
        </span>
      </div>

      <div className="flex min-h-0 flex-1 gap-3">
        <div className="flex w-72 shrink-0 flex-col overflow-y-auto rounded-lg border border-slate-200 bg-white">
          <label className="flex items-center gap-2 border-b border-slate-200 px-2 py-1.5">
            <input
              ref={allBox}
              type="checkbox"
              checked={allSelected}
              onChange={toggleAll}
            />
            全选 ({entries.length})
          </label>
          {loading ? (
            <p className="p-3 text-slate-400">正在加载...</p>
          ) : entries.length === 0 ? (
            <p className="p-3 text-slate-400">
              {root === "" ? "请先选择项目" : "无匹配文件"}
            </p>
          ) : (
            <ul>
              {entries.map((e) => (
                <li
                  key={e.id}
                  onClick={() => toggle(e.id)}
                  className={`flex cursor-pointer items-start gap-2 px-2 py-1 hover:bg-slate-50 ${selection.has(e.id) ? "bg-sky-50" : ""}`}
                >
                  <input
                    type="checkbox"
                    aria-label={e.name}
                    checked={selection.has(e.id)}
                    onClick={(event) => event.stopPropagation()}
                    onChange={() => toggle(e.id)}
                  />
                  <span className="min-w-0">
                    <span className="block truncate" title={e.name}>
                      {e.name}
                    </span>
                    <span className="block text-xs text-slate-500">
                      {MODE_INFO[e.mode].label}
                      {e.date !== "-" ? ` | ${e.date}` : ""}
                    </span>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </div>

        <div
          data-testid="data-chart"
          className="relative min-w-0 flex-1 rounded-lg border border-slate-200 bg-white p-2"
          style={{ cursor: near || dragging ? "ns-resize" : undefined }}
          onMouseDown={onPointerDown}
          onMouseMove={onPointerMove}
          onMouseUp={() => setDragging(false)}
          onMouseLeave={() => {
            setDragging(false);
            setNear(false);
          }}
        >
          {selected.length === 0 ? (
            <div className="flex h-full items-center justify-center text-slate-400">
              从左侧列表选择文件查看曲线
            </div>
          ) : (
            <Line
              ref={chartRef}
              data={data}
              options={options}
              plugins={plugins}
            />
          )}
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-3 rounded-lg border border-slate-200 bg-white px-3 py-2">
        <span>波长范围</span>
        <input
          type="number"
          aria-label="波长下限"
          value={fields.min}
          onChange={(e) => setFields((f) => ({ ...f, min: e.target.value }))}
          className="w-20 rounded border border-slate-300 px-1"
        />
        <span>~</span>
        <input
          type="number"
          aria-label="波长上限"
          value={fields.max}
          onChange={(e) => setFields((f) => ({ ...f, max: e.target.value }))}
          className="w-20 rounded border border-slate-300 px-1"
        />
        <span>nm</span>
        <button
          type="button"
          onClick={confirmRange}
          className="rounded border border-slate-300 px-2 py-0.5"
        >
          确认
        </button>
        <span className="text-slate-300">|</span>
        <CheckOption
          label="平滑消噪"
          checked={processing.smoothing}
          onChange={(on) => setProcessing((p) => ({ ...p, smoothing: on }))}
        >
          <input
            type="number"
            min={0}
            aria-label="平滑宽度"
            value={processing.smoothingWidth}
            onChange={(e) =>
              setProcessing((p) => ({
                ...p,
                smoothingWidth: Math.max(0, fieldNumber(e.target.value)),
              }))
            }
            className="w-14 rounded border border-slate-300 px-1"
          />
        </CheckOption>
        <CheckOption
          label="傅里叶消噪"
          checked={processing.fourier}
          onChange={(on) => setProcessing((p) => ({ ...p, fourier: on }))}
        />
        <CheckOption
          label="归一化"
          checked={processing.normalize}
          onChange={(on) => setProcessing((p) => ({ ...p, normalize: on }))}
        />
        <CheckOption
          label="导数"
          checked={processing.derivative}
          onChange={(on) => setProcessing((p) => ({ ...p, derivative: on }))}
        >
          <select
            aria-label="导数阶数"
            value={processing.derivativeOrder}
            onChange={(e) =>
              setProcessing((p) => ({
                ...p,
                derivativeOrder: e.target.value === "2" ? 2 : 1,
              }))
            }
            className="rounded border border-slate-300"
          >
            <option value={1}>一阶</option>
            <option value={2}>二阶</option>
          </select>
        </CheckOption>
        <CheckOption
          label="单图寻峰"
          checked={peakOn}
          disabled={selected.length > 1}
          onChange={setPeakFinding}
        />
      </div>

      {noticeOpen && (
        <div
          role="dialog"
          aria-label="单图寻峰"
          className="fixed inset-0 z-40 flex items-center justify-center bg-black/30"
        >
          <div className="w-80 rounded-lg bg-white p-4 shadow-xl">
            <div className="mb-2 flex items-center justify-between">
              <h2 className="font-semibold">单图寻峰</h2>
              <button
                type="button"
                aria-label="关闭"
                onClick={() => setNoticeOpen(false)}
              >
                <X className="h-4 w-4" />
              </button>
            </div>
            <p className="mb-3 text-slate-600">
              该功能仅针对单条曲线有效，请先仅选择一条数据。
            </p>
            <div className="flex justify-end">
              <button
                type="button"
                onClick={() => setNoticeOpen(false)}
                className="rounded bg-blue-600 px-3 py-1 text-white"
              >
                确认
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
