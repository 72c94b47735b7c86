// The radiometric calibration screen: lamp file, dark, S0, compute, save; or
// the device's stored calibration when it has one. It works on the spectra
// the acquisition loop puts into the application state and never acquires.

import { useEffect, useMemo, useRef, useState } from "react";
import {
  commitCalibrationFile,
  loadRadiometricCalibration,
  stageCalibrationFile,
} from "../services/calibrationStore";
import { useAppState } from "../state/AppState";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import {
  buildChannels,
  deviceWavelengthsOf,
  keySerialOf,
  settingsParams,
} from "./calibration/calibrationChannels";
import { CalibrationChart } from "./calibration/CalibrationChart";
import {
  chartDatasets,
  mainSeries,
  rangeKeyOf,
  rangeSetting,
  xRange,
  yAxisTitle,
  yRange,
  type DrawInputs,
} from "./calibration/calibrationDisplay";
import { LatestOnly, lookupCalibration } from "./calibration/calibrationLookup";
import {
  SavedDialog,
  SideTablePanel,
  StatusRow,
} from "./calibration/CalibrationPanels";
import { planSave, runSave } from "./calibration/calibrationSave";
import {
  coefficientRows,
  coefficientTable,
  darkTable,
  hasChartData,
  lampTable,
  s0Table,
  statusChips,
} from "./calibration/calibrationTables";
import { CalibrationToolbar } from "./calibration/CalibrationToolbar";
import {
  canCompute,
  compute,
  emptyWork,
  errorText,
  loadLamp,
  takeDark,
  takeS0,
  type ChartMode,
  type Step,
} from "./calibration/calibrationWorkflow";

export interface CalibrationViewProps {
  onOperationTip: (tip: string) => void;
  projectPath?: string;
}

const COMPUTE_DELAY_MS = 50;
const NO_DATA_TEXT =
  "当前视图没有有效数据。请检查灯文件波长范围、暗背景和 S0 是否与设备波长一致。";

/** Enough samples to tell one device's axis from another without joining 4096 numbers. */
function axisKey(wavelengths: number[]): string {
  const step = Math.max(1, Math.floor(wavelengths.length / 16));
  const samples: number[] = [];
  for (let i = 0; i < wavelengths.length; i += step)
    samples.push(wavelengths[i]);
  return `${wavelengths.length}:${samples.join(",")}:${wavelengths[wavelengths.length - 1]}`;
}

