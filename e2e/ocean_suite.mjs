// An Ocean spectrometer end to end against the simulated OceanDirect: first the device commands
// over the test host's /ipc endpoint (scan, open, integration time, a spectrum, the TEC through
// the active-device extension command, close), then the operator choosing Ocean in the settings
// view in place of the Tolvex device the page connected first, acquiring live and saving.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";
import { ipcClient } from "./ipc.mjs";

const DEVICES = {
  devices: [
    { id: 5, type: "OSIM-3648", serial: "OS3648E0005", pixels: 3648, coefficients: [200, 0.25, -1e-6] },
  ],
};

async function commandChecks({ call, data }) {
  const scan = await data("scan_devices_for_vendor", { vendor: "Ocean" });
  assert.deepEqual(scan, [{ vendor: "Ocean", id: "5", label: "OSIM-3648", serial_number: "OS3648E0005" }]);
  assert.equal(await data("open_device_for_vendor", { vendor: "Ocean", selector: { VendorDeviceId: "5" } }), "ocean:5");
  await data("set_active_integration_time", { us: 4000 });
  assert.equal(await data("get_active_integration_time"), 4000);
  const spectrum = await data("acquire_active_spectrum");
  assert.equal(spectrum.wavelengths_nm.length, 3648);
  assert.equal(spectrum.intensities.length, 3648);
  assert.equal(spectrum.wavelengths_nm[0], 200);

  const tec = (command, payload = null) => data("call_active_extension", { namespace: "ocean.tec", command, payload });
  assert.deepEqual(await tec("set_setpoint", { temperature_celsius: -7.5 }), { temperature_celsius: -7.5 });
  assert.deepEqual(await tec("get_setpoint"), { temperature_celsius: -7.5 });
  assert.deepEqual(await tec("set_enabled", { enabled: true }), { enabled: true });
  assert.deepEqual(await tec("get_enabled"), { enabled: true });
  const { temperature_celsius: celsius } = await tec("get_temperature");
  assert.ok(celsius < 22.5 && celsius > -7.5, `the cooler is on its way: ${celsius} °C`);

  await data("close_active_device");
  assert.equal((await call("acquire_active_spectrum")).resolved.error, "DeviceNotOpen");
}

async function pageChecks(page, base, appDir) {
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  const main = page.getByRole("main");
  const button = (name) => main.getByRole("button", { name, exact: true });
  const tab = (name) => page.getByRole("navigation").getByRole("button", { name, exact: true });
  await page.goto(base);
  // The default vendor's simulated device comes first.
  await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
  await tab("设置").click();
  await main.getByLabel("光谱厂商").selectOption("Ocean");
  await button("应用").click();
  await tab("光谱").click();
  await page.getByText("OSIM-3648").first().waitFor({ timeout: 15000 });
  await button("开始").click();
  await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
  const counter = page
    .locator("span.flex-col", { has: page.getByText("测量次数", { exact: true }) })
    .locator("span.font-semibold");
  // Live means frames keep arriving; how fast they come is the benchmarks' business.
  const before = Number(await counter.textContent());
  const deadline = Date.now() + 10000;
  let frames = 0;
  while (frames < 3 && Date.now() < deadline) {
    await page.waitForTimeout(250);
    frames = Number(await counter.textContent()) - before;
  }
  assert.ok(frames >= 3, `${frames} live frames in 10 s`);
  await button("停止").click();
  await page.getByText("STATUS: READY").waitFor({ timeout: 5000 });

  await button("保存").click();
  const dialog = page.getByRole("dialog", { name: "保存数据" });
  await dialog.getByLabel("文件名").fill("ocean_e2e");
  await dialog.getByRole("button", { name: "保存", exact: true }).click();
  await page.getByText(/已保存 ocean_e2e\./).waitFor({ timeout: 5000 });
  const saved = readdirSync(appDir, { recursive: true }).filter((name) => /ocean_e2e\.[a-z]+$/.test(name));
  assert.equal(saved.length, 1, `one spectrum file under ${appDir}`);
  const document = JSON.parse(readFileSync(path.join(appDir, saved[0]), "utf8"));
  assert.equal(document.wavelengths.length, 3648);
  const settings = JSON.parse(readFileSync(path.join(appDir, "config", "settings.json"), "utf8"));
  assert.equal(settings.global.spectrometerVendor, "Ocean");
  assert.deepEqual(pageErrors, []);
}

export async function oceanSuite(ctx) {
  console.log("an Ocean spectrometer against the simulated OceanDirect");
  const root = mkdtempSync(path.join(tmpdir(), "halvora-ocean-"));
  const appDir = path.join(root, "app");
  const simConfig = path.join(root, "oceandirect.json");
  writeFileSync(simConfig, JSON.stringify(DEVICES));
  try {
    await withHostPage(
      ctx,
      appDir,
      async (page, base) => {
        await ctx.check("Ocean commands: scan, open, integration time, spectrum, TEC, close", () =>
          commandChecks(ipcClient(new URL(base).port, new URL(base).searchParams.get("token"))),
        );
        await ctx.check("the operator chooses Ocean in the settings; the page acquires live and saves", () =>
          pageChecks(page, base, appDir),
        );
      },
      { viewport: { width: 1920, height: 1080 } },
      { HALVORA_OCEANDIRECT_SIM_CONFIG: simConfig },
    );
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
