// The panel of the timed auto-save: a column beside the view, so that it
// hides neither the chart nor the view's own readouts.

import { useEffect, useMemo, useRef, useState } from "react";
import { X } from "lucide-react";
import {
  acquireCurrentSpectrum,
  getDeviceSnapshot,
  getWavelengthRange,
  type SpectrumFrame,
} from "../services/deviceService";
import type { SaveFrameOptions } from "../services/saveMeasurementFrame";
import {
  autoSaveStamp,
  localDateTime,
  projectFolder,
} from "../services/spectrumFiles";
import { MODE_INFO } from "../processing/spectrumModes";
import { useAppState } from "../state/AppState";
import type { SpectrumMode } from "../state/settingsModel";
import { roundTo3 } from "../toolbar/parameterInput";
import {
  AutoSaveRun,
  countLimit,
  deadlineOf,
  intervalMs,
  optionalNumber,
  rangeProblem,
  remainingText,
  startProblem,
  type RunConfig,
  type RunProgress,
} from "./autosave/autoSaveRun";

export interface AutoSavePanelProps {
  onSaveFrame: (
    frame: SpectrumFrame,
    options: SaveFrameOptions,
  ) => Promise<string | null>;
  onClose: () => void;
  /** The toolbar's device check; false when it refused. */
  deviceGuard: () => boolean;
  /** Each step's outcome: null when it saved, else why not. */
  onOutcome: (failure: string | null) => void;
  /** The running acquisition's next spectrum; null when it is not running. */
  nextLiveFrame: () => Promise<SpectrumFrame | null>;
}

const CAPTIONS: Record<SpectrumMode, string> = {
  counts: "光谱值",
  dark: "扣暗光谱",
  abs: "吸光度",
  trans: "透射率",
  ref: "反射率",
  power: "光功率",
};

const PANEL_WIDTH = 430;

