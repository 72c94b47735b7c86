// Two simulated Tolvex spectrometers: the page connects both, acquires them together through
// one program command per frame (each device through its own private library copy) and draws
// one curve per device. Unplugged while acquiring, the second device is the one named as gone.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";

const DEVICES = {
  devices: [
    { chip_serial: "TXD001", serial: "QZD001", model: "QUZ-UV2048", pixels: 1024,
      wavelength_min_nm: 200, wavelength_max_nm: 700 },
    { chip_serial: "TXD002", serial: "QZD002", model: "QUZ-UV1024", pixels: 512,
      wavelength_min_nm: 650, wavelength_max_nm: 1000 },
  ],
};
// The page's colours of the first two device curves.
const CURVE_COLOURS = [
  [0x1d, 0x4e, 0xd8],
  [0xdc, 0x26, 0x26],
];

export async function dualSuite(harness) {
  const { check } = harness;
  console.log("two simulated spectrometers at once");
  const work = mkdtempSync(path.join(tmpdir(), "halvora-dual-"));
  const config = path.join(work, "devices.json");
  writeFileSync(config, JSON.stringify(DEVICES));
  // The private library copies go below TMPDIR, here inside the suite's folder.
  const env = { HALVORA_FTD2XX_SIM_CONFIG: config, TMPDIR: work };
  try {
    await withHostPage(
      harness,
      path.join(work, "app"),
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const multiAnswers = [];
        page.on("response", async (response) => {
          if (!response.url().endsWith("/ipc/acquire_tolvex_multi_spectrum")) return;
          // The test host wraps each answer as {"resolved": envelope}.
          multiAnswers.push((await response.json().catch(() => null))?.resolved ?? null);
        });
        // Each scan's vendor and the ids it listed.
        const scans = [];
        page.on("response", async (response) => {
          if (!response.url().endsWith("/ipc/scan_devices_for_vendor")) return;
          const vendor = JSON.parse(response.request().postData() ?? "{}").vendor;
          const answer = (await response.json().catch(() => null))?.resolved ?? null;
          scans.push({ vendor, ids: (answer?.data ?? []).map((entry) => entry.id) });
        });
        const main = page.getByRole("main");
        const button = (name) => main.getByRole("button", { name, exact: true });
        const tab = (name) =>
          page.getByRole("navigation").getByRole("button", { name, exact: true });

        await check("the page connects both devices and acquires them in one command", async () => {
          await page.goto(url);
          await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          await page.getByText("1. QUZ-UV2048", { exact: false }).waitFor({ timeout: 10000 });
          await page.getByText("2. QUZ-UV1024", { exact: false }).waitFor({ timeout: 10000 });
          await button("开始").click();
          await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
          await page.waitForTimeout(1500);
          assert.ok(multiAnswers.length >= 3, `${multiAnswers.length} multi-device answers`);
          const last = multiAnswers.at(-1);
          assert.equal(last?.success, true, JSON.stringify(last)?.slice(0, 300));
          assert.deepEqual(
            last.data.map((d) => [d.id, d.wavelengths_nm.length, d.intensities.length]),
            [
              ["TXD001", 1024, 1024],
              ["TXD002", 512, 512],
            ],
          );
          assert.equal(await page.getByRole("alert").count(), 0, "no acquisition error");
        });

        await check("the chart shows one curve per device", async () => {
          const canvas = page.getByTestId("spectrum-chart").locator("canvas").first();
          const counts = await canvas.evaluate((element, colours) => {
            const { width, height } = element;
            const { data } = element.getContext("2d").getImageData(0, 0, width, height);
            const found = colours.map(() => 0);
            for (let i = 0; i < data.length; i += 4) {
              colours.forEach(([r, g, b], k) => {
                const distance =
                  Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b);
                if (distance < 40) found[k] += 1;
              });
            }
            return found;
          }, CURVE_COLOURS);
          assert.ok(counts.every((n) => n > 200), `curve pixels per device: ${counts}`);
          await button("停止").click();
          await page.getByText("STATUS: READY").waitFor({ timeout: 5000 });
          assert.deepEqual(pageErrors, []);
        });

        await check("switching the vendor away and back finds both devices again", async () => {
          const chooseVendor = async (vendor) => {
            const before = scans.length;
            await tab("设置").click();
            await main.getByLabel("光谱厂商").selectOption(vendor);
            await button("应用").click();
            const deadline = Date.now() + 15000;
            while (!scans.slice(before).some((scan) => scan.vendor === vendor)) {
              assert.ok(Date.now() < deadline, `no ${vendor} scan`);
              await page.waitForTimeout(100);
            }
          };
          await chooseVendor("Ocean");
          await chooseVendor("Tolvex");
          assert.deepEqual(scans.at(-1), { vendor: "Tolvex", ids: ["TXD001", "TXD002"] });
          await tab("光谱").click();
          const answered = multiAnswers.length;
          await button("开始").click();
          await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
          await page.waitForTimeout(1000);
          await button("停止").click();
          assert.ok(multiAnswers.length > answered, "the two devices are acquired again");
          assert.equal(multiAnswers.at(-1)?.success, true);
          assert.deepEqual(pageErrors, []);
        });

        await check("the second device unplugged: the status bar and the fault name it, not the first", async () => {
          const footer = page.locator("footer").filter({ hasText: "序列号" });
          await footer.getByText("光谱仪已连接").waitFor({ timeout: 5000 });
          await button("开始").click();
          await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
          // The simulator takes the fault from its configuration file while the host runs.
          const unplugged = structuredClone(DEVICES);
          unplugged.devices[1].fault = "unplugged";
          writeFileSync(config, JSON.stringify(unplugged));
          await footer.getByText("光谱仪未连接").waitFor({ timeout: 10000 });
          const shown = (await footer.locator(":scope > span").allInnerTexts())
            .filter((text) => text.trim() !== "")
            .join(" · ");
          console.log(`  status bar: ${shown}`);
          assert.match(shown, /光谱仪未连接 · 型号 QUZ-UV1024 · 序列号 QZD002/);
          assert.doesNotMatch(shown, /QZD001/);
          const fault = page.getByRole("alert").filter({ hasText: "采集故障" });
          await fault.waitFor({ timeout: 10000 });
          const said = await fault.textContent();
          console.log(`  fault: ${said}`);
          assert.match(said, /光谱仪 TXD002 \| 序列号 QZD002/);
          await button("停止").click();
          assert.deepEqual(pageErrors, []);
        });
      },
      { viewport: { width: 1920, height: 1080 } },
      env,
    );
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
