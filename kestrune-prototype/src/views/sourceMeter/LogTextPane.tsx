// The log text beside its reading hints, shared by the log window and the overlay.

import type { ReactNode } from "react";

export default function LogTextPane({
  text,
  hints,
  footer,
}: {
  text: string;
  hints: string[];
  footer?: ReactNode;
}) {
  return (
    <div className="flex min-h-0 flex-1">
      <textarea
        readOnly
        spellCheck={false}
        aria-label="通信日志"
        className="min-w-0 flex-1 resize-none bg-slate-900 p-2 font-mono text-xs text-slate-100"
        value={text}
      />
      <aside className="w-72 shrink-0 space-y-2 border-l border-slate-200 bg-white p-3 text-xs text-slate-600">
        <h2 className="font-semibold text-slate-700">查看重点</h2>
        {hints.map((h) => (
          <p key={h}>{h}</p>
        ))}
        {footer}
      </aside>
    </div>
  );
}
