// Radiometric calibration in Chromium against the test host with the FTDI simulator: a lamp
// file from the fixtures, a dark, S0, compute and save; the device's calibration files are on
// disk, and after a restart of the program the optical-power mode uses them.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";

const LAMP_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures", "standard_lamp.lmp");
const SERIAL = "QZ2401000001";
// The spectrum view's warning while no device of the acquisition has a calibration.
const NEEDS_CALIBRATION = "没有可用于光功率拼接的有效定标数据";

export async function calibrationSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("radiometric calibration against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-calibration-"));
  const calibrationDir = path.join(appDir, "basic", SERIAL, "calibration");

  const session = (body) =>
    withHostPage(
      { binDir, browser, freePort, watchOutput, withTimeout, exited },
      appDir,
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        await page.goto(url);
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
        await body(page);
        assert.deepEqual(pageErrors, []);
      },
      { viewport: { width: 1920, height: 1080 } },
    );

  const shellButton = (page, name) => page.getByRole("main").getByRole("button", { name, exact: true }).first();
  const tip = (page) => page.getByTestId("operation-tip");

  try {
    await check("an uncalibrated device has no optical power", async () => {
      await session(async (page) => {
        await shellButton(page, "开始").click();
        await shellButton(page, "光功率").click();
        await page.getByTestId("spectrum-chart").getByText(NEEDS_CALIBRATION).waitFor({ timeout: 5000 });
        await shellButton(page, "停止").click();
      });
    });

    await check("lamp file, dark, S0, compute and save write the device's calibration", async () => {
      await session(async (page) => {
        await page.getByTitle("定标", { exact: true }).click();
        const bar = page.getByRole("toolbar", { name: "定标工具栏" });
        const barButton = (name) => bar.getByRole("button", { name, exact: true });
        await barButton("打开灯文件").waitFor();
        assert.equal(await barButton("保存S0").isDisabled(), true, "S0 waits for a dark");

        await page.getByLabel("灯文件", { exact: true }).setInputFiles(LAMP_FILE);
        await tip(page).getByText("灯文件已加载：standard_lamp.lmp（94 个数据点）").waitFor({ timeout: 5000 });
        await page.getByRole("region", { name: "灯文件 I₀(λ)" }).getByText("已加载 94 行").waitFor();

        await shellButton(page, "开始").click();
        await shellButton(page, "停止").waitFor({ timeout: 5000 });
        await page.waitForTimeout(600);
        await barButton("暗背景").click();
        await tip(page).getByText("暗背景已采集", { exact: true }).waitFor({ timeout: 5000 });
        await barButton("保存S0").click();
        await tip(page).getByText("S0 光谱已采集（已自动扣除暗背景）").waitFor({ timeout: 5000 });

        await barButton("计算").click();
        const coefficients = page.getByRole("region", { name: "辐射定标系数" });
        await coefficients.getByText(/^已计算 \d+ 点$/).waitFor({ timeout: 5000 });
        // Computing stops the acquisition.
        await shellButton(page, "开始").waitFor({ timeout: 5000 });

        await barButton("保存").click();
        const dialog = page.getByRole("dialog", { name: "定标完成并保存" });
        await dialog.getByText(/^有效点数：\d+，有效范围：/).waitFor({ timeout: 10000 });
        await dialog.getByRole("button", { name: "确定" }).click();
        await coefficients.getByText("已保存").waitFor();
        await page.getByText("已定标", { exact: true }).waitFor();
      });

      assert.deepEqual(readdirSync(calibrationDir).sort(), [
        "calibration.json",
        "dark.json",
        "radiometric_cal.json",
        "s0Raw.json",
        "s0Subtracted.json",
      ]);
      const stored = JSON.parse(readFileSync(path.join(calibrationDir, "radiometric_cal.json"), "utf8"));
      assert.equal(stored.deviceSerial, SERIAL);
      assert.equal(stored.standardLampFile, "standard_lamp.lmp");
      assert.equal(stored.lampData.length, 94);
      assert.equal(stored.wavelengths.length, stored.responseCoefficients.length);
      assert.ok(stored.responseCoefficients.some((k) => typeof k === "number" && k > 0), "valid coefficients");
      assert.equal(stored.params.integrationTimeMs, stored.darkSpectrum.params.integrationTimeMs);
      assert.ok(stored.validWavelengthRange.min >= 190 && stored.validWavelengthRange.max <= 1100);
    });

    await check("after a restart the power mode uses the stored calibration", async () => {
      assert.ok(existsSync(path.join(calibrationDir, "radiometric_cal.json")));
      await session(async (page) => {
        await page.getByText("已定标", { exact: true }).waitFor({ timeout: 10000 });
        await shellButton(page, "光功率").click();
        await shellButton(page, "开始").click();
        await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
        await page.waitForTimeout(800);
        assert.equal(await page.getByTestId("spectrum-chart").getByText(NEEDS_CALIBRATION).count(), 0);
        await shellButton(page, "停止").click();

        await page.getByTitle("定标", { exact: true }).click();
        await page.getByRole("region", { name: "辐射定标系数" }).getByText("已保存").waitFor({ timeout: 5000 });
        const bar = page.getByRole("toolbar", { name: "定标工具栏" });
        assert.equal(await bar.getByRole("button", { name: "暗背景", exact: true }).isDisabled(), true);
      });
    });
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
