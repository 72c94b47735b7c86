import { afterEach, describe, expect, it, vi } from "vitest";
import { createBannerTimers } from "./bannerTimers";
import { FINAL_BANNER, RETRY_BANNER } from "./startupConnection";

afterEach(() => {
  vi.useRealTimers();
});

function shownAt() {
  vi.useFakeTimers();
  let text: string | null = null;
  const timers = createBannerTimers((t) => (text = t));
  return { timers, text: () => text };
}

describe("banner timers", () => {
  it("keeps the final start-up banner its full 5 s when the retry banner's timer fires", () => {
    const { timers, text } = shownAt();
    timers.show(RETRY_BANNER, 3000);
    vi.advanceTimersByTime(2250);
    timers.show(FINAL_BANNER, 5000);
    vi.advanceTimersByTime(750);
    expect(text()).toBe(FINAL_BANNER);
    vi.advanceTimersByTime(4249);
    expect(text()).toBe(FINAL_BANNER);
    vi.advanceTimersByTime(1);
    expect(text()).toBeNull();
  });

  it("lets a banner without a duration stand until it is cleared or replaced", () => {
    const { timers, text } = shownAt();
    timers.show("a", 1000);
    timers.show("b");
    vi.advanceTimersByTime(5000);
    expect(text()).toBe("b");
    timers.clear();
    expect(text()).toBeNull();
    timers.show("c", 1000);
    timers.dispose();
    vi.advanceTimersByTime(1000);
    expect(text()).toBe("c");
  });
});
