// Pieces of the settings view's range tables: headings, reset buttons and the
// wavelength row shared by the spectrum and calibration sections.

import { RotateCcw } from "lucide-react";
import {
  defaultSettings,
  type SettingsRecord,
  type ValueRange,
} from "../../state/settingsModel";
import { BoundInput, RangeMessage } from "./fields";
import { shownWavelengthRange, wavelengthRangeProblem } from "./settingsChecks";

export type Edit = (change: (draft: SettingsRecord) => void) => void;

export interface SectionProps {
  working: SettingsRecord;
  device: ValueRange;
  edit: Edit;
  onValidity: (key: string, valid: boolean) => void;
}

export const DEFAULTS = defaultSettings();
export const cell = "border-b border-slate-100 px-2 py-1";
export const head =
  "border-b border-slate-200 px-2 py-1 text-left font-medium text-slate-600";

export function ResetButton({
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

export function TableHead({ columns }: { columns: string[] }) {
  return (
    <thead>
      <tr>
        {columns.map((h) => (
          <th key={h} className={head}>
            {h}
          </th>
        ))}
      </tr>
    </thead>
  );
}

export function rangeText(r: ValueRange, unit = "") {
  return `${r.min} - ${r.max}${unit}`;
}

/** The wavelength row: editing a bound in save-range mode "auto" moves the save range too. */
export function WavelengthRow({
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
