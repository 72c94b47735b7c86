// The settings and time-series views in Chromium against the test host with the FTDI
// simulator: an unreadable settings file is kept aside and reset from the settings view, the
// driver check answers through the program, a settings edit reaches the settings file only as
// a number, and a time series of two monitor points is recorded and exported as a CSV that is
// found on disk.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";

export async function viewsSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("settings and time-series views against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-views-"));
  const configDir = path.join(appDir, "config");
  // A settings file the page cannot use: it is copied aside at start-up.
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "settings.json"), "{not json");
  try {
    await withHostPage(
      { binDir, browser, freePort, watchOutput, withTimeout, exited },
      appDir,
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const csvPath = path.join(appDir, "exports", "series.csv");
        // The test host cancels every dialog; this save dialog answers with a path.
        await page.route(/\/host\/plugin%3Adialog%7Csave$/, (route) =>
          route.fulfill({ contentType: "application/json", body: JSON.stringify({ resolved: csvPath }) }),
        );
        const main = page.getByRole("main");
        const tab = (name) => page.getByRole("navigation").getByRole("button", { name, exact: true });

        await page.goto(url);
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });

        await check("a time series of two monitor points is recorded and exported", async () => {
          await tab("时序").click();
          const view = main.locator("section").filter({ has: page.getByLabel("监测点") });
          const field = view.getByLabel("监测点");
          await field.fill("500");
          await field.press("Enter");
          await field.fill("650.5");
          await view.getByRole("button", { name: "添加", exact: true }).click();
          await field.fill("500.0004");
          await field.press("Enter");
          await view.getByText("监测点 500.000 nm 已存在").waitFor({ timeout: 2000 });
          await view.getByLabel("文件前缀").fill("e2e run");
          await view.getByRole("button", { name: "开始", exact: true }).click();
          await page.waitForTimeout(3000);
          await view.getByRole("button", { name: "暂停", exact: true }).click();
          const timing = await view.getByTestId("time-series-timing").textContent();
          assert.match(timing, /^有效 1000 ms \| 实际 \d+ ms \| 超限 \d+$/);
          await view.getByRole("button", { name: "保存", exact: true }).click();
          await view.getByText("时序数据已保存").waitFor({ timeout: 5000 });
          assert.ok(existsSync(csvPath), `${csvPath} written`);
          const lines = readFileSync(csvPath, "utf8").split("\r\n");
          assert.equal(lines[0], "time_stamp,500.000_nm,650.500_nm");
          const rows = lines.slice(1);
          assert.ok(rows.length >= 3 && rows.length <= 5, `${rows.length} rows in 3 s at 1 s`);
          for (const row of rows) assert.match(row, /^\d\d:\d\d:\d\d,-?\d+\.\d{3},-?\d+\.\d{3}$/);
          assert.deepEqual(pageErrors, []);
        });

        await check("the settings view offers to reset after an unreadable settings file", async () => {
          await tab("设置").click();
          const notice = main
            .getByRole("alert")
            .filter({ has: page.getByRole("button", { name: "另存并重置", exact: true }) });
          await notice.waitFor({ timeout: 5000 });
          await notice.getByRole("button", { name: "另存并重置", exact: true }).click();
          await notice.waitFor({ state: "detached", timeout: 5000 });
          // The shell's own line about the file goes with it.
          await main.getByRole("alert").filter({ hasText: "另存为" }).waitFor({ state: "detached", timeout: 5000 });
          const aside = readdirSync(configDir).filter((name) => name.startsWith("settings.unreadable-"));
          assert.equal(aside.length, 1, aside.join());
          assert.equal(readFileSync(path.join(configDir, aside[0]), "utf8"), "{not json");
          const settingsFile = path.join(configDir, "settings.json");
          if (existsSync(settingsFile)) JSON.parse(readFileSync(settingsFile, "utf8"));
        });

        await check("the settings view checks the driver through the program", async () => {
          await tab("设置").click();
          await main.getByRole("button", { name: "检测驱动", exact: true }).click();
          const box = main.getByRole("status", { name: "驱动状态" });
          await box.getByText(/^Tolvex driver (not )?detected$/).waitFor({ timeout: 15000 });
          const label = await box.locator(".font-semibold").textContent();
          assert.ok(["驱动已安装", "驱动未安装"].includes(label), label);
          // Without an attached Ocean device its driver never counts as ready.
          await main.getByLabel("光谱厂商").selectOption("Ocean");
          await box.getByText("未检测", { exact: true }).waitFor({ timeout: 2000 });
          await main.getByRole("button", { name: "检测驱动", exact: true }).click();
          await box.getByText("Ocean driver not detected", { exact: true }).waitFor({ timeout: 15000 });
          await main.getByLabel("光谱厂商").selectOption("Tolvex");
        });

        await check("a settings field takes only a number before it is applied", async () => {
          await main.getByRole("button", { name: "源表设置", exact: true }).click();
          const voltage = main.getByLabel("默认电压源");
          await voltage.fill("abc");
          await main.getByText("请输入有效数字").waitFor({ timeout: 2000 });
          await main.getByRole("button", { name: "应用", exact: true }).click();
          await page.waitForTimeout(300);
          const settingsFile = path.join(appDir, "config", "settings.json");
          const before = existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null;
          assert.ok(before === null || before.smu2450?.defaultVoltage !== null, "no null saved");
          await voltage.fill("1.5");
          await main.getByRole("button", { name: "应用", exact: true }).click();
          await main.getByRole("button", { name: "✓ 已保存" }).waitFor({ timeout: 5000 });
          const saved = JSON.parse(readFileSync(settingsFile, "utf8"));
          assert.equal(saved.smu2450.defaultVoltage, 1.5);
          assert.deepEqual(pageErrors, []);
        });

        await check("the open dialog's reason for a folder it cannot list stays inside the dialog", async () => {
          const settings = JSON.parse(readFileSync(path.join(configDir, "settings.json"), "utf8"));
          const data = settings.spectrum.dataPath;
          assert.ok(data, "the project names a data folder");
          // A file where the folder should be: listing it fails even for root.
          rmSync(data, { recursive: true, force: true });
          writeFileSync(data, "");
          // A window this narrow scales the page down and leaves the file column about 90 px.
          await page.setViewportSize({ width: 1280, height: 800 });
          try {
            await tab("光谱").click();
            await main.getByRole("button", { name: "打开", exact: true }).click();
            const dialog = page.getByRole("dialog", { name: "打开光谱文件" });
            const reason = dialog.getByRole("alert");
            await reason.getByText(/^该目录无法读取/).waitFor({ timeout: 5000 });
            const body = reason.locator("xpath=..");
            const [box, column] = await Promise.all([reason.boundingBox(), body.boundingBox()]);
            const inside = box.x >= column.x - 0.5 && box.x + box.width <= column.x + column.width + 0.5;
            assert.ok(inside, `reason ${JSON.stringify(box)} within ${JSON.stringify(column)}`);
            const spill = await reason.evaluate((el) => el.scrollWidth - el.clientWidth);
            assert.ok(spill <= 0, `the reason's text runs ${spill} px past its box`);
            await dialog.getByRole("button", { name: "取消", exact: true }).click();
          } finally {
            await page.setViewportSize({ width: 1920, height: 1080 });
            rmSync(data, { force: true });
            mkdirSync(data, { recursive: true });
          }
        });
      },
      { viewport: { width: 1920, height: 1080 } },
    );
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
