// Section "光谱设置": display ranges per mode, the wavelength and save ranges
// and the default acquisition parameters.

import { SPECTRUM_MODES, type OptionalRange } from "../../state/settingsModel";
import { getVendor } from "../../services/deviceService";
import { countLimitFor, countProblem } from "../../services/device/countLimits";
import { normalizeVendor } from "../../services/device/vendor";
import { MODE_LABELS } from "./GlobalSection";
import { BoundInput, Heading, RangeMessage, SettingsField } from "./fields";
import {
  cell,
  DEFAULTS,
  rangeText,
  ResetButton,
  TableHead,
  WavelengthRow,
  type SectionProps,
} from "./rangeTable";
import {
  rangeProblem,
  shownWavelengthRange,
  wavelengthRangeProblem,
} from "./settingsChecks";

export function SpectrumSection({
  working,
  device,
  edit,
  onValidity,
}: SectionProps) {
  const s = working.spectrum;
  const auto = s.saveRangeMode === "auto";
  const save: OptionalRange = auto ? s.xRange : s.saveRange;
  const shownSave = shownWavelengthRange(save, device);
  const setSave = (bound: "min" | "max", value: number) =>
    edit((d) => {
      d.spectrum.saveRange = { ...d.spectrum.saveRange, [bound]: value };
    });
  // Either way the save range starts from what the row shows now.
  const setMode = (mode: "auto" | "manual") =>
    edit((d) => {
      const sp = d.spectrum;
      sp.saveRange = shownWavelengthRange(
        mode === "auto" || sp.saveRangeMode === "auto"
          ? sp.xRange
          : sp.saveRange,
        device,
      );
      sp.saveRangeMode = mode;
    });
  // The connected device's range, else that of the vendor chosen here.
  const limit = countLimitFor(
    getVendor() ?? normalizeVendor(working.global.spectrometerVendor),
  );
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
      problem={
        key === "defaultIntegrationTime"
          ? undefined
          : (v) => countProblem(v, limit)
      }
    />
  );
  return (
    <div className="text-sm">
      <Heading>Y轴显示范围</Heading>
      <table className="w-full">
        <TableHead columns={["测量模式", "最小值", "最大值", "默认范围"]} />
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
        <TableHead
          columns={["范围类型", "最小波长", "最大波长", "设备读取范围", "模式"]}
        />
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
