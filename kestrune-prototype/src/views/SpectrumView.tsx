// The main measuring screen: the latest spectrum in the selected mode, with
// zoom, ruler, peak tracking, overlays of saved files and the file buttons.
// It only reads the application state; the shell drives the device.

import {
  memo,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import {
  FolderOpen,
  Ruler,
  Save,
  SaveAll,
  SlidersHorizontal,
  List,
  X,
} from "lucide-react";
import {
  computeFwhm,
  findLocalPeak,
  findPeaksAboveBaseline,
  nearestPointIndex,
  type ChartPoint,
  type FwhmResult,
  type PeakPoint,
} from "../processing/peaks";
import { MODE_INFO } from "../processing/spectrumModes";
import { compactTimestamp } from "../services/spectrumFiles";
import { useAppStore, useSettledAppState } from "../state/AppState";
import { runningStatus } from "../state/runningStatus";
import { projectFolder } from "../services/spectrumFiles";
import { ErrorBoundary } from "../widgets/ErrorBoundary";
import { DisplayRangeDialog } from "./spectrum/DisplayRangeDialog";
import { OpenSpectrumDialog } from "./spectrum/OpenSpectrumDialog";
import { useSpectrumOverlays } from "./spectrum/overlays";
import { SaveFileDialog } from "./spectrum/SaveFileDialog";
import {
  SpectrumChart,
  type SpectrumChartHandle,
} from "./spectrum/SpectrumChart";
import type { ChartContent } from "./spectrum/spectrumChartConfig";
import {
  autoYRange,
  boxAction,
  copyPointText,
  fixedYRange,
  formatModeValue,
  menuPosition,
  MENU_WIDTH,
  rememberedDisplay,
  VIEW_MODES,
  visiblePoints,
  xAxisRange,
} from "./spectrum/spectrumDisplay";
import { saveSpectrum, saveSpectrumAs } from "./spectrum/spectrumSaving";

export { InfoCard, ValueRow } from "./spectrum/InfoCard";

const BASELINE_GRAB_PX = 16;
const RULER_GRAB_PX = 10;
const LOCAL_PEAK_WINDOW = 20;
const MAX_PEAK_LABELS = 12;
const TOAST_MS = 1800;

type Box = { xMin: number; xMax: number; yMin: number; yMax: number };
type Pixel = { x: number; y: number };
type Tracking =
  | { kind: "local"; dataX: number }
  | { kind: "baseline"; baseline: number }
  | null;

const STATUS_TEXT: Record<string, string> = {
  ready: "READY",
  monitoring: "采集中...",
  complete: "COMPLETE",
  error: "ERROR",
};

function samePeaks(a: PeakPoint[], b: PeakPoint[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (p, i) =>
        p.index === b[i].index &&
        Math.abs(p.x - b[i].x) <= 0.001 &&
        Math.abs(p.y - b[i].y) <= 0.001,
    )
  );
}

