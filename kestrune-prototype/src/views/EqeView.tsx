// The tab "EQE": electroluminescence of a device point by point, with the
// 2450 source meter setting each voltage and the active spectrometer
// measuring the light; results as a table, six plots and two CSV files.

import { useEffect, useMemo, useRef, useState } from "react";
import type { ChartData, ChartOptions } from "chart.js";
import { Line } from "react-chartjs-2";
import { formatMetric } from "../colorimetry/metricFormat";
import type { ChartPoint } from "../processing/peaks";
import { getExecutableDir, writeDataFile } from "../services/deviceBridge";
import {
  acquireSpectrum,
  getDeviceSnapshot,
  getVendor,
} from "../services/deviceService";
import { logError } from "../services/logService";
import { useAppState } from "../state/AppState";
import { PillTab } from "../widgets/PillTab";
import { ValueField } from "../widgets/ValueField";
import "../widgets/lineCharts";
import {
  plotOptions,
  POWER_PLOT,
  powerPlotData,
  RECORD_PLOTS,
  recordPlotData,
} from "./eqe/eqeCharts";
import { eqeDataRoot, RESULT_COLUMNS, type EqeRecord } from "./eqe/eqeFiles";
import type { PowerContext } from "./eqe/eqePower";
import { EqeRunner, type RunDeps, type RunSnapshot } from "./eqe/eqeRun";
import {
  FIELD_NAMES,
  fieldEntry,
  loadEqeSettings,
  PROBE_POSITIONS,
  saveEqeSettings,
  type EqeSettings,
  type NumericKey,
} from "./eqe/eqeSettings";
import { sourceMeterCalls } from "./eqe/sourceMeterCalls";

