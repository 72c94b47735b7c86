// Sections "光谱设置" and "定标设置": display ranges per mode and data type,
// the wavelength range shared by both, the save range and the defaults.

import { RotateCcw } from "lucide-react";
import {
  defaultSettings,
  SPECTRUM_MODES,
  type OptionalRange,
  type SettingsRecord,
  type ValueRange,
} from "../../state/settingsModel";
import { MODE_LABELS } from "./GlobalSection";
import { BoundInput, Heading, RangeMessage, SettingsField } from "./fields";
import {
  CALIBRATION_RANGES,
  rangeProblem,
  shownWavelengthRange,
  wavelengthRangeProblem,
} from "./settingsChecks";

export type Edit = (change: (draft: SettingsRecord) => void) => void;

const DEFAULTS = defaultSettings();
const cell = "border-b border-slate-100 px-2 py-1";
const head =
  "border-b border-slate-200 px-2 py-1 text-left font-medium text-slate-600";

function ResetButton({
  title,
  disabled,
  onClick,
}: {
  title: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className="ml-2 rounded p-0.5 text-slate-500 hover:bg-slate-100 disabled:opacity-40"
    >
      <RotateCcw className="h-3.5 w-3.5" />
    </button>
  );
}

function rangeText(r: ValueRange, unit = "") {
  return `${r.min} - ${r.max}${unit}`;
}

/** The wavelength row: editing a bound in save-range mode "auto" moves the save range too. */
function WavelengthRow({
  working,
  device,
  edit,
  modeCell,
}: {
  working: SettingsRecord;
  device: ValueRange;
  edit: Edit;
  modeCell: boolean;
}) {
  const shown = shownWavelengthRange(working.spectrum.xRange, device);
  const setBound = (bound: "min" | "max", value: number) =>
    edit((d) => {
      d.spectrum.xRange = { ...d.spectrum.xRange, [bound]: value };
      if (d.spectrum.saveRangeMode === "auto") {
        d.spectrum.saveRange = { ...d.spectrum.saveRange, [bound]: value };
      }
    });
  return (
    <tr>
      <td className={cell}>
        波长范围
        <RangeMessage
          text={wavelengthRangeProblem(working.spectrum.xRange, device)}
        />
      </td>
      <td className={cell}>
        <BoundInput
          label="最小波长"
          value={shown.min}
          onChange={(v) => setBound("min", v)}
        />
      </td>
      <td className={cell}>
        <BoundInput
          label="最大波长"
          value={shown.max}
          onChange={(v) => setBound("max", v)}
        />
      </td>
      <td className={cell}>
        {rangeText(device, " nm")}
        <ResetButton
          title="恢复设备读取范围"
          onClick={() =>
            edit((d) => {
              d.spectrum.xRange = { min: null, max: null };
              if (d.spectrum.saveRangeMode === "auto") {
                d.spectrum.saveRange = { ...device };
              }
            })
          }
        />
      </td>
      {modeCell && <td className={cell}>显示</td>}
    </tr>
  );
}

