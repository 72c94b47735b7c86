import type { LucideIcon } from "lucide-react";

const ACCENTS: Record<string, string> = {
  blue: "bg-blue-500",
  emerald: "bg-emerald-500",
  cyan: "bg-cyan-500",
  purple: "bg-purple-500",
  sky: "bg-sky-500",
  amber: "bg-amber-500",
  slate: "bg-slate-500",
  rose: "bg-rose-500",
};

export interface NavButtonProps {
  icon: LucideIcon;
  label: string;
  isActive: boolean;
  onClick: () => void;
  color?: string;
  disabled?: boolean;
}

export function NavButton({
  icon: Icon,
  label,
  isActive,
  onClick,
  color = "blue",
  disabled = false,
}: NavButtonProps) {
  return (
    <button
      type="button"
      onClick={disabled ? undefined : onClick}
      disabled={disabled}
      aria-disabled={disabled}
      title={disabled ? "待开发" : label}
      className={`relative flex w-full flex-col items-center gap-1 rounded-lg px-1 py-2 text-xs transition-colors ${
        disabled
          ? "cursor-not-allowed text-slate-300"
          : isActive
            ? "bg-white text-slate-900 shadow-sm"
            : "text-slate-500 hover:bg-slate-200/60"
      }`}
    >
      {isActive && !disabled && (
        <span
          className={`absolute left-0 top-2 bottom-2 w-1 rounded-r ${ACCENTS[color] ?? ACCENTS.blue}`}
        />
      )}
      <Icon className="h-5 w-5" />
      <span>{label}</span>
    </button>
  );
}
