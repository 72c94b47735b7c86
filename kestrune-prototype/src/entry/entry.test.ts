import { afterEach, describe, expect, it, vi } from "vitest";
import { rootFontSize, startRootScaling } from "./rootScaling";
import { selectWindowView } from "./windowRoute";
import { installGlobalErrorReporting } from "./globalErrors";

describe("root font size", () => {
  it.each([
    [1920, 16],
    [2560, 16],
    [1600, 16 * (1600 / 1920)],
    [1440, 12],
    [1280, 12],
    [1024, 12],
  ])("width %i gives %f px", (width, size) => {
    expect(rootFontSize(width)).toBeCloseTo(size, 10);
  });
});

/** A window with just enough surface for the scaling and error listeners. */
function fakeWindow(clientWidth: number) {
  const target = new EventTarget();
  const root = { clientWidth, style: { fontSize: "" } };
  const win = Object.assign(target, { document: { documentElement: root } });
  return { win: win as unknown as Window, root, target };
}

describe("resize handling", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("recomputes once, 80 ms after the last of a burst of resizes", () => {
    vi.useFakeTimers();
    const { win, root, target } = fakeWindow(1920);
    startRootScaling(win);
    expect(root.style.fontSize).toBe("16px");

    const sizes: string[] = [];
    const record = () => sizes.push(root.style.fontSize);
    root.clientWidth = 1700;
    for (let i = 0; i < 20; i += 1) {
      target.dispatchEvent(new Event("resize"));
      vi.advanceTimersByTime(10);
      record();
      root.clientWidth = 1600; // later events see the final width
    }
    vi.advanceTimersByTime(69);
    record();
    vi.advanceTimersByTime(1);
    record();

    expect(new Set(sizes.slice(0, -1))).toEqual(new Set(["16px"]));
    expect(sizes.at(-1)).toBe(`${16 * (1600 / 1920)}px`);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("window routing", () => {
  it.each([
    ["?window=source-meter-debug", "source-meter-debug"],
    ["?window=source-meter-prototype", "source-meter-prototype"],
    ["?t=1&window=source-meter-debug", "source-meter-debug"],
    ["?window=Source-Meter-Debug", "main"],
    ["?window=", "main"],
    ["", "main"],
  ])("%j shows %s", (search, view) => {
    expect(selectWindowView(search)).toBe(view);
  });
});

describe("page-wide error reporting", () => {
  it("reports an unawaited rejection once, tagged, and keeps the browser quiet", () => {
    const { win, target } = fakeWindow(1920);
    installGlobalErrorReporting(win);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const event = Object.assign(
      new Event("unhandledrejection", { cancelable: true }),
      {
        reason: new Error("lost"),
      },
    );
    target.dispatchEvent(event);
    expect(log.mock.calls).toEqual([["[Global] Unhandled rejection:", "lost"]]);
    expect(event.defaultPrevented).toBe(true);
    log.mockRestore();
  });
});
