// Colorimetry and the data browser in Chromium against the test host with the FTDI simulator:
// a radiometric calibration is placed for the simulated device, the page acquires live, the CIE
// tab shows chromaticity and CCT and saves its record and CSV into the project; a saved spectrum
// then shows up in the data browser. A calibration that turns the simulated lamp into CIE
// illuminant A must read as illuminant A.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { placeFlatCalibration } from "./calibration_fixture.mjs";
import { findFiles, withHostPage } from "./host_session.mjs";

const SERIAL = "QZ2401000001";

// CIE illuminant A by its defining formula (relative spectral power, 100 at 560 nm), and its
// published chromaticity for the 2° observer.
const illuminantA = (nm) =>
  100 * (560 / nm) ** 5 * (Math.expm1(1.435e7 / (2848 * 560)) / Math.expm1(1.435e7 / (2848 * nm)));
const A_2DEG = { x: 0.44757, y: 0.40745 };
const A_CCT_K = 2856;

/**
 * A calibration under which the device's mean spectrum is illuminant A: each pixel's response is
 * A's power over the counts the device gives there on average. The scale is free: chromaticity
 * does not depend on it.
 */
function placeIlluminantACalibration(appDir, wavelengths, meanCounts) {
  const folder = path.join(appDir, "basic", SERIAL, "calibration");
  writeFileSync(
    path.join(folder, "radiometric_cal.json"),
    JSON.stringify({
      deviceSerial: SERIAL,
      deviceModel: "QUZ-UV2048",
      wavelengths,
      responseCoefficients: wavelengths.map((nm, i) => (illuminantA(nm) * 1e-4) / meanCounts[i]),
      standardLampFile: "illuminant-a.lmp",
      validWavelengthRange: { min: 360, max: 830 },
      capturedAt: new Date().toISOString(),
      params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
    }),
  );
}

