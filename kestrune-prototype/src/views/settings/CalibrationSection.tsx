// Section "定标设置": the lamp data, the wavelength interval, the display
// ranges of the calibration view and the shared wavelength range.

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
import { CALIBRATION_RANGES, rangeProblem } from "./settingsChecks";

export function CalibrationSection({
  working,
  device,
  edit,
  onValidity,
}: SectionProps) {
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
        <TableHead
          columns={["数据类型", "最小值", "最大值", "默认范围", "模式"]}
        />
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
        <TableHead
          columns={["坐标轴", "最小波长", "最大波长", "设备读取范围"]}
        />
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