function localInputValue(date: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}T${p(date.getHours())}:${p(date.getMinutes())}`;
}

function startRange(bound: number | null | undefined, device: number) {
  const value =
    typeof bound === "number" && Number.isFinite(bound) ? bound : device;
  return roundTo3(value);
}

export default function AutoSavePanel({
  onSaveFrame,
  onClose,
  deviceGuard,
  onOutcome,
  nextLiveFrame,
}: AutoSavePanelProps) {
  const { state, getState } = useAppState();
  const mode = state.spectrum.mode;
  const projectPath = state.settings.global.projectPath;
  const serial = getDeviceSnapshot().serialNumber || state.device.serialNumber;

  const [fields, setFields] = useState(() => {
    const device = getWavelengthRange();
    const x = state.settings.spectrum.xRange;
    return {
      interval: "5",
      unit: "s" as "s" | "min",
      stopKind: "count" as "count" | "deadline",
      count: "100",
      deadline: localInputValue(new Date(Date.now() + 3600000)),
      wlMin: startRange(x.min, device.min),
      wlMax: startRange(x.max, device.max),
      wlStep: "1",
      round: true,
      prefix: "",
    };
  });
  const [progress, setProgress] = useState<RunProgress>({
    saved: 0,
    failed: 0,
    lastFile: "",
    lastError: "",
    message: "",
    running: false,
  });
  const [notice, setNotice] = useState("");
  const [now, setNow] = useState(Date.now());
  const sessionStart = useRef("");

  const saveFrame = useRef(onSaveFrame);
  saveFrame.current = onSaveFrame;
  const guard = useRef(deviceGuard);
  guard.current = deviceGuard;
  const outcome = useRef(onOutcome);
  outcome.current = onOutcome;
  const nextLive = useRef(nextLiveFrame);
  nextLive.current = nextLiveFrame;
  const run = useMemo(
    () =>
      new AutoSaveRun({
        latest: () => {
          const { isRunning, latestSpectrum } = getState().acquisition;
          return isRunning ? latestSpectrum : null;
        },
        liveFailure: () => {
          const { isRunning, lastFailure } = getState().acquisition;
          return isRunning ? lastFailure : null;
        },
        nextLive: () => nextLive.current(),
        acquire: acquireCurrentSpectrum,
        save: (frame, options) => saveFrame.current(frame, options),
        now: () => Date.now(),
        report: setProgress,
        guard: () => guard.current(),
        outcome: (failure) => outcome.current(failure),
      }),
    [getState],
  );
  useEffect(() => () => run.cancel(), [run]);

  const deadlineRunning = progress.running && fields.stopKind === "deadline";
  useEffect(() => {
    if (!deadlineRunning) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [deadlineRunning]);

  const set = <K extends keyof typeof fields>(
    key: K,
    value: (typeof fields)[K],
  ) => setFields((f) => ({ ...f, [key]: value }));

  const interval = intervalMs(fields.interval, fields.unit);
  const limit = countLimit(fields.count);
  const step = optionalNumber(fields.wlStep);

  function config(): RunConfig {
    return {
      intervalMs: interval,
      stop:
        fields.stopKind === "count"
          ? { kind: "count", limit }
          : { kind: "deadline", at: deadlineOf(fields.deadline, 0) ?? 0 },
      options: {
        prefix: fields.prefix.trim(),
        sessionStart: sessionStart.current,
        wlRangeMin: optionalNumber(fields.wlMin),
        wlRangeMax: optionalNumber(fields.wlMax),
        wlInterval: step !== undefined && step > 0 ? step : undefined,
        wlRound: fields.round,
      },
    };
  }

  function start() {
    const problem = startProblem(
      { projectPath: projectPath ?? "", ...fields },
      config().options,
      getWavelengthRange(),
      Date.now(),
    );
    if (problem) {
      setNotice(problem);
      return;
    }
    setNotice("");
    sessionStart.current = localDateTime(new Date());
    run.start(config());
  }

  async function saveOnce() {
    const problem = rangeProblem(config().options, getWavelengthRange());
    if (problem) {
      setNotice(problem);
      return;
    }
    if (!sessionStart.current) sessionStart.current = localDateTime(new Date());
    setNotice("");
    await run.saveOnce(config());
  }

  const locked = progress.running;
  const info = MODE_INFO[mode];
  const example = `${fields.prefix.trim() ? fields.prefix.trim() + "-" : ""}${autoSaveStamp(new Date(now)).slice(0, 13)}-000-${info.abbreviation}.csv`;
  const deadline = deadlineOf(fields.deadline, 0);
  const input =
    "rounded border border-slate-300 px-1.5 py-0.5 font-mono text-xs disabled:bg-slate-100";

  return (
    <aside
      role="dialog"
      aria-label="自动保存"
      className="flex shrink-0 flex-col overflow-y-auto border-l border-slate-200 bg-white text-sm"
      style={{ width: PANEL_WIDTH }}
    >
      <header className="flex items-center justify-between border-b border-slate-200 px-3 py-2">
        <div>
          <p className="font-semibold text-slate-800">自动保存</p>
          <p className="text-xs text-slate-500">按当前模式周期保存测量数据</p>
        </div>
        <button type="button" aria-label="关闭" onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </header>
      <div className="space-y-2 px-3 py-2 text-xs">
        <div className="grid grid-cols-2 gap-x-2 text-slate-600">
          <span>
            {CAPTIONS[mode]} ({info.unit})
          </span>
          <span>{serial || "未连接"}</span>
          <span className="col-span-2 truncate font-mono">
            {projectPath
              ? projectFolder(projectPath, "autosave")
              : "未设置项目路径"}
          </span>
        </div>
        <label className="flex items-center gap-2">
          <span className="w-16">测量间隔</span>
          <input
            aria-label="测量间隔"
            className={`${input} w-20`}
            disabled={locked}
            value={fields.interval}
            onChange={(e) => set("interval", e.target.value)}
          />
          <select
            className={input}
            disabled={locked}
            value={fields.unit}
            onChange={(e) => set("unit", e.target.value as "s" | "min")}
          >
            <option value="s">秒</option>
            <option value="min">分</option>
          </select>
        </label>
        <div className="flex items-center gap-2">
          <select
            className={input}
            disabled={locked}
            value={fields.stopKind}
            onChange={(e) =>
              set("stopKind", e.target.value as "count" | "deadline")
            }
          >
            <option value="count">测量次数</option>
            <option value="deadline">截止时间</option>
          </select>
          {fields.stopKind === "count" ? (
            <input
              aria-label="测量次数"
              className={`${input} w-20`}
              disabled={locked}
              value={fields.count}
              onChange={(e) => set("count", e.target.value)}
            />
          ) : (
            <input
              aria-label="截止时间"
              type="datetime-local"
              className={input}
              disabled={locked}
              value={fields.deadline}
              onChange={(e) => set("deadline", e.target.value)}
            />
          )}
        </div>
        <div className="flex items-center gap-1">
          <span className="w-16">波长范围</span>
          <input
            aria-label="起始波长"
            className={`${input} w-20`}
            disabled={locked}
            value={fields.wlMin}
            onChange={(e) => set("wlMin", e.target.value)}
          />
          <span>~</span>
          <input
            aria-label="结束波长"
            className={`${input} w-20`}
            disabled={locked}
            value={fields.wlMax}
            onChange={(e) => set("wlMax", e.target.value)}
          />
          <span>间隔</span>
          <input
            aria-label="波长间隔"
            className={`${input} w-12`}
            disabled={locked}
            value={fields.wlStep}
            onChange={(e) => set("wlStep", e.target.value)}
          />
          <span>nm</span>
          <label className="flex items-center gap-1">
            <input
              type="checkbox"
              disabled={locked}
              checked={fields.round}
              onChange={(e) => set("round", e.target.checked)}
            />
            取整
          </label>
        </div>
        <label className="flex items-center gap-2">
          <span className="w-16">文件前缀</span>
          <input
            aria-label="文件前缀"
            className={`${input} flex-1`}
            placeholder="如 A1（可留空）"
            disabled={locked}
            value={fields.prefix}
            onChange={(e) => set("prefix", e.target.value)}
          />
        </label>
        <p className="truncate font-mono text-slate-500">{example}</p>
        <div className="flex items-center gap-2">
          {progress.running ? (
            <button
              type="button"
              className="rounded bg-red-600 px-3 py-1 text-white"
              onClick={() => run.stop()}
            >
              停止
            </button>
          ) : (
            <button
              type="button"
              className="rounded bg-blue-600 px-3 py-1 text-white"
              onClick={start}
            >
              开始
            </button>
          )}
          <button
            type="button"
            className="rounded border border-slate-300 px-3 py-1 disabled:opacity-50"
            disabled={locked}
            onClick={() => void saveOnce()}
          >
            立即保存一次
          </button>
        </div>
        {(notice || progress.message) && (
          <p className="text-slate-700">{notice || progress.message}</p>
        )}
        <div className="space-y-0.5 text-slate-600">
          <p>
            已保存 {progress.saved} 次
            {progress.failed > 0 && `，失败 ${progress.failed} 次`}
          </p>
          {progress.lastFile && (
            <p className="truncate">最近: {progress.lastFile}</p>
          )}
          {progress.lastError && (
            <p className="truncate text-red-600">错误: {progress.lastError}</p>
          )}
          {progress.running && fields.stopKind === "count" && (
            <div className="h-1.5 rounded bg-slate-100">
              <div
                className="h-1.5 rounded bg-blue-500"
                style={{
                  width: `${Math.min(100, Math.round((progress.saved / limit) * 100))}%`,
                }}
              />
            </div>
          )}
          {deadlineRunning && deadline !== null && (
            <p>{remainingText(deadline - now, interval)}</p>
          )}
        </div>
      </div>
    </aside>
  );
}
