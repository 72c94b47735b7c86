// The tab "时序": values of the live spectrum at chosen wavelengths, sampled on
// the view's own timer, the last minute drawn and exported as CSV. The shell
// keeps the view mounted, so a run goes on while other tabs show.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Line } from "react-chartjs-2";
import {
  acquireCurrentSpectrum,
  getWavelengthRange,
} from "../services/deviceService";
import { pickSavePath, writeDataFile } from "../services/deviceBridge";
import { buildSpectrumRecord, sameAxis } from "../services/spectrumRecords";
import {
  calibrationRange,
  processSpectrum,
} from "../processing/spectrumProcessing";
import { useSettledAppState } from "../state/AppState";
import type { SpectrumMode } from "../state/settingsModel";
import { TimeSeriesLoop, type LoopTiming } from "./timeseries/timeSeriesLoop";
import {
  seriesChartData,
  seriesChartOptions,
} from "./timeseries/timeSeriesChart";
import {
  addMonitorPoint,
  appendSample,
  changeIntervalUnit,
  commitIntervalText,
  effectiveIntervalMs,
  minimumIntervalMs,
  modeRefusal,
  sampleAt,
  sanitizePrefix,
  seriesCsv,
  seriesFileName,
  seriesMode,
  SERIES_MODES,
  type IntervalUnit,
  type MonitorPoint,
  type Sample,
} from "./timeseries/timeSeriesModel";

const TAG = "[TimeSeriesView]";

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

