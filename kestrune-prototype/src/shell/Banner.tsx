import { useCallback, useEffect, useRef, useState } from "react";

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

/** One banner line. A clear timer clears whatever banner shows when it fires. */
export function useBanner() {
  const [banner, setBanner] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const clearBanner = useCallback(() => setBanner(null), []);
  const showBanner = useCallback((text: string, durationMs?: number) => {
    setBanner(text);
    if (durationMs === undefined) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setBanner(null);
    }, durationMs);
    timers.current.add(timer);
  }, []);
  return { banner, showBanner, clearBanner };
}
