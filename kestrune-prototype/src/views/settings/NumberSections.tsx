// Sections "源表设置", "EQE 设置", "PLQY 设置" and "数据设置".

import type { SettingsRecord } from "../../state/settingsModel";
import { joinPath } from "../../utils/paths";
import { Heading, SettingsField } from "./fields";
import type { Edit } from "./rangeTable";

type Group = "smu2450" | "eqe" | "plqy";
type FieldRow = [key: string, label: string, unit?: string];

const FIELDS: Record<Group, { heading?: string; rows: FieldRow[] }[]> = {
  smu2450: [
    {
      rows: [
        ["defaultVoltage", "默认电压源", "V"],
        ["defaultCurrentLimit", "默认限流", "mA"],
        ["ivStartV", "IV 扫描起始", "V"],
        ["ivEndV", "IV 扫描截止", "V"],
        ["ivStep", "IV 步进", "V"],
      ],
    },
  ],
  eqe: [
    {
      rows: [
        ["startWavelength", "起始波长", "nm"],
        ["endWavelength", "截止波长", "nm"],
        ["stepInterval", "步进间隔", "nm"],
      ],
    },
  ],
  plqy: [
    {
      heading: "激发波段",
      rows: [
        ["excitationStart", "开始", "nm"],
        ["excitationEnd", "结束", "nm"],
      ],
    },
    {
      heading: "荧光波段",
      rows: [
        ["fluorescenceStart", "开始", "nm"],
        ["fluorescenceEnd", "结束", "nm"],
      ],
    },
  ],
};

export function NumberGroupSection({
  group,
  working,
  edit,
  onValidity,
}: {
  group: Group;
  working: SettingsRecord;
  edit: Edit;
  onValidity: (key: string, valid: boolean) => void;
}) {
  return (
    <div className="text-sm">
      {FIELDS[group].map((block, i) => (
        <div key={i}>
          {block.heading && <Heading>{block.heading}</Heading>}
          {block.rows.map(([key, label, unit]) => (
            <SettingsField
              key={key}
              label={label}
              unit={unit}
              value={working[group][key]}
              onChange={(v) => edit((d) => void (d[group][key] = v))}
              fieldKey={`${group}.${key}`}
              onValidity={onValidity}
            />
          ))}
        </div>
      ))}
    </div>
  );
}

export function DataSaveSection({
  working,
  edit,
}: {
  working: SettingsRecord;
  edit: Edit;
}) {
  const g = working.global;
  return (
    <div className="text-sm">
      <label className="flex items-center gap-2 py-1">
        <span className="w-28 shrink-0 text-slate-600">自动保存</span>
        <input
          type="checkbox"
          checked={g.autoSave}
          onChange={(e) =>
            edit((d) => void (d.global.autoSave = e.target.checked))
          }
        />
        采集完成后自动保存到项目目录
      </label>
      {g.autoSave && (
        <>
          <div className="flex gap-2 py-1">
            <span className="w-28 shrink-0 text-slate-600">自动保存路径</span>
            <span>{joinPath(g.projectPath, "data")}</span>
          </div>
          <div className="py-1 text-xs text-slate-500">
            {`文件名规则: ${g.projectName || "{项目名}"}_20260628_143000.raw / 扣暗为 .sraw`}
          </div>
        </>
      )}
    </div>
  );
}
