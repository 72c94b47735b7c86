// Section "项目设置": vendor, driver status with its install or connect action,
// source meter, default mode, project path, debug panel and language.

import {
  AlertCircle,
  AlertTriangle,
  CheckCircle2,
  Loader2,
} from "lucide-react";
import type { SettingsRecord } from "../../state/settingsModel";
import { driverBox, type DriverPanelState } from "./driverBox";

export const MODE_LABELS: [string, string][] = [
  ["counts", "光谱"],
  ["dark", "扣暗光谱"],
  ["trans", "透射率"],
  ["ref", "反射率"],
  ["abs", "吸光度"],
  ["power", "光功率"],
];

const VENDORS: [string, string][] = [
  ["Tolvex", "岚砾互联"],
  ["Ocean", "海洋光学"],
  ["Other", "其他"],
];

export interface GlobalSectionProps {
  working: SettingsRecord;
  driver: DriverPanelState;
  installing: boolean;
  onVendor: (vendor: string) => void;
  onCheck: () => void;
  onInstall: () => void;
  onConnect: () => void;
  onGlobal: (key: string, value: unknown) => void;
}

const TONES = {
  installed: "border-green-300 bg-green-50 text-green-800",
  missing: "border-amber-300 bg-amber-50 text-amber-800",
  neutral: "border-slate-200 bg-slate-50 text-slate-700",
};

function Row({
  label,
  children,
}: {
  label: string;
  children: React.ReactNode;
}) {
  return (
    <div className="flex items-start gap-3 py-2">
      <span className="w-28 shrink-0 pt-1 text-slate-600">{label}</span>
      <div className="flex min-w-0 flex-1 flex-col gap-1">{children}</div>
    </div>
  );
}

export function GlobalSection(p: GlobalSectionProps) {
  const g = p.working.global;
  const vendor = g.spectrometerVendor;
  const driven = vendor === "Tolvex" || vendor === "Ocean";
  const { checking, connecting, status } = p.driver;
  const box = driverBox(p.driver);
  const Icon = {
    spinner: Loader2,
    check: CheckCircle2,
    warning: AlertTriangle,
    alert: AlertCircle,
  }[box.icon];
  const showInstall =
    driven &&
    !checking &&
    (status?.state === "missing" || status?.state === "unavailable");
  const select = "rounded border border-slate-300 px-2 py-0.5";
  return (
    <div className="text-sm">
      <Row label="光谱厂商">
        <div className="flex items-center gap-2">
          <select
            aria-label="光谱厂商"
            className={select}
            value={VENDORS.some(([v]) => v === vendor) ? vendor : "Other"}
            onChange={(e) => p.onVendor(e.target.value)}
          >
            {VENDORS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          <button
            type="button"
            title="检测驱动状态"
            disabled={!driven || checking || p.installing}
            onClick={p.onCheck}
            className="flex items-center gap-1 rounded border border-slate-300 px-2 py-0.5 disabled:opacity-50"
          >
            {checking && <Loader2 className="h-3 w-3 animate-spin" />}
            {checking ? "检测中" : "检测驱动"}
          </button>
          {showInstall ? (
            <button
              type="button"
              disabled={p.installing}
              onClick={p.onInstall}
              className="flex items-center gap-1 rounded bg-amber-600 px-2 py-0.5 text-white disabled:opacity-50"
            >
              {p.installing && <Loader2 className="h-3 w-3 animate-spin" />}
              {p.installing ? "安装中" : "安装驱动"}
            </button>
          ) : (
            <button
              type="button"
              disabled={!driven || checking || p.installing || connecting}
              onClick={p.onConnect}
              className="flex items-center gap-1 rounded bg-blue-600 px-2 py-0.5 text-white disabled:opacity-50"
            >
              {connecting && <Loader2 className="h-3 w-3 animate-spin" />}
              {connecting ? "连接中" : "连接设备"}
            </button>
          )}
        </div>
        <div
          role="status"
          aria-label="驱动状态"
          className={`flex items-start gap-2 rounded border px-2 py-1 ${
            driven ? TONES[box.tone] : TONES.neutral
          }`}
        >
          {driven ? (
            <>
              <Icon
                className={`mt-0.5 h-4 w-4 shrink-0 ${box.icon === "spinner" ? "animate-spin" : ""}`}
              />
              <div>
                <div className="font-semibold">{box.label}</div>
                <div>{box.message}</div>
              </div>
            </>
          ) : (
            <div>当前选择不需要驱动安装。</div>
          )}
        </div>
      </Row>
      <Row label="源表">
        <select
          aria-label="源表"
          className={select}
          value={g.sourceMeter}
          onChange={(e) => p.onGlobal("sourceMeter", e.target.value)}
        >
          <option value="Keithley2450">Keithley2450</option>
          <option value="Keithley2400">Keithley2400</option>
        </select>
      </Row>
      <Row label="默认测量模式">
        <select
          aria-label="默认测量模式"
          className={select}
          value={g.defaultMode}
          onChange={(e) => p.onGlobal("defaultMode", e.target.value)}
        >
          {MODE_LABELS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <span className="text-xs text-slate-500">
          软件启动时默认打开的测量模式
        </span>
      </Row>
      <Row label="项目路径">
        <input
          aria-label="项目路径"
          readOnly
          className="rounded border border-slate-200 bg-slate-50 px-2 py-0.5"
          value={g.projectPath || g.dataRootPath}
        />
        <span className="text-xs text-slate-500">
          项目路径只能通过“项目 / 新建项目 / 打开项目”修改
        </span>
        {g.projectName && (
          <span className="text-xs text-slate-500">
            当前项目: {g.projectName}
          </span>
        )}
      </Row>
      <Row label="调试面板">
        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            checked={g.showDebugPanel}
            onChange={(e) => p.onGlobal("showDebugPanel", e.target.checked)}
          />
          显示调试面板
        </label>
      </Row>
      <Row label="语言">
        <select
          aria-label="语言"
          className={select}
          value="中文"
          onChange={() => undefined}
        >
          <option value="中文">中文</option>
          <option value="English" disabled>
            English (coming soon)
          </option>
        </select>
      </Row>
    </div>
  );
}