export default function CalibrationView({
  onOperationTip,
}: CalibrationViewProps) {
  const { state, dispatch, getState } = useAppState();
  const { acquisition, spectrum, settings } = state;
  const storedCalibration = spectrum.storedCalibration;
  const deviceSerial = currentDeviceSerial(state);

  const [calibrating, setCalibrating] = useState(() => !storedCalibration);
  const [recalibrating, setRecalibrating] = useState(false);
  const [work, setWork] = useState(emptyWork);
  const workRef = useRef(work);
  workRef.current = work;
  const [computing, setComputing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [chartMode, setChartMode] = useState<ChartMode>("coefficients");
  const [dialogOpen, setDialogOpen] = useState(false);
  const loopStarted = useRef(false);
  const lookups = useRef(new LatestOnly());
  const fileInput = useRef<HTMLInputElement>(null);
  const tipRef = useRef(onOperationTip);
  tipRef.current = onOperationTip;
  const tip = (messages: string[]) =>
    messages.forEach((m) => tipRef.current(m));

  const channels = useMemo(
    () => buildChannels(state, deviceSerial),
    [
      acquisition.latestSpectra,
      acquisition.latestSpectrum,
      acquisition.integrationTime,
      acquisition.averageCount,
      acquisition.smoothCount,
      state.device.deviceType,
      deviceSerial,
    ],
  );
  const deviceWavelengths = deviceWavelengthsOf(state);
  const wavelengthsKey = axisKey(deviceWavelengths);
  const keySerial = keySerialOf(channels, deviceSerial);
  const acquisitionSettings = settingsParams(state);

  // Looking for the device's calibration: on opening, on another device,
  // stored calibration or axis, and once recalibration ends.
  useEffect(() => {
    if (recalibrating) return;
    const isCurrent = lookups.current.take();
    const inputs = {
      serial: deviceSerial,
      stored: storedCalibration,
      deviceWavelengths: deviceWavelengthsOf(getState()),
    };
    void lookupCalibration(inputs, loadRadiometricCalibration, isCurrent).then(
      (outcome) => {
        if (!outcome || !isCurrent()) return;
        if (outcome.store) {
          dispatch({ type: "STORE_CALIBRATION", payload: outcome.store });
        }
        setCalibrating(outcome.calibrating);
        if (outcome.chartMode) setChartMode(outcome.chartMode);
        if (outcome.message) tipRef.current(outcome.message);
      },
    );
    const guard = lookups.current;
    return () => guard.cancel();
  }, [
    deviceSerial,
    storedCalibration,
    wavelengthsKey,
    recalibrating,
    dispatch,
    getState,
  ]);

  // Another device: nothing of the previous one's work may carry over.
  const previousSerial = useRef(deviceSerial);
  useEffect(() => {
    const previous = previousSerial.current;
    previousSerial.current = deviceSerial;
    if (!deviceSerial || deviceSerial === previous) return;
    const stored = getState().spectrum.storedCalibration;
    setWork(emptyWork());
    setRecalibrating(false);
    setCalibrating(!stored);
    setChartMode(stored ? "coefficients" : "spectrum");
  }, [deviceSerial, getState]);

  useEffect(() => {
    if (!(recalibrating && calibrating)) {
      loopStarted.current = false;
      return;
    }
    if (loopStarted.current) return;
    loopStarted.current = true;
    if (!acquisition.isRunning)
      dispatch({ type: "SET_RUNNING", payload: true });
  }, [recalibrating, calibrating, acquisition.isRunning, dispatch]);

  function apply(step: Step) {
    if (step.work) setWork(step.work);
    if (step.chartMode) setChartMode(step.chartMode);
    if (step.stopLoop) dispatch({ type: "SET_RUNNING", payload: false });
    tip(step.messages);
  }

  async function onLampChosen(file: File | undefined) {
    if (fileInput.current) fileInput.current.value = "";
    if (!file) return;
    let text: string;
    try {
      text = await file.text();
    } catch {
      tip(["文件读取失败"]);
      return;
    }
    apply(loadLamp(workRef.current, file.name, text));
  }

  function onCompute() {
    const pressed = work;
    const ctx = {
      channels,
      keySerial,
      deviceWavelengths,
      settings: acquisitionSettings,
    };
    setComputing(true);
    setTimeout(() => {
      try {
        apply(compute(pressed, ctx));
      } catch (error) {
        tip([`计算失败：${errorText(error)}`]);
      } finally {
        setComputing(false);
      }
    }, COMPUTE_DELAY_MS);
  }

  async function onSave() {
    const pressed = work;
    const planned = planSave(pressed, {
      channels,
      keySerial,
      deviceSerial,
      deviceType: state.device.deviceType,
      deviceWavelengths,
      vendor: state.device.vendor,
      settings: acquisitionSettings,
      now: new Date().toISOString(),
    });
    if (!planned) return;
    if ("message" in planned) {
      tip([planned.message]);
      return;
    }
    setSaving(true);
    try {
      const outcome = await runSave(
        planned.plan,
        { stage: stageCalibrationFile, commit: commitCalibrationFile },
        dispatch,
      );
      tip(outcome.messages);
      if (outcome.complete) {
        setWork((current) =>
          current.results === pressed.results
            ? { ...current, saved: true }
            : current,
        );
        setRecalibrating(false);
        setCalibrating(false);
        dispatch({ type: "SET_RUNNING", payload: false });
        setChartMode("coefficients");
        setDialogOpen(true);
      }
    } catch (error) {
      tip([`保存失败：${errorText(error)}`]);
    } finally {
      setSaving(false);
    }
  }

  function onRecalibrate() {
    setWork(emptyWork());
    setRecalibrating(true);
    setCalibrating(true);
    loopStarted.current = true;
    dispatch({ type: "SET_RUNNING", payload: true });
    setChartMode("spectrum");
    tip(["已进入重新定标模式，请按流程采集暗背景、S0 并计算保存"]);
  }

  function onRangeMode(mode: "auto" | "global") {
    const current = getState().settings;
    const key = rangeKeyOf(chartMode);
    dispatch({
      type: "APPLY_SETTINGS",
      payload: {
        ...current,
        calibration: {
          ...current.calibration,
          [key]: { ...current.calibration[key], mode },
        },
      },
    });
  }

  const draw: DrawInputs = useMemo(
    () => ({
      channels,
      keySerial,
      deviceWavelengths,
      calibrating,
      work,
      chartMode,
      storedCalibration,
      storedCalibrations: spectrum.storedCalibrations,
      latest: acquisition.latestSpectrum,
      settings: acquisitionSettings,
    }),
    [
      channels,
      keySerial,
      wavelengthsKey,
      calibrating,
      work,
      chartMode,
      storedCalibration,
      spectrum.storedCalibrations,
      acquisition.latestSpectrum,
      acquisitionSettings.integrationTimeMs,
    ],
  );
  const view = useMemo(() => {
    const series = mainSeries(draw);
    const rows = coefficientRows(draw, series);
    return {
      series,
      datasets: chartDatasets(draw, series),
      tables: [
        lampTable(draw),
        darkTable(draw),
        s0Table(draw),
        coefficientTable(draw, series, rows),
      ],
      status: statusChips(draw),
      hasData: hasChartData(draw, series, rows),
    };
  }, [draw]);
  const setting = rangeSetting(chartMode, settings.calibration);
  const x = useMemo(
    () => xRange(draw, view.series, settings.spectrum.xRange),
    [draw, view.series, settings.spectrum.xRange],
  );
  const y = useMemo(() => yRange(setting, view.series), [setting, view.series]);

  const hasDark = Object.keys(work.dark).length > 0;
  const hasResults = Object.keys(work.results).length > 0;
  const keyResult = work.results[keySerial];

  return (
    <section className="flex h-full min-h-0 flex-col bg-slate-50">
      <CalibrationToolbar
        enabled={{
          lamp: calibrating,
          dark: calibrating,
          s0: calibrating && hasDark,
          compute: calibrating && canCompute(work) && !computing,
          save: calibrating && hasResults && !work.saved && !saving,
        }}
        computing={computing}
        saving={saving}
        chartMode={chartMode}
        rangeMode={setting.mode}
        integrationTime={acquisition.integrationTime}
        averageCount={acquisition.averageCount}
        smoothCount={acquisition.smoothCount}
        onLamp={() => fileInput.current?.click()}
        onDark={() => apply(takeDark(work, channels))}
        onS0={() => apply(takeS0(work, channels))}
        onCompute={onCompute}
        onSave={() => void onSave()}
        onRecalibrate={onRecalibrate}
        onChartMode={setChartMode}
        onRangeMode={onRangeMode}
      />
      <input
        ref={fileInput}
        type="file"
        accept=".lmp,.txt"
        aria-label="灯文件"
        className="hidden"
        onChange={(e) => void onLampChosen(e.target.files?.[0])}
      />
      <div className="flex min-h-0 flex-1 gap-2 p-2">
        <aside className="flex w-[252px] shrink-0 flex-col gap-2 overflow-y-auto">
          {view.tables.map((table) => (
            <SideTablePanel key={table.title} table={table} />
          ))}
        </aside>
        <div className="flex min-w-0 flex-1 flex-col rounded border border-slate-200 bg-white">
          <div
            data-testid="calibration-chart"
            className="relative min-h-0 flex-1 p-2"
          >
            {acquisition.acquisitionError ? (
              <p className="p-4 text-sm text-red-600">
                {acquisition.acquisitionError}
              </p>
            ) : view.hasData ? (
              <CalibrationChart
                datasets={view.datasets}
                x={x}
                y={y}
                yTitle={yAxisTitle(view.series, calibrating)}
              />
            ) : (
              <p className="p-4 text-sm text-slate-500">{NO_DATA_TEXT}</p>
            )}
          </div>
          <StatusRow
            chips={view.status.chips}
            warnings={view.status.warnings}
            lampNotice={view.status.lampNotice}
          />
        </div>
      </div>
      {dialogOpen && keyResult && (
        <SavedDialog
          validCount={keyResult.validCount}
          validRange={keyResult.validWavelengthRange}
          warnings={keyResult.warnings}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </section>
  );
}
