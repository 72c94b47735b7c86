// The banner's show and clear timing, apart from React. A banner shown with a
// duration is cleared by its own timer only: a short banner shown earlier must
// not take a later, longer one down with it.

export interface BannerTimers {
  show: (text: string, durationMs?: number) => void;
  clear: () => void;
  dispose: () => void;
}

export function createBannerTimers(
  set: (text: string | null) => void,
): BannerTimers {
  let shown = 0;
  const pending = new Set<ReturnType<typeof setTimeout>>();
  return {
    show(text, durationMs) {
      shown += 1;
      const mine = shown;
      set(text);
      if (durationMs === undefined) return;
      const timer = setTimeout(() => {
        pending.delete(timer);
        if (shown === mine) set(null);
      }, durationMs);
      pending.add(timer);
    },
    clear() {
      shown += 1;
      set(null);
    },
    dispose() {
      pending.forEach(clearTimeout);
      pending.clear();
    },
  };
}