export default function TimeSeriesView() {
  // Follows the exposure settings and the device, not the live frames.
  const { state, getState } = useSettledAppState();
  const { acquisition, device } = state;

  const [points, setPoints] = useState<MonitorPoint[]>([]);
  const [samples, setSamples] = useState<Sample[]>([]);
  const [running, setRunning] = useState(false);
  const [intervalMs, setIntervalMs] = useState(1000);
  const [intervalText, setIntervalText] = useState("1000");
  const [unit, setUnit] = useState<IntervalUnit>("ms");
  const [prefix, setPrefix] = useState("");
  const [mode, setMode] = useState<SpectrumMode>("counts");
  const [autoY, setAutoY] = useState(true);
  const [fixedY, setFixedY] = useState(seriesMode("counts").defaultRange);
  const [pointText, setPointText] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [timing, setTiming] = useState<LoopTiming | null>(null);
  const [message, setMessage] = useState("");

  // The loop's step reads the newest values, not those of the render that started it.
  const live = useRef({ points, mode, intervalMs });
  live.current = { points, mode, intervalMs };

  const effective = () => {
    const { acquisition: a } = getState();
    return effectiveIntervalMs(
      live.current.intervalMs,
      a.integrationTime,
      a.averageCount,
    );
  };

  const step = useCallback(async () => {
    const frame = await acquireCurrentSpectrum();
    const current = getState();
    const record = buildSpectrumRecord(frame, current, frame.serialNumber);
    const { storedDark, storedReference, storedCalibration } = current.spectrum;
    const { values } = processSpectrum({
      mode: live.current.mode,
      sample: record,
      dark: storedDark && sameAxis(record, storedDark) ? storedDark : null,
      reference:
        storedReference && sameAxis(record, storedReference)
          ? storedReference
          : null,
      responseCoefficients: storedCalibration?.responseCoefficients ?? null,
      responseWavelengthRange: calibrationRange(storedCalibration),
    });
    const watched = live.current.points;
    if (watched.length === 0 || record.wavelengths.length === 0) return;
    const sample = sampleAt(watched, record.wavelengths, values, Date.now());
    setSamples((kept) => appendSample(kept, sample));
  }, [getState]);

  const loopRef = useRef<TimeSeriesLoop | null>(null);
  if (loopRef.current === null) {
    loopRef.current = new TimeSeriesLoop({
      step: () => step(),
      effectiveMs: () => effective(),
      onTiming: setTiming,
      onFailure: (error) => {
        console.warn(`${TAG} acquisition failed:`, error);
        setRunning(false);
        setMessage(`时序采集失败: ${messageOf(error) || "请检查光谱仪连接"}`);
      },
    });
  }
  const loop = loopRef.current;

  useEffect(() => () => loop.stop(), [loop]);

  // New exposure settings or another device: the spacing measured so far no longer applies.
  useEffect(() => {
    loop.restart();
  }, [
    loop,
    acquisition.integrationTime,
    acquisition.averageCount,
    acquisition.smoothCount,
    device.deviceType,
    device.serialNumber,
  ]);

  const toggleRunning = () => {
    if (running) {
      loop.stop();
      setRunning(false);
    } else {
      setMessage("");
      setTiming(null);
      setRunning(true);
      loop.start();
    }
  };

  const chooseMode = (next: SpectrumMode) => {
    if (next === mode) return;
    const { storedDark, storedReference, storedCalibration } =
      getState().spectrum;
    const refusal = modeRefusal(next, {
      hasDark: !!storedDark,
      hasReference: !!storedReference,
      hasCalibration: (storedCalibration?.responseCoefficients.length ?? 0) > 0,
    });
    if (refusal) {
      setMessage(refusal);
      return;
    }
    setMode(next);
    setMessage("");
  };

  const range = getWavelengthRange();
  const addPoint = () => {
    const result = addMonitorPoint(points, pointText, range, Date.now());
    if (result.kind === "ignored") return;
    if (result.kind === "refused") {
      setMessage(result.message);
      return;
    }
    setPoints([...points, result.point]);
    setPointText("");
    setMessage("");
  };

  const commitInterval = () => {
    const next = commitIntervalText(intervalText, unit, intervalMs);
    setIntervalMs(next.intervalMs);
    setIntervalText(next.text);
  };

  const changeUnit = (next: IntervalUnit) => {
    const converted = changeIntervalUnit(intervalText, unit, next, intervalMs);
    setUnit(next);
    setIntervalMs(converted.intervalMs);
    setIntervalText(converted.text);
  };

  const save = async () => {
    if (samples.length === 0 || points.length === 0) {
      setMessage("暂无时序数据可保存");
      return;
    }
    const safePrefix = sanitizePrefix(prefix);
    if (safePrefix === "") {
      setMessage("请输入文件前缀");
      return;
    }
    const path = await pickSavePath(
      seriesFileName(safePrefix, new Date(), mode),
    );
    if (!path) return;
    try {
      await writeDataFile(path, seriesCsv(points, samples));
      setMessage("时序数据已保存");
    } catch (error) {
      console.warn(`${TAG} save failed:`, error);
      setMessage(`保存失败: ${messageOf(error) || "未知错误"}`);
    }
  };

  const modeInfo = seriesMode(mode);
  const floor = minimumIntervalMs(
    acquisition.integrationTime,
    acquisition.averageCount,
  );
  const effectiveNow = effectiveIntervalMs(
    intervalMs,
    acquisition.integrationTime,
    acquisition.averageCount,
  );
  const data = useMemo(
    () => seriesChartData(points, samples),
    [points, samples],
  );
  const options = useMemo(
    () => seriesChartOptions(modeInfo.axisTitle, autoY ? null : fixedY),
    [modeInfo.axisTitle, autoY, fixedY],
  );

  const button =
    "rounded border border-slate-300 px-2 py-1 text-xs hover:bg-slate-100 disabled:opacity-50";
  return (
    <section className="flex h-full min-h-0 gap-3 p-3 text-sm">
      <aside className="flex w-72 shrink-0 flex-col gap-3 overflow-auto">
        <div className="flex flex-wrap gap-1" role="group" aria-label="模式">
          {SERIES_MODES.map((m) => (
            <button
              key={m.key}
              type="button"
              aria-pressed={m.key === mode}
              onClick={() => chooseMode(m.key)}
              className={`rounded px-2 py-1 text-xs ${
                m.key === mode
                  ? "bg-blue-600 text-white"
                  : "border border-slate-300 text-slate-700 hover:bg-slate-100"
              }`}
            >
              {m.button}
            </button>
          ))}
        </div>

        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={toggleRunning}
            className={`rounded px-3 py-1 text-white ${
              running ? "bg-amber-600" : "bg-blue-600"
            }`}
          >
            {running ? "暂停" : "开始"}
          </button>
          <button type="button" className={button} onClick={() => void save()}>
            保存
          </button>
        </div>

        <label
          className="flex items-center gap-2"
          title="实际间隔不小于积分时间×平均次数再加 10 ms"
        >
          <span className="w-16 shrink-0">采样间隔</span>
          <input
            aria-label="采样间隔"
            className="w-24 rounded border border-slate-300 px-1"
            value={intervalText}
            onChange={(e) => setIntervalText(e.target.value)}
            onBlur={commitInterval}
            onKeyDown={(e) => {
              if (e.key === "Enter") commitInterval();
            }}
          />
          <select
            aria-label="间隔单位"
            value={unit}
            disabled={running}
            onChange={(e) => changeUnit(e.target.value as IntervalUnit)}
            className="rounded border border-slate-300"
          >
            <option value="ms">ms</option>
            <option value="s">s</option>
            <option value="min">min</option>
          </select>
        </label>
        <div
          className="text-xs text-slate-500"
          title={`设定 ${intervalMs} ms；最低 ${floor} ms`}
          data-testid="time-series-timing"
        >
          {`有效 ${timing?.effectiveMs ?? effectiveNow} ms | 实际 ${
            timing?.actualMs == null ? "--" : Math.round(timing.actualMs)
          } ms | 超限 ${timing?.overruns ?? 0}`}
        </div>

        <label className="flex items-center gap-2">
          <span className="w-16 shrink-0">文件前缀</span>
          <input
            aria-label="文件前缀"
            placeholder="如 A1"
            disabled={running}
            className="w-32 rounded border border-slate-300 px-1"
            value={prefix}
            onChange={(e) => setPrefix(e.target.value)}
          />
        </label>

        <div className="flex items-center gap-2">
          <span className="w-16 shrink-0">监测点</span>
          <input
            aria-label="监测点"
            placeholder={`${Math.round(range.min)}~${Math.round(range.max)}`}
            className="w-24 rounded border border-slate-300 px-1"
            value={pointText}
            onChange={(e) => setPointText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") addPoint();
            }}
          />
          <button type="button" className={button} onClick={addPoint}>
            添加
          </button>
        </div>

        <div className="rounded border border-slate-200">
          <div className="flex items-center justify-between border-b border-slate-200 px-2 py-1">
            <span className="font-semibold">已监测波长</span>
            <span className="flex gap-1">
              <button
                type="button"
                className={button}
                disabled={selected === null}
                onClick={() => {
                  setPoints(points.filter((p) => p.id !== selected));
                  setSelected(null);
                }}
              >
                删除
              </button>
              <button
                type="button"
                className={button}
                disabled={points.length === 0}
                onClick={() => {
                  setPoints([]);
                  setSelected(null);
                }}
              >
                全删
              </button>
            </span>
          </div>
          {points.length === 0 ? (
            <div className="px-2 py-3 text-center text-xs text-slate-400">
              <div>输入波长后点击添加</div>
              <div>或按回车</div>
            </div>
          ) : (
            <ul aria-label="已监测波长">
              {points.map((p) => (
                <li
                  key={p.id}
                  onClick={() => setSelected(p.id)}
                  className={`flex cursor-pointer items-center gap-2 px-2 py-1 ${
                    p.id === selected ? "bg-blue-50" : ""
                  }`}
                >
                  <input
                    type="checkbox"
                    aria-label={`显示 ${p.wavelength.toFixed(3)} nm`}
                    checked={p.visible}
                    onClick={(e) => e.stopPropagation()}
                    onChange={() =>
                      setPoints(
                        points.map((q) =>
                          q.id === p.id ? { ...q, visible: !q.visible } : q,
                        ),
                      )
                    }
                  />
                  <span
                    className="inline-block h-2 w-4 rounded"
                    style={{ backgroundColor: p.color }}
                  />
                  <span>{p.wavelength.toFixed(3)} nm</span>
                </li>
              ))}
            </ul>
          )}
        </div>

        {message && (
          <div role="status" className="text-xs text-amber-700">
            {message}
          </div>
        )}
      </aside>

      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-center gap-2">
          <label className="flex items-center gap-1 text-xs">
            <input
              type="checkbox"
              checked={autoY}
              onChange={(e) => setAutoY(e.target.checked)}
            />
            Y轴自适应
          </label>
          <button
            type="button"
            className={button}
            onClick={() => {
              setAutoY(false);
              setFixedY(modeInfo.defaultRange);
            }}
          >
            默认
          </button>
        </div>
        <div
          className="relative min-h-0 flex-1"
          data-testid="time-series-chart"
        >
          <Line data={data} options={options} />
        </div>
      </div>
    </section>
  );
}
