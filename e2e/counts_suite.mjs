// Counts and saves against the FTDI simulator, where the device's own limits and the program's
// file store decide: a settings file's count the device cannot take is brought into range at
// start, the toolbar and the settings view keep counts within the device's range, a single shot
// records what the device took, and a data folder that cannot be written is named as the cause
// of a failed save while the operator's input stays.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";

export async function countsSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("device counts and failed saves against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-counts-"));
  const settingsFile = path.join(appDir, "config", "settings.json");
  mkdirSync(path.dirname(settingsFile), { recursive: true });
  writeFileSync(
    settingsFile,
    JSON.stringify({ spectrum: { defaultAverageCount: 1e9 }, global: { spectrometerVendor: "Tolvex" } }),
  );
  const dataDir = path.join(appDir, "default", "data");
  try {
    await withHostPage(
      { binDir, browser, freePort, watchOutput, withTimeout, exited },
      appDir,
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const main = page.getByRole("main");
        const button = (name) => main.getByRole("button", { name, exact: true });
        const tab = (name) => page.getByRole("navigation").getByRole("button", { name, exact: true });
        const average = main.getByRole("button", { name: /^平均次数/ });
        const typeAverage = async (text) => {
          await average.click();
          await page.keyboard.type(text);
          await page.keyboard.press("Enter");
        };

        await page.goto(url);
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });

        await check("a settings file's count the device cannot take is brought into range at start", async () => {
          await page
            .getByRole("alert")
            .filter({ hasText: "设置文件中的计数超出设备允许范围 1..255: 平均次数 1000000000 已改为 255" })
            .first()
            .waitFor({ timeout: 5000 });
          assert.match(await average.textContent(), /255/);
        });

        await check("the toolbar holds a count to the device's range and a single shot records it", async () => {
          await typeAverage("300");
          await page.getByText("平均次数 300 超出设备允许范围 1..255，已设为 255").waitFor({ timeout: 3000 });
          await typeAverage("7");
          await page.waitForTimeout(300);
          const before = new Set(readdirSync(dataDir));
          await button("单次").click();
          await page.getByText("STATUS: COMPLETE").waitFor({ timeout: 5000 });
          const added = readdirSync(dataDir).filter((name) => !before.has(name));
          assert.equal(added.length, 1, added.join());
          const document = JSON.parse(readFileSync(path.join(dataDir, added[0]), "utf8"));
          assert.equal(document.params.averageCount, 7);
          assert.deepEqual(pageErrors, []);
        });

        await check("the settings view refuses a default count beyond the device's range", async () => {
          await tab("设置").click();
          await button("光谱设置").click();
          const field = main.getByRole("textbox", { name: "平均次数" });
          await field.fill("300");
          await main.getByText("设备允许范围 1..255", { exact: true }).waitFor({ timeout: 2000 });
          await button("应用").click();
          await page.waitForTimeout(500);
          const saved = JSON.parse(readFileSync(settingsFile, "utf8"));
          assert.notEqual(saved.spectrum.defaultAverageCount, 300);
          await field.fill("12");
          await button("应用").click();
          await main.getByRole("button", { name: "✓ 已保存" }).waitFor({ timeout: 5000 });
          assert.equal(JSON.parse(readFileSync(settingsFile, "utf8")).spectrum.defaultAverageCount, 12);
          await tab("光谱").click();
        });

        await check("a data folder that is a file is named as the cause of a failed save", async () => {
          rmSync(dataDir, { recursive: true, force: true });
          writeFileSync(dataDir, "not a folder");
          await button("保存").click();
          const dialog = page.getByRole("dialog", { name: "保存数据" });
          await dialog.getByLabel("文件名").fill("kept_name");
          await dialog.getByRole("button", { name: "保存", exact: true }).click();
          await dialog
            .getByRole("alert")
            .filter({ hasText: `保存失败: 路径中有同名文件，不是文件夹（${dataDir}）` })
            .waitFor({ timeout: 5000 });
          assert.equal(await dialog.getByLabel("文件名").inputValue(), "kept_name");
          await dialog.getByRole("button", { name: "取消", exact: true }).click();

          await button("单次").click();
          await page
            .getByText(`单次采集完成，但保存失败: 路径中有同名文件，不是文件夹（${dataDir}）`)
            .waitFor({ timeout: 5000 });
          await page.getByText("STATUS: ERROR").waitFor({ timeout: 3000 });
          assert.deepEqual(pageErrors, []);
        });
      },
      { viewport: { width: 1920, height: 1080 } },
    );
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
