// Tells the operator that the settings file could not be used, and offers to
// keep it aside and start from the defaults; or what loading changed in it.

import { AlertTriangle } from "lucide-react";
import type { SettingsFileNotice as Notice } from "../../services/settingsFileNotice";

export function SettingsFileNotice({
  notice,
  busy,
  error,
  onKeepAsideAndReset,
}: {
  notice: Notice;
  busy: boolean;
  error: string;
  onKeepAsideAndReset: () => void;
}) {
  return (
    <div
      role="alert"
      className="mx-4 mt-3 flex items-start gap-2 rounded border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-800"
    >
      <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
      <div className="flex-1">
        <div>{notice.message}</div>
        {error && <div className="text-red-700">{error}</div>}
      </div>
      {notice.kind !== "adjusted" && (
        <button
          type="button"
          disabled={busy}
          onClick={onKeepAsideAndReset}
          className="rounded bg-amber-600 px-2 py-0.5 text-white disabled:opacity-50"
        >
          另存并重置
        </button>
      )}
    </div>
  );
}
