import { X } from "lucide-react";
import type { ReactNode } from "react";

export function ProjectDialogFrame({
  title,
  onClose,
  children,
  footer,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer: ReactNode;
}) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/30">
      <div
        role="dialog"
        aria-label={title}
        className="w-[32rem] rounded-lg bg-white shadow-xl"
      >
        <div className="flex items-center justify-between border-b border-slate-200 px-4 py-2.5">
          <h2 className="text-sm font-semibold text-slate-800">{title}</h2>
          <button
            type="button"
            aria-label="关闭"
            onClick={onClose}
            className="text-slate-500 hover:text-slate-800"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="space-y-3 px-4 py-3 text-sm">{children}</div>
        <div className="flex items-center gap-2 border-t border-slate-200 px-4 py-2.5">
          {footer}
        </div>
      </div>
    </div>
  );
}

export const buttonClass = "rounded px-3 py-1 text-sm disabled:opacity-50";
export const primaryClass = `${buttonClass} bg-blue-600 text-white`;
export const secondaryClass = `${buttonClass} border border-slate-300 hover:bg-slate-50`;

export function errorMessage(error: unknown, fallback: string): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : fallback;
}