export function SpectrumSection({
  working,
  device,
  edit,
  onValidity,
}: {
  working: SettingsRecord;
  device: ValueRange;
  edit: Edit;
  onValidity: (key: string, valid: boolean) => void;
}) {
  const s = working.spectrum;
  const auto = s.saveRangeMode === "auto";
  const save: OptionalRange = auto ? s.xRange : s.saveRange;
  const shownSave = shownWavelengthRange(save, device);
  const setSave = (bound: "min" | "max", value: number) =>
    edit((d) => {
      d.spectrum.saveRange = { ...d.spectrum.saveRange, [bound]: value };
    });
  const setMode = (mode: "auto" | "manual") =>
    edit((d) => {
      d.spectrum.saveRange =
        mode === "auto"
          ? shownWavelengthRange(d.spectrum.xRange, device)
          : shownWavelengthRange(d.spectrum.saveRange, device);
      d.spectrum.saveRangeMode = mode;
    });
  const defaultField = (
    key:
      "defaultIntegrationTime" | "defaultAverageCount" | "defaultSmoothCount",
    label: string,
    unit?: string,
  ) => (
    <SettingsField
      label={label}
      unit={unit}
      value={s[key]}
      onChange={(v) => edit((d) => void (d.spectrum[key] = v))}
      fieldKey={`spectrum.${key}`}
      onValidity={onValidity}
    />
  );
  return (
    <div className="text-sm">
      <Heading>Y轴显示范围</Heading>
      <table className="w-full">
        <thead>
          <tr>
            {["测量模式", "最小值", "最大值", "默认范围"].map((h) => (
              <th key={h} className={head}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {SPECTRUM_MODES.map((mode) => {
            const range = s.yRanges[mode];
            const label = MODE_LABELS.find(([m]) => m === mode)?.[1] ?? mode;
            const setBound = (bound: "min" | "max", value: number) =>
              edit((d) => {
                d.spectrum.yRanges[mode] = {
                  ...d.spectrum.yRanges[mode],
                  [bound]: value,
                };
              });
            return (
              <tr key={mode}>
                <td className={cell}>
                  {label}
                  <RangeMessage text={rangeProblem(range)} />
                </td>
                <td className={cell}>
                  <BoundInput
                    label={`${label} 最小值`}
                    value={range?.min}
                    onChange={(v) => setBound("min", v)}
                  />
                </td>
                <td className={cell}>
                  <BoundInput
                    label={`${label} 最大值`}
                    value={range?.max}
                    onChange={(v) => setBound("max", v)}
                  />
                </td>
                <td className={cell}>
                  {rangeText(DEFAULTS.spectrum.yRanges[mode])}
                  <ResetButton
                    title="恢复默认范围"
                    onClick={() =>
                      edit((d) => {
                        d.spectrum.yRanges[mode] = {
                          ...DEFAULTS.spectrum.yRanges[mode],
                        };
                      })
                    }
                  />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>

      <Heading>X轴显示范围</Heading>
      <table className="w-full">
        <thead>
          <tr>
            {["范围类型", "最小波长", "最大波长", "设备读取范围", "模式"].map(
              (h) => (
                <th key={h} className={head}>
                  {h}
                </th>
              ),
            )}
          </tr>
        </thead>
        <tbody>
          <WavelengthRow
            working={working}
            device={device}
            edit={edit}
            modeCell
          />
          <tr>
            <td className={cell}>
              保存范围
              {!auto && (
                <RangeMessage
                  text={wavelengthRangeProblem(s.saveRange, device)}
                />
              )}
            </td>
            <td className={cell}>
              <BoundInput
                label="保存最小波长"
                value={shownSave.min}
                disabled={auto}
                onChange={(v) => setSave("min", v)}
              />
            </td>
            <td className={cell}>
              <BoundInput
                label="保存最大波长"
                value={shownSave.max}
                disabled={auto}
                onChange={(v) => setSave("max", v)}
              />
            </td>
            <td className={cell}>
              {rangeText(device, " nm")}
              <ResetButton
                title="恢复设备读取范围"
                disabled={auto}
                onClick={() =>
                  edit(
                    (d) =>
                      void (d.spectrum.saveRange = { min: null, max: null }),
                  )
                }
              />
            </td>
            <td className={cell}>
              <label className="mr-2">
                <input
                  type="radio"
                  name="saveRangeMode"
                  checked={auto}
                  onChange={() => setMode("auto")}
                />{" "}
                自动
              </label>
              <label>
                <input
                  type="radio"
                  name="saveRangeMode"
                  checked={!auto}
                  onChange={() => setMode("manual")}
                />{" "}
                手动
              </label>
            </td>
          </tr>
        </tbody>
      </table>

      <Heading>默认采集参数</Heading>
      {defaultField("defaultIntegrationTime", "积分时间", "ms")}
      {defaultField("defaultAverageCount", "平均次数")}
      {defaultField("defaultSmoothCount", "平滑次数")}
    </div>
  );
}

export function CalibrationSection({
  working,
  device,
  edit,
  onValidity,
}: {
  working: SettingsRecord;
  device: ValueRange;
  edit: Edit;
  onValidity: (key: string, valid: boolean) => void;
}) {
  const c = working.calibration;
  const modeButton = (active: boolean) =>
    `rounded px-2 py-0.5 text-xs ${active ? "bg-blue-600 text-white" : "border border-slate-300"}`;
  return (
    <div className="text-sm">
      <div className="flex items-center gap-2 py-1">
        <span className="w-28 shrink-0 text-slate-600">标准灯数据路径</span>
        <span className="truncate">{c.standardLampPath}</span>
        <button
          type="button"
          className="rounded border border-slate-300 px-2 py-0.5"
        >
          {" 浏览"}
        </button>
      </div>
      <SettingsField
        label="校准波长间隔"
        unit="nm"
        value={c.wavelengthInterval}
        onChange={(v) =>
          edit((d) => void (d.calibration.wavelengthInterval = v))
        }
        fieldKey={"calibration.wavelengthInterval"}
        onValidity={onValidity}
      />
      <Heading>Y轴显示范围</Heading>
      <table className="w-full">
        <thead>
          <tr>
            {["数据类型", "最小值", "最大值", "默认范围", "模式"].map((h) => (
              <th key={h} className={head}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {CALIBRATION_RANGES.map(({ key, label }) => {
            const range = c[key];
            const fallback = DEFAULTS.calibration[key];
            const setBound = (bound: "min" | "max", value: number) =>
              edit((d) => {
                d.calibration[key] = {
                  ...d.calibration[key],
                  [bound]: value,
                  mode: "manual",
                };
              });
            const toGlobal = () =>
              edit(
                (d) =>
                  void (d.calibration[key] = { ...fallback, mode: "global" }),
              );
            return (
              <tr key={key}>
                <td className={cell}>
                  {label}
                  {range.mode === "manual" && (
                    <RangeMessage text={rangeProblem(range)} />
                  )}
                </td>
                <td className={cell}>
                  <BoundInput
                    label={`${label} 最小值`}
                    value={range.min}
                    onChange={(v) => setBound("min", v)}
                  />
                </td>
                <td className={cell}>
                  <BoundInput
                    label={`${label} 最大值`}
                    value={range.max}
                    onChange={(v) => setBound("max", v)}
                  />
                </td>
                <td className={cell}>
                  {rangeText(fallback)}
                  <ResetButton title="恢复默认范围" onClick={toGlobal} />
                </td>
                <td className={`${cell} flex gap-1`}>
                  <button
                    type="button"
                    className={modeButton(range.mode === "auto")}
                    onClick={() =>
                      edit(
                        (d) =>
                          void (d.calibration[key] = {
                            ...d.calibration[key],
                            mode: "auto",
                          }),
                      )
                    }
                  >
                    自动
                  </button>
                  <button
                    type="button"
                    className={modeButton(range.mode === "global")}
                    onClick={toGlobal}
                  >
                    全局
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Heading>X轴显示范围</Heading>
      <table className="w-full">
        <thead>
          <tr>
            {["坐标轴", "最小波长", "最大波长", "设备读取范围"].map((h) => (
              <th key={h} className={head}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          <WavelengthRow
            working={working}
            device={device}
            edit={edit}
            modeCell={false}
          />
        </tbody>
      </table>
    </div>
  );
}
