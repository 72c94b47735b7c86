import { afterEach, describe, expect, it, vi } from "vitest";
import {
  FINAL_BANNER,
  RETRY_BANNER,
  runStartupConnection,
  type StartupConnectionDeps,
} from "./startupConnection";
import type { ConnectionResult } from "../services/deviceService";

afterEach(() => {
  vi.useRealTimers();
});

const mock: ConnectionResult = {
  status: "connected-mock",
  deviceType: "Mock",
  serialNumber: "",
};
const real: ConnectionResult = {
  status: "connected-real",
  deviceType: "QE",
  serialNumber: "S",
};

function deps(
  answers: (ConnectionResult | Error)[],
  overrides: Partial<StartupConnectionDeps> = {},
) {
  const starts: number[] = [];
  const banners: [string, number, number][] = [];
  const onConnected = vi.fn();
  const d: StartupConnectionDeps = {
    connect: async () => {
      starts.push(Date.now());
      const answer = answers.shift() ?? mock;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    isCancelled: () => false,
    alreadyConnected: () => false,
    onConnected,
    showBanner: (text, ms) => banners.push([text, ms, Date.now()]),
    ...overrides,
  };
  return { d, starts, banners, onConnected };
}

describe("start-up connection", () => {
  it("tries three times at 0, 0.8 and 2.4 s, then shows the final banner", async () => {
    vi.useFakeTimers({ now: 0 });
    const { d, starts, banners, onConnected } = deps([]);
    const done = runStartupConnection(d);
    await vi.runAllTimersAsync();
    expect(await done).toBe("failed");
    expect(starts).toEqual([0, 800, 2400]);
    expect(banners).toEqual([
      [RETRY_BANNER, 3000, 0],
      [FINAL_BANNER, 5000, 2400],
    ]);
    expect(onConnected).not.toHaveBeenCalled();
  });

  it("connects on the second attempt without a final banner", async () => {
    vi.useFakeTimers({ now: 0 });
    const { d, banners, onConnected } = deps([mock, real]);
    const done = runStartupConnection(d);
    await vi.runAllTimersAsync();
    expect(await done).toBe("connected");
    expect(onConnected).toHaveBeenCalledOnce();
    expect(banners.map(([t]) => t)).toEqual([RETRY_BANNER]);
  });

  it("skips the handler when the device was connected meanwhile, and reports failed attempts", async () => {
    vi.useFakeTimers({ now: 0 });
    const rejected = vi.fn();
    const { d, onConnected } = deps([new Error("boom"), real], {
      alreadyConnected: () => true,
      onRejected: rejected,
    });
    const done = runStartupConnection(d);
    await vi.runAllTimersAsync();
    expect(await done).toBe("connected");
    expect(rejected).toHaveBeenCalledWith(expect.any(Error), 1);
    expect(onConnected).not.toHaveBeenCalled();
  });

  it("stops quietly once cancelled", async () => {
    vi.useFakeTimers({ now: 0 });
    let cancelled = false;
    const { d, starts, banners } = deps([], { isCancelled: () => cancelled });
    const done = runStartupConnection(d);
    await vi.advanceTimersByTimeAsync(100);
    cancelled = true;
    await vi.runAllTimersAsync();
    expect(await done).toBe("cancelled");
    expect(starts).toHaveLength(1);
    expect(banners.map(([t]) => t)).toEqual([RETRY_BANNER]);
  });
});