export async function cieSuite(env) {
  const { check } = env;
  console.log("CIE view and data browser against the FTDI simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-cie-"));
  try {
    await withHostPage(env, appDir, async (page, base) => {
      const pageErrors = [];
      page.on("pageerror", (error) => pageErrors.push(error.message));
      const main = page.getByRole("main");
      const nav = (name) => page.getByRole("navigation").getByRole("button", { name, exact: true });
      const connected = () => page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
      const chroma = page.getByTestId("cie-chromaticity");
      const figure = (label) =>
        chroma.locator("div", { has: page.getByText(label, { exact: true }) }).locator("span.font-mono");

      await check("a calibrated device gives live chromaticity and CCT on the CIE tab", async () => {
        await page.goto(base);
        await connected();
        const reply = await page.evaluate(() => window.__HALVORA_BRIDGE__.invoke("acquire_active_spectrum", {}));
        const axis = reply.data.wavelengths_nm;
        assert.ok(axis.length > 100, "the device's wavelengths");
        placeFlatCalibration(appDir, SERIAL, axis);
        await page.reload();
        await connected();
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
        await main.getByRole("button", { name: "开始", exact: true }).click();
        await nav("CIE").click();
        await page.waitForFunction(
          () => {
            const box = document.querySelector('[data-testid="cie-chromaticity"]');
            return box && !box.textContent.includes("--");
          },
          null,
          { timeout: 15000 },
        );
        const x = Number(await figure("x").textContent());
        const y = Number(await figure("y").textContent());
        const cct = Number((await figure("CCT").textContent()).replace("K", ""));
        assert.ok(x > 0.2 && x < 0.6 && y > 0.2 && y < 0.6, `x=${x} y=${y}`);
        assert.ok(cct > 1000 && cct < 20000, `CCT ${cct}`);
        assert.equal(await page.getByRole("img", { name: "CIE xy 色品图" }).locator("circle").count(), 1);
        assert.deepEqual(pageErrors, []);
      });

      await check("luminous figures stay SI when the chromaticity observer changes", async () => {
        await main.getByRole("button", { name: "停止", exact: true }).click();
        await main.getByRole("button", { name: "开始", exact: true }).waitFor({ timeout: 5000 });
        // A frame already on its way may still arrive.
        await page.waitForTimeout(500);
        const flux = page
          .locator("div", { has: page.getByText("光通量", { exact: true }) })
          .last()
          .locator("span.font-mono");
        const read = async () => [await flux.textContent(), await figure("x").textContent()];
        const [flux2, x2] = await read();
        await main.getByRole("radio", { name: "10°" }).check();
        await main.getByRole("button", { name: "XYZ", exact: true }).click();
        await page.waitForFunction((x) => {
          const box = document.querySelector('[data-testid="cie-chromaticity"]');
          return box && !box.textContent.includes(x);
        }, x2);
        const [flux10] = await read();
        assert.equal(flux10, flux2, "luminous flux does not follow the observer");
        await main.getByRole("radio", { name: "2°" }).check();
        await main.getByRole("button", { name: "光功率", exact: true }).click();
        assert.deepEqual(pageErrors, []);
      });

      await check("saving writes the .cie record and the CIE CSV into the project", async () => {
        await main.getByRole("button", { name: "保存", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "保存 CIE 数据" });
        await dialog.getByLabel("文件名").fill("e2e_run.CIE");
        await dialog.getByRole("button", { name: "保存", exact: true }).click();
        await page.getByText("已保存 e2e_run.cie 和 e2e_run_cie.csv").waitFor({ timeout: 5000 });
        const [recordFile] = findFiles(appDir, "e2e_run.cie");
        const [csvFile] = findFiles(appDir, "e2e_run_cie.csv");
        assert.ok(recordFile && csvFile, `both files under ${appDir}`);
        assert.equal(path.basename(path.dirname(recordFile)), "CIE");
        assert.equal(path.dirname(csvFile), path.dirname(recordFile));
        const record = JSON.parse(readFileSync(recordFile, "utf8"));
        assert.equal(record.mode, "cie");
        assert.equal(record.metadata.vendor, "Tolvex");
        assert.deepEqual(record.sources.devices.map((d) => d.serial), [SERIAL]);
        const band = record.parameters.wavelengthRange;
        assert.ok(record.wavelengths.length > 100, "the points");
        assert.ok(record.wavelengths.every((w) => w >= band.min && w <= band.max), JSON.stringify(band));
        const { x, y, cctK } = record.metrics.chromaticity;
        assert.ok(x > 0.2 && y > 0.2 && cctK > 1000, JSON.stringify(record.metrics.chromaticity));
        const rows = readFileSync(csvFile, "utf8").split("\r\n");
        assert.equal(rows[0], "Kestrune CIE csv");
        const value = (key) => rows.find((r) => r.startsWith(`${key},`)).split(",")[1];
        assert.ok(Math.abs(Number(value("chromaticity_x")) - x) < 1e-3);
        assert.equal(rows[33].split(",")[0], "wavelength_nm");
        assert.equal(rows.length - 34, record.wavelengths.length);
        assert.deepEqual(pageErrors, []);
      });

      await check("the data browser lists a saved spectrum and draws it", async () => {
        await nav("光谱").click();
        await main.getByRole("button", { name: "保存", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "保存数据" });
        await dialog.getByLabel("文件名").fill("e2e_counts");
        await dialog.getByRole("button", { name: "保存", exact: true }).click();
        await page.getByText(/已保存 e2e_counts\.raw/).waitFor({ timeout: 5000 });
        await nav("数据").click();
        await page.getByTestId("data-message").getByText("已加载 1 个光谱文件").waitFor({ timeout: 10000 });
        await main.getByText("e2e_counts.raw", { exact: true }).click();
        await page.getByTestId("data-chart").locator("canvas").waitFor({ timeout: 5000 });
        await main.getByText("已选 1 项").waitFor();
        await main.getByLabel("归一化").check();
        await main.getByLabel("单图寻峰").check();
        assert.equal(await page.getByRole("dialog", { name: "单图寻峰" }).count(), 0);
        await main.getByRole("radio", { name: "吸光度" }).check();
        await page.getByTestId("data-message").getByText("未找到 .abs 文件").waitFor({ timeout: 10000 });
        assert.deepEqual(pageErrors, []);
      });

      await check("a spectrum shaped as illuminant A reads as illuminant A, with either observer", async () => {
        // The device's mean counts, from frames taken with the parameters the page applied.
        const frames = [];
        for (let i = 0; i < 64; i += 1) {
          const reply = await page.evaluate(() => window.__HALVORA_BRIDGE__.invoke("acquire_active_spectrum", {}));
          frames.push(reply.data);
        }
        const axis = frames[0].wavelengths_nm;
        const mean = axis.map((_, i) => frames.reduce((sum, f) => sum + f.intensities[i], 0) / frames.length);
        placeIlluminantACalibration(appDir, axis, mean);
        await page.reload();
        await connected();
        await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
        await main.getByRole("button", { name: "开始", exact: true }).click();
        await nav("CIE").click();
        // Each frame carries its own noise: the mean of the figures over a run of frames.
        const settle = async () => {
          const seen = [];
          while (seen.length < 12) {
            const text = await chroma.textContent();
            if (!text.includes("--") && text !== seen[seen.length - 1]?.text) {
              const read = async (label) => Number((await figure(label).textContent()).replace("K", ""));
              seen.push({ text, x: await read("x"), y: await read("y"), cct: await read("CCT") });
            }
            await page.waitForTimeout(150);
          }
          const avg = (key) => seen.reduce((sum, s) => sum + s[key], 0) / seen.length;
          return { x: avg("x"), y: avg("y"), cct: avg("cct") };
        };
        const two = await settle();
        assert.ok(Math.abs(two.x - A_2DEG.x) < 5e-4, `x ${two.x}, illuminant A ${A_2DEG.x}`);
        assert.ok(Math.abs(two.y - A_2DEG.y) < 5e-4, `y ${two.y}, illuminant A ${A_2DEG.y}`);
        assert.ok(Math.abs(two.cct - A_CCT_K) < 10, `CCT ${two.cct} K`);
        // The 10° observer moves the chromaticity, not the colour temperature.
        await main.getByRole("radio", { name: "10°" }).check();
        const ten = await settle();
        assert.ok(ten.x - two.x > 2e-3, `x10 ${ten.x} against x2 ${two.x}`);
        assert.ok(Math.abs(ten.cct - A_CCT_K) < 10, `CCT with 10°: ${ten.cct} K`);
        await main.getByRole("radio", { name: "2°" }).check();
        await main.getByRole("button", { name: "停止", exact: true }).click();
        assert.deepEqual(pageErrors, []);
      });
    }, { viewport: { width: 1920, height: 1080 } });
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