function SpectrumView() {
  // Renders for what the operator changes; live frames come in below.
  const { state, dispatch, getState } = useSettledAppState();
  const appStore = useAppStore();
  const store = useMemo(() => ({ getState, dispatch }), [getState, dispatch]);
  const { acquisition, spectrum, settings } = state;
  const mode = spectrum.mode;
  const caption = VIEW_MODES.find((m) => m.key === mode) ?? VIEW_MODES[0];
  const chartRef = useRef<SpectrumChartHandle | null>(null);
  const containerRef = useRef<HTMLDivElement | null>(null);

  const [autoY, setAutoY] = useState(false);
  const [zoom, setZoom] = useState<Box | null>(null);
  const [rulerOn, setRulerOn] = useState(false);
  const [rulerPinned, setRulerPinned] = useState(false);
  const [rulerX, setRulerX] = useState<number | null>(null);
  const [readout, setReadout] = useState<ChartPoint | null>(null);
  const [drag, setDrag] = useState<"ruler" | "baseline" | null>(null);
  const [hover, setHover] = useState<"ruler" | "baseline" | null>(null);
  const [box, setBox] = useState<{ start: Pixel; current: Pixel } | null>(null);
  const [tracking, setTracking] = useState<Tracking>(null);
  const [peaks, setPeaks] = useState<PeakPoint[]>([]);
  const [liveFwhm, setLiveFwhm] = useState(false);
  const [fwhm, setFwhm] = useState<FwhmResult | null>(null);
  const [menu, setMenu] = useState<{
    dataX: number;
    dataY: number;
    left: number;
    top: number;
  } | null>(null);
  const [dialog, setDialog] = useState<
    "open" | "save" | "saveAs" | "range" | null
  >(null);
  const [legendShown, setLegendShown] = useState(true);
  const [toast, setToast] = useState("");
  const overlays = useSpectrumOverlays();
  const frameRequest = useRef<number | null>(null);

  const displayOf = useMemo(() => rememberedDisplay(), []);
  // The newest frame, also when only a live frame brought this render about.
  const display = displayOf(getState());

  const x = zoom
    ? { min: zoom.xMin, max: zoom.xMax }
    : xAxisRange(settings.spectrum.xRange, {
        min: acquisition.wlMin,
        max: acquisition.wlMax,
      });
  const visible = useMemo(
    () => visiblePoints(display.points, x),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [display.points, x.min, x.max],
  );
  const fixedY = useMemo(
    () => fixedYRange(mode, settings.spectrum.yRanges),
    [mode, settings.spectrum.yRanges],
  );
  const y = zoom
    ? { min: zoom.yMin, max: zoom.yMax }
    : (autoY && autoYRange(display.points, x, acquisition.isRunning)) || fixedY;
  const baseline = tracking?.kind === "baseline" ? tracking.baseline : null;

  // Status of the shared spectrum state follows the acquisition. While it is
  // stopped, a failed action from the toolbar has set the status itself.
  const liveFailure = acquisition.isRunning ? acquisition.lastFailure : null;
  useEffect(() => {
    const next = acquisition.acquisitionError
      ? "error"
      : acquisition.isRunning
        ? runningStatus(acquisition)
        : "ready";
    dispatch({ type: "SET_SPECTRUM_STATUS", payload: next });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    acquisition.acquisitionError,
    acquisition.isRunning,
    liveFailure,
    dispatch,
  ]);

  // A new mode or range starts the analysis afresh.
  const yr = settings.spectrum.yRanges[mode];
  const xr = settings.spectrum.xRange;
  useEffect(() => {
    setZoom(null);
    setTracking(null);
    setPeaks([]);
    setFwhm(null);
    setRulerPinned(false);
    setDrag(null);
  }, [mode, xr?.min, xr?.max, yr?.min, yr?.max]);

  // Peak tracking follows every frame.
  useEffect(() => {
    let next: PeakPoint[] = [];
    if (tracking?.kind === "local") {
      const peak = findLocalPeak(
        visible,
        nearestPointIndex(visible, tracking.dataX),
        LOCAL_PEAK_WINDOW,
      );
      next = peak ? [peak] : [];
    } else if (tracking?.kind === "baseline") {
      next = findPeaksAboveBaseline(visible, tracking.baseline);
    }
    setPeaks((current) => (samePeaks(current, next) ? current : next));
    setFwhm(liveFwhm && next[0] ? computeFwhm(visible, next[0]) : null);
  }, [visible, tracking, liveFwhm]);

  // A ruler left in place reads each new frame's unsmoothed value.
  useEffect(() => {
    if (!rulerOn || !rulerPinned || drag || rulerX === null) return;
    const { wavelengths, values } = display.modeSeries;
    let best = -1;
    for (let i = 0; i < wavelengths.length; i += 1) {
      if (
        best < 0 ||
        Math.abs(wavelengths[i] - rulerX) < Math.abs(wavelengths[best] - rulerX)
      )
        best = i;
    }
    if (best < 0 || !Number.isFinite(values[best])) return;
    const value = values[best];
    setReadout((r) =>
      r && Math.abs(r.y - value) < 0.001
        ? r
        : { x: wavelengths[best], y: value },
    );
  }, [display.modeSeries, rulerOn, rulerPinned, drag, rulerX]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(""), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  useEffect(() => {
    const release = () => setDrag((d) => (d ? null : d));
    window.addEventListener("mouseup", release);
    return () => window.removeEventListener("mouseup", release);
  }, []);

  // -------------------------------------------------------------------------
  // Pixels and data

  const area = () => chartRef.current?.chart()?.chartArea ?? null;
  const toPixelX = (v: number) => {
    const a = area();
    return a ? a.left + ((v - x.min) / (x.max - x.min)) * a.width : 0;
  };
  const toPixelY = (v: number) => {
    const a = area();
    return a ? a.bottom - ((v - y.min) / (y.max - y.min)) * a.height : 0;
  };
  const toData = (p: Pixel) => {
    const a = area();
    if (!a) return { x: x.min, y: y.min };
    return {
      x: x.min + ((p.x - a.left) / a.width) * (x.max - x.min),
      y: y.min + ((a.bottom - p.y) / a.height) * (y.max - y.min),
    };
  };
  const pointer = (event: ReactMouseEvent): Pixel => {
    const rect = containerRef.current!.getBoundingClientRect();
    const a = area();
    const px = event.clientX - rect.left;
    const py = event.clientY - rect.top;
    if (!a) return { x: px, y: py };
    return {
      x: Math.min(a.right, Math.max(a.left, px)),
      y: Math.min(a.bottom, Math.max(a.top, py)),
    };
  };
  // The drawn point of the newest frame, which this render may not have seen.
  const nearestVisible = (dataX: number) => {
    const points = visiblePoints(displayOf(getState()).points, x);
    const i = nearestPointIndex(points, dataX);
    return i >= 0 ? points[i] : null;
  };

  function placeRuler(dataX: number) {
    const point = nearestVisible(dataX);
    if (!point) return;
    setRulerX(point.x);
    setReadout(point);
  }

  function stopTracking() {
    setTracking(null);
    setPeaks([]);
    setFwhm(null);
  }

  function onMouseDown(event: ReactMouseEvent) {
    setMenu(null);
    if (event.button !== 0) return;
    const p = pointer(event);
    if (
      baseline !== null &&
      Math.abs(p.y - toPixelY(baseline)) <= BASELINE_GRAB_PX
    ) {
      setDrag("baseline");
      return;
    }
    if (
      rulerOn &&
      rulerPinned &&
      rulerX !== null &&
      Math.abs(p.x - toPixelX(rulerX)) <= RULER_GRAB_PX
    ) {
      setDrag("ruler");
      return;
    }
    if (rulerOn) {
      placeRuler(toData(p).x);
      setRulerPinned(true);
      return;
    }
    setBox({ start: p, current: p });
  }

  function onMouseMove(event: ReactMouseEvent) {
    const p = pointer(event);
    const data = toData(p);
    if (drag === "baseline") {
      if (frameRequest.current !== null) return;
      frameRequest.current = requestAnimationFrame(() => {
        frameRequest.current = null;
        setLiveFwhm(false);
        setTracking({
          kind: "baseline",
          baseline: Math.round(data.y * 100) / 100,
        });
      });
      return;
    }
    if (drag === "ruler") {
      placeRuler(data.x);
      return;
    }
    if (box) {
      setBox({ ...box, current: p });
      return;
    }
    const nearBaseline =
      baseline !== null &&
      Math.abs(p.y - toPixelY(baseline)) <= BASELINE_GRAB_PX;
    const nearRuler =
      rulerOn &&
      rulerX !== null &&
      Math.abs(p.x - toPixelX(rulerX)) <= RULER_GRAB_PX;
    setHover(nearBaseline ? "baseline" : nearRuler ? "ruler" : null);
    if (rulerOn && !rulerPinned) placeRuler(data.x);
  }

  function onMouseUp() {
    if (drag === "ruler") setRulerPinned(true);
    if (drag) {
      setDrag(null);
      return;
    }
    if (!box) return;
    const action = boxAction(box.start, box.current);
    if (action !== "none") {
      if (action === "zoom") {
        const a = toData(box.start);
        const b = toData(box.current);
        if (b.x > a.x && a.y > b.y) {
          setZoom({ xMin: a.x, xMax: b.x, yMin: b.y, yMax: a.y });
        }
      } else {
        setZoom(null);
      }
      setAutoY(false);
      stopTracking();
    }
    setBox(null);
  }

  function onContextMenu(event: ReactMouseEvent) {
    event.preventDefault();
    if (box) return;
    const rect = containerRef.current!.getBoundingClientRect();
    const p = pointer(event);
    const data = toData(p);
    const at = menuPosition(
      { x: event.clientX - rect.left, y: event.clientY - rect.top },
      { width: rect.width, height: rect.height },
      tracking !== null,
    );
    setMenu({ dataX: data.x, dataY: data.y, ...at });
  }

  async function copyPoint(dataX: number) {
    const point = nearestVisible(dataX);
    if (!point) {
      setToast("当前无可复制数据点");
      return;
    }
    try {
      await navigator.clipboard.writeText(copyPointText(mode, point));
      setToast("当前点数据已复制");
    } catch {
      setToast("复制失败");
    }
  }

  const menuItems: [string, () => void][] = menu
    ? [
        ["重置缩放", () => (setZoom(null), setAutoY(false))],
        ["复制当前点", () => void copyPoint(menu.dataX)],
        [
          "定位寻峰",
          () => (
            setTracking({ kind: "local", dataX: menu.dataX }),
            setLiveFwhm(false)
          ),
        ],
        [
          "自动寻峰",
          () => (
            setTracking({
              kind: "baseline",
              baseline: Math.round(menu.dataY * 100) / 100,
            }),
            setLiveFwhm(false)
          ),
        ],
        [
          "实时半高宽",
          () => (
            setTracking({ kind: "local", dataX: menu.dataX }),
            setLiveFwhm(true)
          ),
        ],
        [
          "清空标签",
          () => (
            stopTracking(),
            setRulerOn(false),
            setRulerPinned(false),
            setReadout(null)
          ),
        ],
        ...(tracking
          ? ([["停止跟踪", stopTracking]] as [string, () => void][])
          : []),
      ]
    : [];

  // -------------------------------------------------------------------------
  // Files

  const projectPath = settings.global.projectPath;
  const info = MODE_INFO[mode];
  const stamp = compactTimestamp(new Date());
  const analysis = { peakMarkers: peaks, fwhm, baseline };

  const inputs = {
    points: display.points,
    frameCurves: display.frameCurves,
    overlays: overlays.overlays,
    x,
    y,
    baseline,
    peaks,
    fwhm,
  };
  const content: ChartContent = {
    inputs,
    axisTitle: caption.axisTitle,
    legend: display.frameCurves !== null,
  };

  // A live frame goes straight into the chart. The view renders again only
  // when something it draws itself follows the frame: the automatic Y range,
  // tracked peaks, a pinned ruler's readout or the processing warning.
  const [, renderFrame] = useReducer((n: number) => n + 1, 0);
  const live = useRef({
    content,
    followsFrames: false,
    warning: display.warning,
  });
  live.current = {
    content,
    followsFrames: autoY || tracking !== null || (rulerOn && rulerPinned),
    warning: display.warning,
  };
  useEffect(() => {
    let seen = appStore.getState().acquisition;
    return appStore.subscribe(() => {
      const current = appStore.getState();
      const { latestSpectrum, latestSpectra } = current.acquisition;
      if (
        latestSpectrum === seen.latestSpectrum &&
        latestSpectra === seen.latestSpectra
      )
        return;
      seen = current.acquisition;
      const next = displayOf(current);
      const view = live.current;
      if (view.followsFrames || next.warning !== view.warning) {
        renderFrame();
        return;
      }
      chartRef.current?.show({
        ...view.content,
        inputs: {
          ...view.content.inputs,
          points: next.points,
          frameCurves: next.frameCurves,
        },
        legend: next.frameCurves !== null,
      });
    });
  }, [appStore, displayOf]);
  const a = area();
  const inside = (px: number, py: number) =>
    !!a && px >= a.left && px <= a.right && py >= a.top && py <= a.bottom;

  return (
    <section className="flex h-full flex-col gap-2 p-3">
      <div className="flex flex-wrap items-center gap-1">
        {VIEW_MODES.map((m) => (
          <button
            key={m.key}
            type="button"
            onClick={() =>
              dispatch({ type: "SET_SPECTRUM_MODE", payload: m.key })
            }
            className={`rounded px-3 py-1 text-sm ${m.key === mode ? "bg-blue-600 text-white" : "border border-slate-300 bg-white hover:bg-slate-50"}`}
          >
            {m.label}
          </button>
        ))}
        <div className="mx-2 h-5 w-px bg-slate-200" />
        <ToolButton
          icon={FolderOpen}
          label="打开"
          onClick={() => setDialog("open")}
        />
        <ToolButton
          icon={Save}
          label="保存"
          onClick={() => setDialog("save")}
        />
        <ToolButton
          icon={SaveAll}
          label="另存为"
          onClick={() => setDialog("saveAs")}
        />
        <ToolButton
          icon={SlidersHorizontal}
          label="显示范围"
          onClick={() => setDialog("range")}
        />
        <button
          type="button"
          title="按当前波长范围自动调整Y轴"
          onClick={() => setAutoY(true)}
          className={`rounded px-2 py-1 text-xs ${autoY ? "bg-blue-100 text-blue-700" : "hover:bg-slate-100"}`}
        >
          Y自动
        </button>
        <button
          type="button"
          onClick={() => setAutoY(false)}
          className={`rounded px-2 py-1 text-xs ${!autoY ? "bg-blue-100 text-blue-700" : "hover:bg-slate-100"}`}
        >
          全局
        </button>
        <ToolButton
          icon={Ruler}
          label="标尺"
          active={rulerOn}
          onClick={() => {
            if (rulerOn) {
              setRulerPinned(false);
              setReadout(null);
              setDrag(null);
            }
            setRulerOn(!rulerOn);
          }}
        />
        <ToolButton
          icon={List}
          label="图例"
          active={legendShown}
          onClick={() => setLegendShown(!legendShown)}
        />
        <div className="flex-1" />
        <span className="font-mono text-xs text-slate-500">
          STATUS:{" "}
          {STATUS_TEXT[spectrum.status] ??
            String(spectrum.status).toUpperCase()}
        </span>
      </div>

      {acquisition.acquisitionError && (
        <div
          role="alert"
          className="rounded border border-red-200 bg-red-50 px-3 py-1.5 text-sm text-red-700"
        >
          {acquisition.acquisitionError}
        </div>
      )}

      <div
        ref={containerRef}
        className="relative min-h-0 flex-1 rounded-md border border-slate-200 bg-white"
        style={{
          cursor:
            hover === "baseline"
              ? "ns-resize"
              : hover === "ruler" || drag === "ruler"
                ? "ew-resize"
                : rulerOn
                  ? "crosshair"
                  : "default",
        }}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={onMouseUp}
        onContextMenu={onContextMenu}
        data-testid="spectrum-chart"
      >
        <ErrorBoundary
          fallback={
            <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-red-600">
              图表渲染异常
              <button
                type="button"
                className="rounded border border-red-300 px-2 py-0.5"
                onClick={() => window.location.reload()}
              >
                刷新
              </button>
            </div>
          }
        >
          <SpectrumChart ref={chartRef} {...content} />
        </ErrorBoundary>

        {display.warning && (
          <div className="pointer-events-none absolute left-1/2 top-2 -translate-x-1/2 rounded bg-amber-50 px-3 py-1 text-xs text-amber-700 shadow">
            {display.warning}
          </div>
        )}

        {peaks.slice(0, MAX_PEAK_LABELS).map((p) => {
          const px = toPixelX(p.x);
          const py = toPixelY(p.y);
          return inside(px, py) ? (
            <span
              key={p.index}
              className="pointer-events-none absolute -translate-x-1/2 -translate-y-full font-mono text-[11px] text-red-600"
              style={{ left: px, top: py - 6 }}
            >
              {p.x.toFixed(1)} nm
            </span>
          ) : null;
        })}

        {fwhm && (
          <span
            className="pointer-events-none absolute -translate-x-1/2 -translate-y-full font-mono text-[11px] text-orange-600"
            style={{
              left: toPixelX((fwhm.left.x + fwhm.right.x) / 2),
              top: toPixelY(fwhm.halfHeight) - 4,
            }}
          >
            FWHM {fwhm.width.toFixed(2)} nm
          </span>
        )}

        {baseline !== null && a && baseline >= y.min && baseline <= y.max && (
          <span
            title="拖动调整基线"
            className="absolute -translate-y-1/2 cursor-ns-resize rounded bg-violet-600 px-1.5 font-mono text-[11px] text-white"
            style={{ left: a.left + 4, top: toPixelY(baseline) }}
          >
            基线 {baseline.toFixed(2)}
          </span>
        )}

        {rulerOn &&
          rulerX !== null &&
          a &&
          rulerX >= x.min &&
          rulerX <= x.max && (
            <>
              <div
                className="pointer-events-none absolute w-px bg-slate-700"
                style={{ left: toPixelX(rulerX), top: a.top, height: a.height }}
              />
              {readout && (
                <span
                  className="pointer-events-none absolute rounded bg-slate-800 px-1.5 py-0.5 font-mono text-[11px] text-white"
                  style={{ left: toPixelX(rulerX) + 6, top: a.top + 4 }}
                >
                  {readout.x.toFixed(2)} nm ·{" "}
                  {formatModeValue(mode, readout.y, 2)} {info.unit}
                </span>
              )}
            </>
          )}

        {box && (
          <div
            className="pointer-events-none absolute border border-blue-500 bg-blue-500/10"
            style={{
              left: Math.min(box.start.x, box.current.x),
              top: Math.min(box.start.y, box.current.y),
              width: Math.abs(box.current.x - box.start.x),
              height: Math.abs(box.current.y - box.start.y),
            }}
          />
        )}

        {menu && (
          <ul
            role="menu"
            className="absolute z-20 rounded border border-slate-200 bg-white py-px shadow-lg"
            style={{ left: menu.left, top: menu.top, width: MENU_WIDTH }}
            onMouseDown={(e) => e.stopPropagation()}
          >
            {menuItems.map(([label, act]) => (
              <li key={label}>
                <button
                  type="button"
                  role="menuitem"
                  className="block h-[33px] w-full px-3 text-left text-sm hover:bg-slate-100"
                  onClick={() => {
                    act();
                    setMenu(null);
                  }}
                >
                  {label}
                </button>
              </li>
            ))}
          </ul>
        )}

        {legendShown && overlays.overlays.length > 0 && (
          <div
            className="absolute right-2 top-2 z-10 w-64 rounded border border-slate-200 bg-white/95 p-2 text-xs shadow"
            onMouseDown={(e) => e.stopPropagation()}
          >
            <div className="mb-1 flex items-center justify-between font-semibold">
              <span>图例 ({overlays.overlays.length})</span>
              <button
                type="button"
                aria-label="关闭"
                onClick={() => setLegendShown(false)}
              >
                <X className="h-3.5 w-3.5" />
              </button>
            </div>
            {overlays.overlays.map((o) => (
              <div key={o.id} className="flex items-center gap-1.5 py-0.5">
                <input
                  type="checkbox"
                  checked={o.visible}
                  title={o.visible ? "隐藏曲线" : "显示曲线"}
                  onChange={() => overlays.toggle(o.id)}
                />
                <input
                  type="color"
                  value={o.color}
                  title="曲线颜色"
                  onChange={(e) => overlays.setColor(o.id, e.target.value)}
                  className="h-4 w-5"
                />
                <span className="min-w-0 flex-1 truncate font-mono">
                  {o.name}
                </span>
                <button
                  type="button"
                  title="恢复默认颜色"
                  onClick={() => overlays.resetColor(o.id)}
                >
                  ↺
                </button>
                <button
                  type="button"
                  title="移除曲线"
                  onClick={() => overlays.remove(o.id)}
                >
                  <X className="h-3 w-3" />
                </button>
              </div>
            ))}
          </div>
        )}

        {toast && (
          <div
            role="status"
            className="pointer-events-none absolute bottom-3 left-1/2 -translate-x-1/2 rounded bg-slate-800 px-3 py-1 text-xs text-white"
          >
            {toast}
          </div>
        )}
      </div>

      {dialog === "open" && (
        <OpenSpectrumDialog
          initialMode={mode}
          folder={projectFolder(projectPath, "data")}
          onClose={() => setDialog(null)}
          onOpen={overlays.addFiles}
        />
      )}
      {dialog === "save" && (
        <SaveFileDialog
          title="保存数据"
          mode="save"
          defaultName={`${info.abbreviation}_${stamp}`}
          extension={info.extension}
          outputExtension={info.extension}
          folder={projectFolder(projectPath, "data")}
          placeholderDefault
          onClose={() => setDialog(null)}
          onSave={async (name, path) => {
            const text = await saveSpectrum(
              getState(),
              displayOf(getState()),
              analysis,
              name,
              path,
            );
            if (text === null) return; // kept: the dialog stays for another name
            setDialog(null);
            setToast(text);
          }}
        />
      )}
      {dialog === "saveAs" && (
        <SaveFileDialog
          title="另存为数据"
          mode="saveAs"
          defaultName={`${info.abbreviation}_${stamp}_${info.abbreviation}`}
          extension=".csv"
          outputExtension=".csv"
          folder={projectFolder(projectPath, "csv")}
          placeholderDefault
          onClose={() => setDialog(null)}
          onSave={async (name, _path, folder) => {
            const text = await saveSpectrumAs(
              getState(),
              displayOf(getState()),
              name,
              folder,
            );
            if (text === null) return;
            setDialog(null);
            setToast(text);
          }}
        />
      )}
      {dialog === "range" && (
        <DisplayRangeDialog
          store={store}
          x={x}
          y={y}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setAutoY(false);
            setZoom(null);
            setDialog(null);
            setToast("显示范围已保存");
          }}
        />
      )}
    </section>
  );
}

function ToolButton({
  icon: Icon,
  label,
  active = false,
  onClick,
}: {
  icon: typeof Save;
  label: string;
  active?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex items-center gap-1 rounded px-2 py-1 text-xs ${active ? "bg-blue-100 text-blue-700" : "text-slate-700 hover:bg-slate-100"}`}
    >
      <Icon className="h-4 w-4" />
      {label}
    </button>
  );
}

export default memo(SpectrumView);
