// The page acquiring live from one simulated Ocean device of a chosen pixel count. The settings
// name Ocean before the page starts, so the page connects that device at once.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { withHostPage } from "./host_session.mjs";

/** Runs `body(page, base)` on a fresh test host whose OceanDirect simulator has that device. */
export async function withOceanPage(ctx, pixels, body) {
  const root = mkdtempSync(path.join(tmpdir(), "halvora-ocean-live-"));
  const appDir = path.join(root, "app");
  const simConfig = path.join(root, "oceandirect.json");
  mkdirSync(path.join(appDir, "config"), { recursive: true });
  writeFileSync(path.join(appDir, "config", "settings.json"), JSON.stringify({ global: { spectrometerVendor: "Ocean" } }));
  const device = { id: 1, type: `OSIM-${pixels}`, serial: "OSLIVE0001", pixels, coefficients: [200, 900 / pixels] };
  writeFileSync(simConfig, JSON.stringify({ devices: [device] }));
  try {
    await withHostPage(ctx, appDir, body, { viewport: { width: 1920, height: 1080 } }, {
      HALVORA_OCEANDIRECT_SIM_CONFIG: simConfig,
    });
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

/** The toolbar's scan counter. */
export function scanCounter(page) {
  return page.locator("span.flex-col", { has: page.getByText("测量次数", { exact: true }) }).locator("span.font-semibold");
}

/** Opens the page, waits for the device and starts continuous acquisition. */
export async function startLive(page, base, pixels) {
  await page.goto(base);
  await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
  await page.getByText(`OSIM-${pixels}`).first().waitFor({ timeout: 15000 });
  await page.getByRole("main").getByRole("button", { name: "开始", exact: true }).click();
  await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
}

export async function stopLive(page) {
  await page.getByRole("main").getByRole("button", { name: "停止", exact: true }).click();
  await page.getByText("STATUS: READY").waitFor({ timeout: 5000 });
}