const FIELDS = (Object.keys(FIELD_NAMES) as NumericKey[]).map(
  (key): [NumericKey, string] => {
    const [name, unit] = FIELD_NAMES[key];
    return [key, `${name}(${unit})`];
  },
);

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function ResultsTable({ records }: { records: EqeRecord[] }) {
  if (records.length === 0) {
    return (
      <div className="flex h-32 items-center justify-center text-sm text-slate-400">
        暂无数据记录
      </div>
    );
  }
  return (
    <table className="w-full text-xs" data-testid="eqe-results">
      <thead className="sticky top-0 bg-slate-50 text-slate-600">
        <tr>
          {RESULT_COLUMNS.map(({ header }) => (
            <th key={header} className="px-2 py-1 text-left font-medium">
              {header}
            </th>
          ))}
        </tr>
      </thead>
      <tbody className="font-mono">
        {records.map((r) => (
          <tr
            key={r.index}
            title={r.suspect ?? undefined}
            data-suspect={r.suspect ? "true" : undefined}
            className={`border-t border-slate-100 ${r.suspect ? "bg-amber-50 text-amber-800" : ""}`}
          >
            {RESULT_COLUMNS.map((c, i) => (
              <td key={c.header} className="whitespace-nowrap px-2 py-0.5">
                {c.shown(r)}
                {i === 0 && r.suspect && (
                  <span className="ml-1 text-amber-600" aria-label={r.suspect}>
                    ⚠
                  </span>
                )}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Plot({
  title,
  data,
  options,
  empty,
}: {
  title: string;
  data: ChartData<"line", ChartPoint[]>;
  options: ChartOptions<"line">;
  empty: boolean;
}) {
  return (
    <div
      className="relative min-h-[12rem] rounded border border-slate-200 bg-white p-1"
      aria-label={title}
    >
      <Line data={data} options={options} />
      {empty && (
        <div className="absolute inset-0 flex items-center justify-center text-sm text-slate-400">
          No data
        </div>
      )}
    </div>
  );
}

function Plots({ snap }: { snap: RunSnapshot }) {
  const empty = snap.records.length === 0 && snap.spectra.length === 0;
  const plots = useMemo(
    () =>
      RECORD_PLOTS.map((p) => ({
        key: p.key,
        title: p.title,
        data: recordPlotData(p, snap.records),
        options: plotOptions(p.title, p.xLabel, p.yLabel, false),
      })),
    [snap.records],
  );
  const power = useMemo(() => powerPlotData(snap.spectra), [snap.spectra]);
  const powerOptions = useMemo(
    () =>
      plotOptions(POWER_PLOT.title, POWER_PLOT.xLabel, POWER_PLOT.yLabel, true),
    [],
  );
  return (
    <div className="grid h-full grid-cols-3 grid-rows-2 gap-2">
      {plots.map((p) => (
        <Plot
          key={p.key}
          title={p.title}
          data={p.data}
          options={p.options}
          empty={empty}
        />
      ))}
      <Plot
        title={POWER_PLOT.title}
        data={power}
        options={powerOptions}
        empty={empty}
      />
    </div>
  );
}

export default function EqeView() {
  const { state, dispatch } = useAppState();
  const [settings, setSettings] = useState<EqeSettings>(() =>
    loadEqeSettings(storage()),
  );
  const [tab, setTab] = useState<"plots" | "results">("results");
  const [programDir, setProgramDir] = useState<string | null>(null);
  const runner = useRef<EqeRunner | null>(null);
  const [snap, setSnap] = useState<RunSnapshot | null>(null);

  // What a run reads at the moment it needs it, not at the moment it began.
  const latest = useRef({ state, dispatch });
  latest.current = { state, dispatch };

  useEffect(() => {
    let live = true;
    void getExecutableDir().then((dir) => {
      if (live) setProgramDir(dir);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const deps: RunDeps = {
      source: sourceMeterCalls,
      acquire: () => acquireSpectrum({ publish: false }),
      powerContext: (): PowerContext => {
        const s = latest.current.state;
        const identity = getDeviceSnapshot();
        return {
          integrationTimeMs: s.acquisition.integrationTime,
          averageCount: s.acquisition.averageCount,
          smoothCount: s.acquisition.smoothCount,
          identitySerial: identity.serialNumber,
          stateSerial: s.device.serialNumber,
          identityType: identity.deviceType,
          stateType: s.device.deviceType,
          vendor: getVendor(),
          storedCalibrations: s.spectrum.storedCalibrations,
          storedCalibration: s.spectrum.storedCalibration,
        };
      },
      projectPath: () => latest.current.state.settings.global.projectPath ?? "",
      stopAcquisition: () =>
        latest.current.dispatch({ type: "SET_RUNNING", payload: false }),
      writeDataFile: (path, content) => writeDataFile(path, content),
      logError,
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      now: () => new Date(),
      clock: () => performance.now(),
    };
    const created = new EqeRunner(deps, setSnap);
    runner.current = created;
    setSnap(created.snapshot());
    return () => {
      runner.current = null;
      void created.dispose();
    };
  }, []);

  const dataRoot = eqeDataRoot(state.settings, programDir);
  if (!snap) return null;
  const busy = snap.busy;
  const last = snap.records[snap.records.length - 1];
  const message = snap.error || snap.notice || snap.status;

  const setNumber = (key: NumericKey, text: string) => {
    const entry = fieldEntry(key, text, settings);
    runner.current?.tell(entry.kind, entry.message);
    const { value } = entry;
    if (value !== null) setSettings((s) => ({ ...s, [key]: value }));
  };

  const saveSettings = () => {
    try {
      const store = storage();
      if (!store) throw new Error("本地存储不可用");
      saveEqeSettings(store, settings);
      runner.current?.setStatus("EQE 设置已保存");
    } catch (error) {
      runner.current?.setStatus(
        `EQE 设置保存失败: ${error instanceof Error ? error.message : String(error)}`,
      );
    }
  };

  const button = (
    label: string,
    onClick: () => void,
    enabled: boolean,
    tone = "border-slate-300 bg-white text-slate-700",
  ) => (
    <button
      type="button"
      disabled={!enabled}
      onClick={onClick}
      className={`rounded border px-3 py-1 text-sm disabled:opacity-50 ${tone}`}
    >
      {label}
    </button>
  );

  return (
    <section className="flex h-full min-h-0 flex-col gap-2 p-3">
      <div className="flex items-center gap-2">
        <PillTab
          active={tab === "plots"}
          label="曲线"
          onClick={() => setTab("plots")}
        />
        <PillTab
          active={tab === "results"}
          label="结果"
          onClick={() => setTab("results")}
        />
        <span
          role="status"
          data-testid="eqe-message"
          className={`ml-auto truncate text-xs ${snap.error ? "text-red-600" : snap.notice ? "text-cyan-700" : "text-slate-500"}`}
        >
          {message}
        </span>
      </div>

      <div className="flex flex-wrap items-center gap-2 rounded-lg border border-slate-200 bg-white p-2">
        {button(
          "单步",
          () => void runner.current?.singleStep(settings),
          !busy,
          "border-blue-600 bg-blue-600 text-white",
        )}
        {button("连续", () => void runner.current?.sweep(settings), !busy)}
        {button(
          "停止",
          () => runner.current?.stop(),
          snap.sweeping,
          "border-red-600 bg-red-600 text-white",
        )}
        <div className="mx-1 h-5 w-px bg-slate-300" />
        {FIELDS.map(([key, label]) => (
          <ValueField
            key={key}
            label={label}
            value={formatMetric(settings[key], 4)}
            disabled={busy}
            onChange={(text) => setNumber(key, text)}
          />
        ))}
        <label className="flex items-center gap-1 text-xs text-slate-600">
          探针编号
          <select
            value={settings.probePosition}
            disabled={busy}
            onChange={(e) =>
              setSettings((s) => ({ ...s, probePosition: e.target.value }))
            }
            className="rounded border border-slate-300 px-1 py-0.5 text-sm"
          >
            {PROBE_POSITIONS.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-1 text-xs text-slate-600">
          <input
            type="checkbox"
            checked={settings.filePrefixEnabled}
            onChange={(e) =>
              setSettings((s) => ({
                ...s,
                filePrefixEnabled: e.target.checked,
              }))
            }
          />
          前缀
        </label>
        <input
          aria-label="文件前缀"
          value={settings.filePrefix}
          disabled={busy || !settings.filePrefixEnabled}
          onChange={(e) =>
            setSettings((s) => ({ ...s, filePrefix: e.target.value }))
          }
          className="w-28 rounded border border-slate-300 px-1.5 py-0.5 text-sm disabled:opacity-50"
        />
        {button("保存设置", saveSettings, !busy)}
        <div className="mx-1 h-5 w-px bg-slate-300" />
        {button(
          "清空列表",
          () => runner.current?.clear(),
          !busy && snap.records.length > 0,
        )}
        {button(
          "另存为",
          () => void runner.current?.exportFiles(settings, dataRoot),
          !busy && snap.records.length > 0,
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-auto rounded-lg border border-slate-200 bg-white p-2">
        {tab === "results" ? (
          <>
            <div className="mb-2 flex items-baseline gap-3">
              <h2 className="text-sm font-semibold">EQE 测量结果</h2>
              <span
                className="truncate text-xs text-slate-500"
                data-testid="eqe-data-root"
              >
                {dataRoot ?? "未设置数据目录"}
              </span>
            </div>
            <ResultsTable records={snap.records} />
          </>
        ) : (
          <Plots snap={snap} />
        )}
      </div>

      <footer className="flex items-center gap-4 text-xs text-slate-600">
        <span className="truncate">{snap.status}</span>
        <span className="ml-auto font-mono">
          当前压流值: {formatMetric(last ? last.voltageV * 1000 : 0, 3)}mV{" "}
          {formatMetric(last ? last.currentMa * 1000 : 0, 3)}uA
        </span>
        <span>记录: {snap.records.length}</span>
      </footer>
    </section>
  );
}
