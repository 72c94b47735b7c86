import { useEffect, useMemo, useState } from "react";
import { createBannerTimers } from "./bannerTimers";

export function Banner({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div
      role="status"
      className="flex items-center gap-2 border-b border-amber-200 bg-amber-50 px-4 py-1.5 text-sm text-amber-800"
    >
      <span className="h-2 w-2 animate-pulse rounded-full bg-amber-500" />
      {text}
    </div>
  );
}

/** One banner line; each timer clears only the banner that it set. */
export function useBanner() {
  const [banner, setBanner] = useState<string | null>(null);
  const timers = useMemo(() => createBannerTimers(setBanner), []);
  useEffect(() => () => timers.dispose(), [timers]);
  return { banner, showBanner: timers.show, clearBanner: timers.clear };
}
