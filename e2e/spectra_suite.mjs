// Live spectra in Chromium against the test host with the FTDI simulator: the page acquires
// continuously, switches measurement modes, takes a dark and saves the dark-subtracted spectrum
// into its project, where the mode file and its CSV are found on disk.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { findFiles, withHostPage } from "./host_session.mjs";

export async function spectraSuite(env) {
  const { check } = env;
  console.log("live spectra against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-spectra-"));
  try {
    await withHostPage(env, appDir, async (page, base) => {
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
        await page.goto(base);
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
        await button("开始").click();
        await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
        const first = await scans();
        await page.waitForTimeout(1500);
        const frames = (await scans()) - first;
        // The frame gate lets at most ten a second through.
        assert.ok(frames >= 5 && frames <= 16, `${frames} frames in 1.5 s`);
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
        await page.getByText("已保存 e2e_dark.sraw 和 csv\\e2e_dark_sraw.csv").waitFor({ timeout: 5000 });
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
    }, { viewport: { width: 1920, height: 1080 } });
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
