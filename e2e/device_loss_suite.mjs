// A spectrometer unplugged during live acquisition, with the FTDI simulator's fault switched on
// inside the running test host through its configuration file: the status bar shows the device
// gone; plugged back in, "设置 -> 连接设备" brings it back with the dark, white reference and
// calibration stored for it, as the start-up connection loads them.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";
import { ipcClient } from "./ipc.mjs";

const SERIAL = "QZLOSS01";
const device = (fault) => ({
  devices: [
    {
      chip_serial: "TXLOSS1",
      serial: SERIAL,
      model: "QUZ-UV2048",
      pixels: 256,
      wavelength_min_nm: 200,
      wavelength_max_nm: 1000,
      fault,
    },
  ],
});

/** The dark, white reference and calibration a device keeps beside the program, on its axis. */
function storeReferences(appDir, axis) {
  const dir = path.join(appDir, "basic", SERIAL);
  mkdirSync(path.join(dir, "calibration"), { recursive: true });
  const params = { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 };
  const spectrum = (level) => ({
    wavelengths: axis,
    intensities: axis.map(() => level),
    params,
    vendor: "Tolvex",
    model: "QUZ-UV2048",
    serial: SERIAL,
    capturedAt: "2026-12-01T08:00:00.000Z",
  });
  writeFileSync(path.join(dir, "dark.json"), JSON.stringify(spectrum(100)));
  writeFileSync(path.join(dir, "reference.json"), JSON.stringify(spectrum(30000)));
  writeFileSync(
    path.join(dir, "calibration", "radiometric_cal.json"),
    JSON.stringify({
      deviceSerial: SERIAL,
      deviceModel: "QUZ-UV2048",
      wavelengths: axis,
      responseCoefficients: axis.map(() => 0.001),
      standardLampFile: "lamp.lmp",
      capturedAt: "2026-12-01T08:00:00.000Z",
      params,
    }),
  );
}

export async function deviceLossSuite(harness) {
  const { check } = harness;
  console.log("a spectrometer unplugged during live acquisition");
  const work = mkdtempSync(path.join(tmpdir(), "halvora-loss-"));
  const appDir = path.join(work, "app");
  const config = path.join(work, "devices.json");
  // The simulator takes a device's fault from this file whenever it changes.
  const plug = (fault) => writeFileSync(config, JSON.stringify(device(fault)));
  plug("none");
  try {
    await withHostPage(
      harness,
      appDir,
      async (page, url) => {
        const address = new URL(url);
        const ipc = ipcClient(Number(address.port), address.searchParams.get("token"));
        const [entry] = await ipc.data("scan_devices_for_vendor", { vendor: "Tolvex" });
        await ipc.data("open_device_for_vendor", {
          vendor: "Tolvex",
          selector: { VendorDeviceId: entry.id },
        });
        const { wavelengths_nm: axis } = await ipc.data("get_active_wavelengths");
        await ipc.data("close_active_device");
        storeReferences(appDir, axis);

        const main = page.getByRole("main");
        const button = (name) => main.getByRole("button", { name, exact: true });
        const tab = (name) =>
          page.getByRole("navigation").getByRole("button", { name, exact: true });
        const footer = page.locator("footer").filter({ hasText: "序列号" });
        const storedSetShown = async () => {
          await page.getByText("已定标", { exact: true }).waitFor({ timeout: 10000 });
          await page.waitForFunction(
            () => [...document.querySelectorAll("span")].filter((s) => s.textContent === "已采集").length === 2,
            null,
            { timeout: 10000 },
          );
        };

        await check("a device unplugged during live acquisition is shown as gone", async () => {
          await page.goto(url);
          await footer.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          await storedSetShown();
          await button("开始").click();
          await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
          plug("unplugged");
          await footer.getByText("光谱仪未连接").waitFor({ timeout: 10000 });
          assert.match(await footer.textContent(), /QUZ-UV2048/, "the status bar still names the device");
        });

        await check("plugged back in, a manual connection restores the device and its stored set", async () => {
          plug("none");
          // Its handle from before the unplug stays dead: nothing recovers by itself.
          await page.waitForTimeout(1500);
          assert.match(await footer.textContent(), /光谱仪未连接/);
          await button("停止").click();
          await tab("设置").click();
          await button("连接设备").click();
          await main.getByText(`设备连接成功：QUZ-UV2048 / ${SERIAL}`).waitFor({ timeout: 15000 });
          await footer.getByText("光谱仪已连接").waitFor({ timeout: 5000 });
          await storedSetShown();
          await tab("光谱").click();
          await button("开始").click();
          await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
          await page.waitForTimeout(1500);
          assert.match(await footer.textContent(), /光谱仪已连接/);
          assert.equal(await page.getByRole("alert").count(), 0, "no acquisition error");
          await button("停止").click();
        });
      },
      { viewport: { width: 1920, height: 1080 } },
      { HALVORA_FTD2XX_SIM_CONFIG: config },
    );
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
