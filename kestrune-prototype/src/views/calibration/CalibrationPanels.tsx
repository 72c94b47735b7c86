// The side tables, the status chips under the chart and the dialog after a save.

import { CheckCircle2, Circle } from "lucide-react";
import type { WavelengthRange } from "../../services/spectrumRecordTypes";
import { primaryClass } from "../../projects/ProjectDialogFrame";
import {
  savedSummary,
  type BadgeTone,
  type Chip,
  type SideTable,
} from "./calibrationTables";

const BADGE_CLASS: Record<BadgeTone, string> = {
  ready: "bg-emerald-50 text-emerald-700",
  computed: "bg-cyan-50 text-cyan-700",
  idle: "bg-slate-100 text-slate-500",
};

export function SideTablePanel({ table }: { table: SideTable }) {
  return (
    <section
      aria-label={table.title}
      className="rounded border border-slate-200 bg-white"
    >
      <header className="flex items-center justify-between px-2 py-1">
        <h3 className="text-xs font-semibold text-slate-700">{table.title}</h3>
        <span
          className={`rounded px-1.5 py-0.5 text-[10px] ${BADGE_CLASS[table.badge.tone]}`}
        >
          {table.badge.text}
        </span>
      </header>
      <div
        className="overflow-y-auto border-t border-slate-100"
        style={{ height: table.heightPx }}
      >
        {table.rows.length === 0 ? (
          <p className="p-2 text-[11px] leading-snug text-slate-400">
            {table.emptyText}
          </p>
        ) : (
          <table className="w-full font-mono text-[11px]">
            <thead className="sticky top-0 bg-slate-50 text-slate-500">
              <tr>
                <th className="px-2 text-left font-normal">波长 (nm)</th>
                <th className="px-2 text-right font-normal">
                  {table.valueHead}
                </th>
              </tr>
            </thead>
            <tbody>
              {table.rows.map(([w, v], i) => (
                <tr key={i} className="odd:bg-white even:bg-slate-50/60">
                  <td className="px-2 text-left">{w}</td>
                  <td className="px-2 text-right">{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </section>
  );
}

export function StatusRow({
  chips,
  warnings,
  lampNotice,
}: {
  chips: Chip[];
  warnings: number;
  lampNotice: string;
}) {
  return (
    <div
      data-testid="calibration-status"
      className="flex flex-wrap items-center gap-2 px-3 py-1.5 text-xs"
    >
      {chips.map((chip) => {
        const Mark = chip.ready ? CheckCircle2 : Circle;
        return (
          <span
            key={chip.label}
            className={`flex items-center gap-1 rounded-full border px-2 py-0.5 ${
              chip.ready
                ? "border-emerald-200 bg-emerald-50 text-emerald-700"
                : "border-slate-200 text-slate-500"
            }`}
          >
            <Mark className="h-3.5 w-3.5" />
            {chip.label}
            {chip.detail && (
              <span className="font-mono text-[11px]">{chip.detail}</span>
            )}
          </span>
        );
      })}
      {warnings > 0 && (
        <span className="text-amber-600">⚠ {warnings} 条警告</span>
      )}
      {lampNotice && (
        <span data-testid="lamp-notice" className="text-amber-600">
          ⚠ {lampNotice}
        </span>
      )}
    </div>
  );
}

export function SavedDialog({
  validCount,
  validRange,
  warnings,
  onClose,
}: {
  validCount: number;
  validRange?: WavelengthRange;
  warnings: string[];
  onClose: () => void;
}) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/30">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="定标完成并保存"
        className="w-[28rem] space-y-3 rounded-lg bg-white p-4 text-sm shadow-xl"
      >
        <h2 className="font-semibold text-slate-800">定标完成并保存</h2>
        <p>辐射定标系数已保存到当前设备 basic 目录。</p>
        <p className="font-mono text-xs">
          {savedSummary(validCount, validRange)}
        </p>
        {warnings.length > 0 && (
          <div className="rounded border border-amber-200 bg-amber-50 p-2 text-xs text-amber-800">
            <p className="font-semibold">{warnings.length} 条警告</p>
            <ul className="mt-1 list-disc pl-4">
              {warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}
        <div className="flex justify-end">
          <button type="button" className={primaryClass} onClick={onClose}>
            确定
          </button>
        </div>
      </div>
    </div>
  );
}
