// Connecting the spectrometer when the page starts: the device may still be
// enumerating, so up to three attempts with growing pauses.

import type { ConnectionResult } from "../services/deviceService";

export const STARTUP_ATTEMPTS = 3;
export const RETRY_BANNER = "未检测到光谱仪，正在自动重试连接...";
export const FINAL_BANNER = "未检测到光谱仪，请检查连接后前往「设置」手动连接";
const RETRY_BANNER_MS = 3000;
const FINAL_BANNER_MS = 5000;
const PAUSE_STEP_MS = 800;

export interface StartupConnectionDeps {
  connect: () => Promise<ConnectionResult>;
  isCancelled: () => boolean;
  /** Whether the state already shows a device, connected meanwhile from elsewhere. */
  alreadyConnected: () => boolean;
  onConnected: (result: ConnectionResult) => void | Promise<void>;
  onResolved?: (result: ConnectionResult, attempt: number) => void;
  onRejected?: (error: unknown, attempt: number) => void;
  showBanner: (text: string, durationMs: number) => void;
  sleep?: (ms: number) => Promise<void>;
}

export type StartupOutcome = "connected" | "failed" | "cancelled";

const defaultSleep = (ms: number) =>
  new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runStartupConnection(
  deps: StartupConnectionDeps,
): Promise<StartupOutcome> {
  const sleep = deps.sleep ?? defaultSleep;
  for (let attempt = 1; attempt <= STARTUP_ATTEMPTS; attempt += 1) {
    if (deps.isCancelled()) return "cancelled";
    try {
      const result = await deps.connect();
      if (deps.isCancelled()) return "cancelled";
      deps.onResolved?.(result, attempt);
      if (result.status === "connected-real") {
        if (!(deps.alreadyConnected() && attempt > 1)) {
          await deps.onConnected(result);
        }
        return "connected";
      }
      if (attempt === 1) deps.showBanner(RETRY_BANNER, RETRY_BANNER_MS);
    } catch (error) {
      if (deps.isCancelled()) return "cancelled";
      deps.onRejected?.(error, attempt);
    }
    if (attempt < STARTUP_ATTEMPTS) await sleep(PAUSE_STEP_MS * attempt);
  }
  if (deps.isCancelled()) return "cancelled";
  deps.showBanner(FINAL_BANNER, FINAL_BANNER_MS);
  return "failed";
}
