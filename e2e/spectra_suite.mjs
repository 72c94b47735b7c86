// Live spectra in Chromium against the test host with the FTDI simulator: the page acquires
// continuously, switches measurement modes, takes a dark and saves the dark-subtracted spectrum
// into its project, where the mode file and its CSV are found on disk. Auto-save beside a live
// acquisition that starts failing saves no spectrum twice, and one in a mode the spectrum cannot be
// processed into saves nothing; a curve from before a failed 单次 is not saved as new, and saving
// under a name already used asks first. The toolbar's editors and floating panels keep to their place.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { hostToken, pageUrl } from "./ipc.mjs";

function findFiles(root, name) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name === name)
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

export async function spectraSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("live spectra against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-spectra-"));
  const port = await freePort();
  const host = spawn(path.join(binDir, "halvora-testhost"), ["--port", String(port)], {
    env: { ...process.env, HALVORA_APP_DIR: appDir, HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const waitFor = watchOutput(host.stdout, { text: "" });
  host.stderr.resume();
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    const token = await hostToken(waitFor);
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const main = page.getByRole("main");
    const button = (name) => main.getByRole("button", { name, exact: true });
    const chart = page.getByTestId("spectrum-chart");
    const scans = async () =>
      Number(
        await page
          .locator("span.flex-col", { has: page.getByText("测量次数", { exact: true }) })
          .locator("span.font-semibold")
          .textContent(),
      );

    await check("the page acquires live from the simulated spectrometer", async () => {
      await page.goto(pageUrl(port, token));
      await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
      await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
      await button("开始").click();
      await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
      const started = performance.now();
      const first = await scans();
      await page.waitForTimeout(5000);
      const frames = (await scans()) - first;
      const seconds = (performance.now() - started) / 1000;
      // The frame gate lets a frame through only 100 ms after the last one, and the loop pauses
      // 16 ms after every acquisition, so a frame passes every third or fourth acquisition of
      // pause + 10 ms exposure + Chromium's fetch (5-15 ms on a busy machine) + the host's 2-3 ms:
      // measured 8.2-9.2 a second on a quiet machine and 7.5-8.5 on a busy one, never ten.
      assert.ok(
        frames >= 7 * seconds && frames <= 10 * seconds + 1,
        `${frames} frames in ${seconds.toFixed(2)} s`,
      );
      assert.equal(await page.getByRole("alert").count(), 0, "no acquisition error");
    });

    await check("the modes switch and say what they still need", async () => {
      await button("透射率").click();
      await chart.getByText("需要先采集暗背景和白参考").waitFor({ timeout: 3000 });
      await button("扣暗光谱").click();
      await chart.getByText("需要先采集暗背景", { exact: true }).waitFor({ timeout: 3000 });
      await button("暗背景").click();
      await chart.getByText("需要先采集暗背景", { exact: true }).waitFor({ state: "detached", timeout: 5000 });
      for (const mode of ["吸光度", "反射率", "光功率", "光谱", "扣暗光谱"]) await button(mode).click();
      await button("停止").click();
      await page.getByText("STATUS: READY").waitFor({ timeout: 5000 });
      assert.deepEqual(pageErrors, []);
    });

    await check("a saved spectrum lands in the project with its CSV", async () => {
      await button("保存").click();
      const dialog = page.getByRole("dialog", { name: "保存数据" });
      await dialog.getByLabel("文件名").fill("e2e_dark");
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByText("已保存 e2e_dark.sraw 和 csv/e2e_dark_sraw.csv").waitFor({ timeout: 5000 });
      const [modeFile] = findFiles(appDir, "e2e_dark.sraw");
      const [csvFile] = findFiles(appDir, "e2e_dark_sraw.csv");
      assert.ok(modeFile && csvFile, `both files under ${appDir}`);
      assert.equal(path.basename(path.dirname(modeFile)), "data");
      assert.equal(csvFile, path.join(path.dirname(path.dirname(modeFile)), "csv", "e2e_dark_sraw.csv"));
      const document = JSON.parse(readFileSync(modeFile, "utf8"));
      assert.equal(document.mode, "dark");
      assert.equal(document.metadata.source, "save");
      assert.deepEqual(document.warnings, []);
      assert.ok(document.wavelengths.length > 100, "the spectrum's points");
      assert.equal(document.intensities.length, document.wavelengths.length);
      const lines = readFileSync(csvFile, "utf8").split("\r\n");
      assert.equal(lines[0], "Kestrune spectrum csv");
      assert.equal(lines[15], "wavelength_nm,raw_counts,dark_value,unit");
      assert.equal(lines.length - 16, document.wavelengths.length);
    });

    await check("auto-save in 光功率 without a calibration fails each step with the reason and writes no power file", async () => {
      const panel = page.getByRole("dialog", { name: "自动保存" });
      await button("光功率").click();
      await chart.getByText("没有可用于光功率拼接的有效定标数据").waitFor({ timeout: 3000 });
      await button("自动保存").click();
      try {
        await panel.getByLabel("测量间隔").fill("1");
        await panel.getByLabel("测量次数").fill("2");
        await panel.getByRole("button", { name: "开始", exact: true }).click();
        await panel.getByText("已保存 0 次，失败 2 次").waitFor({ timeout: 6000 });
        await panel.getByText("错误: 光功率需要先完成辐射定标").waitFor({ timeout: 1000 });
        await panel.getByRole("button", { name: "停止", exact: true }).click();
        await panel.getByText(/^自动保存已停止：共保存 0 次，失败 \d+ 次$/).waitFor({ timeout: 2000 });
      } finally {
        await panel.getByRole("button", { name: "关闭" }).click();
        await button("扣暗光谱").click();
      }
      const written = readdirSync(appDir, { recursive: true }).filter((name) => String(name).endsWith("-pwr.csv"));
      assert.deepEqual(written, [], "no power file from counts");
    });

    await check("auto-save keeps no stale spectrum while acquisitions fail, and STATUS says they fail", async () => {
      const failing = /\/ipc\/acquire_active_spectrum$/;
      const panel = page.getByRole("dialog", { name: "自动保存" });
      await button("开始").click();
      await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
      await button("自动保存").click();
      try {
        await panel.getByLabel("测量间隔").fill("1");
        await panel.getByLabel("测量次数").fill("5");
        await panel.getByRole("button", { name: "开始", exact: true }).click();
        await panel.getByText(/^已保存 2 次/).waitFor({ timeout: 5000 });
        // From here every acquisition fails as a device that stopped answering does.
        const envelope = { vendor: "Tolvex", supported: true, success: false, data: null, error: "Timeout", meta: null };
        await page.route(failing, (route) =>
          route.fulfill({ contentType: "application/json", body: JSON.stringify({ resolved: envelope }) }),
        );
        await panel.getByText("已保存 2 次，失败 3 次").waitFor({ timeout: 6000 });
        await page.getByText("STATUS: ERROR").waitFor({ timeout: 2000 });
        await panel.getByText(/^错误: .*Timeout/).waitFor({ timeout: 1000 });
        await panel.getByRole("button", { name: "停止", exact: true }).click();
        await panel.getByText(/^自动保存已停止：共保存 2 次，失败 [34] 次$/).waitFor({ timeout: 2000 });
      } finally {
        await page.unroute(failing);
        await panel.getByRole("button", { name: "关闭" }).click();
        await button("停止").click();
      }
      const [folder] = readdirSync(appDir, { withFileTypes: true, recursive: true })
        .filter((entry) => entry.isDirectory() && entry.name === "autosave")
        .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
      const saved = readdirSync(folder).map((name) => readFileSync(path.join(folder, name), "utf8"));
      assert.equal(saved.length, 2, `files in ${folder}`);
      const rows = (text) => text.split("\r\n\r\n")[1];
      assert.notEqual(rows(saved[0]), rows(saved[1]), "two measurements, not one twice");
    });

    await check("after a failed 单次 the curve on display is not saved as new, until a 单次 succeeds", async () => {
      const failing = /\/ipc\/acquire_active_spectrum$/;
      const envelope = { vendor: "Tolvex", supported: true, success: false, data: null, error: "Timeout", meta: null };
      await page.route(failing, (route) =>
        route.fulfill({ contentType: "application/json", body: JSON.stringify({ resolved: envelope }) }),
      );
      try {
        await button("单次").click();
        await page.getByText("STATUS: ERROR").waitFor({ timeout: 5000 });
      } finally {
        await page.unroute(failing);
      }
      await button("保存").click();
      const dialog = page.getByRole("dialog", { name: "保存数据" });
      await dialog.getByLabel("文件名").fill("e2e_stale");
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByText(/最近一次采集失败（.*Timeout），当前光谱是失败前的数据/).waitFor({ timeout: 3000 });
      await dialog.getByRole("button", { name: "取消", exact: true }).click();
      assert.deepEqual(findFiles(appDir, "e2e_stale.sraw"), []);
      await button("单次").click();
      await page.getByText("STATUS: COMPLETE").waitFor({ timeout: 5000 });
    });

    await check("saving under a name already used asks first, naming the files, and a no keeps them", async () => {
      const [modeFile] = findFiles(appDir, "e2e_dark.sraw");
      const before = readFileSync(modeFile, "utf8");
      let asked = "";
      page.once("dialog", (dialog) => {
        asked = dialog.message();
        return dialog.dismiss();
      });
      await button("保存").click();
      const dialog = page.getByRole("dialog", { name: "保存数据" });
      await dialog.getByLabel("文件名").fill("e2e_dark");
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.waitForTimeout(500);
      await dialog.getByRole("button", { name: "取消", exact: true }).click();
      assert.equal(asked, "文件 e2e_dark.sraw、e2e_dark_sraw.csv 已存在，是否替换？");
      assert.equal(readFileSync(modeFile, "utf8"), before, "a no keeps the file");
      assert.deepEqual(pageErrors, []);
    });

    const box = (locator) => locator.boundingBox();
    const overlap = (a, b) =>
      a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

    await check("the value editor keeps its buttons on one line", async () => {
      await main.getByRole("button", { name: /^积分时间/ }).click();
      const confirm = await box(main.getByRole("button", { name: "确认", exact: true }));
      assert.ok(confirm.width > confirm.height && confirm.height < 40, `editor button ${JSON.stringify(confirm)}`);
      await page.keyboard.press("Escape");
    });

    await check("the auto-save panel covers neither the indicators, the STATUS readout nor the chart", async () => {
      await button("自动保存").click();
      const panel = page.getByRole("dialog", { name: "自动保存" });
      const panelBox = await box(panel);
      const covered = {
        indicators: await box(main.getByText("定标", { exact: true }).locator("..")),
        status: await box(page.getByText(/^STATUS:/)),
        chart: await box(chart),
      };
      for (const [name, area] of Object.entries(covered)) {
        assert.ok(!overlap(panelBox, area), `the panel covers the ${name}: ${JSON.stringify({ panelBox, area })}`);
      }
      assert.ok(covered.chart.width > 800, `the chart is left ${covered.chart.width} px wide`);
      if (process.env.HALVORA_E2E_SHOTS) {
        await page.screenshot({ path: path.join(process.env.HALVORA_E2E_SHOTS, "autosave-panel.png") });
      }
    });

    await check("the auto-save panel refuses a reversed wavelength range at start", async () => {
      const panel = page.getByRole("dialog", { name: "自动保存" });
      await panel.getByLabel("起始波长").fill("800");
      await panel.getByLabel("结束波长").fill("400");
      await panel.getByRole("button", { name: "开始", exact: true }).click();
      await panel.getByText("波长范围无效：起始波长大于结束波长").waitFor({ timeout: 3000 });
      await panel.getByRole("button", { name: "立即保存一次" }).click();
      await page.waitForTimeout(500);
      assert.equal(await panel.getByRole("button", { name: "停止" }).count(), 0);
      assert.equal(await panel.getByText(/^已保存 0 次$/).count(), 1);
      await panel.getByRole("button", { name: "关闭" }).click();
    });

    await check("the display popup closes on a click elsewhere", async () => {
      await button("显示").click();
      const popup = page.getByText("曲线显示波长范围");
      await popup.waitFor({ timeout: 3000 });
      await chart.click({ position: { x: 200, y: 150 } });
      await popup.waitFor({ state: "detached", timeout: 2000 });
      assert.deepEqual(pageErrors, []);
    });
  } finally {
    await context.close();
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() => host.kill("SIGKILL"));
    rmSync(appDir, { recursive: true, force: true });
  }
}
