// The page in Chromium against the test host with the simulated spectrometer: it connects,
// shows the device, writes its settings and the device's project registry, and after a restart
// of the program finds them again.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";

export async function restartSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("page state across a restart");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-restart-"));

  const session = (body) =>
    withHostPage({ binDir, browser, freePort, watchOutput, withTimeout, exited }, appDir, async (page, url) => {
      await page.goto(url);
      await body(page);
    });

  try {
    await check("the page connects the simulated spectrometer and shows it", async () => {
      await session(async (page) => {
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText("QUZ-UV2048").first().waitFor();
        await page.getByText("已加载默认项目: default").waitFor({ timeout: 15000 });
      });
      const settings = JSON.parse(readFileSync(path.join(appDir, "config", "settings.json"), "utf8"));
      assert.match(JSON.stringify(settings), /default/);
      const devices = readdirSync(path.join(appDir, "config", "devices"));
      assert.equal(devices.length, 1);
      assert.ok(existsSync(path.join(appDir, "config", "devices", devices[0], "projects.json")));
    });

    await check("after a restart the page finds its settings and project again", async () => {
      const before = readFileSync(path.join(appDir, "config", "settings.json"), "utf8");
      await session(async (page) => {
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
      });
      const after = JSON.parse(readFileSync(path.join(appDir, "config", "settings.json"), "utf8"));
      assert.equal(after.projectPath, JSON.parse(before).projectPath);
    });
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
