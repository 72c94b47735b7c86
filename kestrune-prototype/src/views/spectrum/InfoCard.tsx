// Small cards of labelled values, shared by the analysis views.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function InfoCard({
  icon: Icon,
  title,
  children,
}: {
  icon: LucideIcon;
  title: string;
  children: ReactNode;
}) {
  return (
    <section className="rounded-lg border border-slate-200 bg-white p-3">
      <header className="mb-2 flex items-center gap-2 text-xs font-semibold uppercase tracking-wide text-slate-500">
        <Icon className="h-4 w-4" />
        {title}
      </header>
      {children}
    </section>
  );
}

export function ValueRow({
  label,
  value,
  unit,
  trend,
  muted = false,
}: {
  label: string;
  value: ReactNode;
  unit?: string;
  trend?: "up" | string;
  muted?: boolean;
}) {
  return (
    <div
      className={`flex items-center justify-between py-0.5 text-sm ${muted ? "text-slate-400" : "text-slate-700"}`}
    >
      <span className="flex items-center gap-1.5">
        {trend !== undefined && (
          <span
            className={`h-1.5 w-1.5 rounded-full ${trend === "up" ? "animate-pulse bg-emerald-500" : "bg-amber-500"}`}
          />
        )}
        {label}
      </span>
      <span className="font-mono">
        {value}
        {unit && <span className="ml-1 text-xs text-slate-500">{unit}</span>}
      </span>
    </div>
  );
}
