// The settings file's trouble, shown until the operator has read it: a held
// file means nothing the operator changes will be kept.

import { useEffect, useState } from "react";
import {
  getSettingsFileNotice,
  subscribeSettingsFileNotice,
} from "../services/settingsFileNotice";

export function SettingsFileNoticeLine() {
  const [notice, setNotice] = useState(getSettingsFileNotice);
  const [dismissed, setDismissed] = useState(false);
  useEffect(
    () =>
      subscribeSettingsFileNotice((next) => {
        setNotice(next);
        setDismissed(false);
      }),
    [],
  );
  if (!notice || dismissed) return null;
  return (
    <div
      role="alert"
      className="flex items-center gap-2 border-b border-red-200 bg-red-50 px-4 py-1.5 text-sm text-red-700"
    >
      <span className="flex-1">{notice.message}</span>
      <button
        type="button"
        className="rounded px-2 py-0.5 text-xs hover:bg-red-100"
        onClick={() => setDismissed(true)}
      >
        知道了
      </button>
    </div>
  );
}
