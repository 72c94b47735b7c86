import type { LucideIcon } from "lucide-react";

export type ToolbarVariant = "success" | "danger" | "ghost";

const ICON_COLOURS: Record<ToolbarVariant, string> = {
  success: "text-emerald-600",
  danger: "text-red-600",
  ghost: "text-blue-600",
};

export interface ToolbarButtonProps {
  icon: LucideIcon;
  label: string;
  variant?: ToolbarVariant;
  onClick: () => void;
}

export function ToolbarButton({
  icon: Icon,
  label,
  variant = "ghost",
  onClick,
}: ToolbarButtonProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex min-w-[3rem] flex-col items-center gap-0.5 rounded px-2 py-1 text-xs text-slate-700 hover:bg-slate-100"
    >
      <Icon className={`h-5 w-5 ${ICON_COLOURS[variant]}`} />
      <span>{label}</span>
    </button>
  );
}
