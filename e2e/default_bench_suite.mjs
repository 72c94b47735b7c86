// The bench an operator gets without configuring the simulator (HALVORA_VISA_SIM unset, as
// `./run.sh --simulate` leaves it): one 2450 in its TSP language. The workbench connects to it
// as it is offered, takes its measurement settings, and sweeps.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { withHostPage } from "./host_session.mjs";
import { connectFromWorkbench, workbench } from "./workbench.mjs";

const K2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
const Q2450 = {
  modelId: "keithley2450",
  protocolId: "keithley2450-tsp",
  commType: "usb",
  resource: K2450,
};

export async function defaultBenchSuite({
  binDir,
  browser,
  check,
  freePort,
  watchOutput,
  withTimeout,
  exited,
}) {
  console.log("source-meter workbench on the default simulated bench");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-bench-"));
  const previousSim = process.env.HALVORA_VISA_SIM;
  delete process.env.HALVORA_VISA_SIM;
  try {
    await withHostPage(
      { binDir, browser, freePort, watchOutput, withTimeout, exited },
      appDir,
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const { bench, button, choose, number } = workbench(page);
        const events = bench.getByRole("list", { name: "事件记录" });
        const showEvents = () =>
          bench.getByRole("tab", { name: "事件记录" }).click();
        const query = async (command) =>
          (
            await page.evaluate(
              ([c, a]) => window.__HALVORA_BRIDGE__.invoke(c, a),
              [
                "source_meter_query_command",
                { request: { ...Q2450, command } },
              ],
            )
          ).data.response.trim();

        await check(
          "the workbench connects the default 2450 in its TSP language",
          async () => {
            await connectFromWorkbench(page, url, K2450);
            await showEvents();
            await events
              .getByText("已按仪器命令集切换协议：keithley2450-tsp")
              .waitFor({ timeout: 5000 });
          },
        );

        await check(
          "its measurement settings land on every function a reading uses",
          async () => {
            await choose("速度", "10");
            await choose("接线", "4-wire");
            await choose("AutoZero", "off");
            await button("应用测量设置").click();
            await showEvents();
            await events
              .getByText("测量配置已下发到源表")
              .waitFor({ timeout: 10000 });
            for (const func of ["smu.FUNC_DC_VOLTAGE", "smu.FUNC_DC_CURRENT"]) {
              const reply = await query(
                `smu.measure.func = ${func} print(smu.measure.nplc, ` +
                  "smu.measure.autozero.enable, smu.measure.sense == smu.SENSE_4WIRE and 1 or 0)",
              );
              assert.deepEqual(reply.split("\t").map(Number), [10, 0, 1], func);
            }
          },
        );

        await check("an operator's sweep on it reads every point", async () => {
          await bench.getByRole("tab", { name: "Sweep 扫描" }).click();
          await number("起点").fill("0");
          await number("终点").fill("0.4");
          await number("步长").fill("0.1");
          await number("稳定延时").fill("0");
          await button("开始 Sweep").click();
          await bench
            .getByTestId("smu-record-count")
            .filter({ hasText: /^5 行$/ })
            .waitFor({ timeout: 20000 });
          await showEvents();
          await events.getByText("IV 扫描完成").waitFor({ timeout: 5000 });
          const log = await events.innerText();
          assert.doesNotMatch(log, /失败|-285/);
          assert.deepEqual(pageErrors, []);
        });
      },
      { viewport: { width: 1920, height: 1080 } },
    );
  } finally {
    if (previousSim === undefined) delete process.env.HALVORA_VISA_SIM;
    else process.env.HALVORA_VISA_SIM = previousSim;
    rmSync(appDir, { recursive: true, force: true });
  }
}
