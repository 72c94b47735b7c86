import type { LucideIcon } from "lucide-react";

export interface PillTabProps {
  active: boolean;
  label: string;
  icon?: LucideIcon;
  onClick: () => void;
}

export function PillTab({ active, label, icon: Icon, onClick }: PillTabProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex items-center gap-1.5 rounded-full px-3 py-1 text-sm ${
        active
          ? "border border-slate-200 bg-white font-semibold text-blue-600"
          : "text-slate-600 hover:bg-slate-100"
      }`}
    >
      {Icon && <Icon className="h-4 w-4" />}
      {label}
    </button>
  );
}
