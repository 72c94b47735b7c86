// The source-meter workbench in Chromium against the test host with the VISA simulator: a
// 2450 is found, connected and swept, its records land on disk as CSV and a safe shutdown
// leaves its output off; a 2636 runs a pulse train from its panel, its wave panel says before
// the run what period its readings make, and a second 2636 on GPIB is stopped and shut down in
// the middle of a 200 s run. Expected currents come from the
// simulated resistors set here.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { withHostPage } from "./host_session.mjs";
import { connectFromWorkbench, workbench } from "./workbench.mjs";

const K2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
const K2600 = "ASRL6::INSTR"; // the 2636's default resource COM6
// A serial line carries no device clear, so a running script can be cut short only on a bus
// that has one.
const K2600_GPIB = "GPIB0::26::INSTR";
const OHMS_2450 = 470;
const OHMS_2600 = 2200;
const SIMULATOR = JSON.stringify({
  instruments: [
    {
      resource: K2450,
      model: "2450",
      language: "SCPI",
      dut: { type: "resistor", ohms: OHMS_2450 },
    },
    {
      resource: K2600,
      model: "2600",
      dut: { type: "resistor", ohms: OHMS_2600 },
    },
    {
      resource: K2600_GPIB,
      model: "2600",
      dut: { type: "resistor", ohms: OHMS_2600 },
    },
  ],
});

// Connection fields of direct queries to the simulated instruments.
const Q2450 = {
  modelId: "keithley2450",
  protocolId: "keithley2450-scpi",
  commType: "usb",
  resource: K2450,
};
const Q2636 = {
  modelId: "keithley2636",
  protocolId: "keithley2600-tsp",
  commType: "serial",
  resource: "COM6",
};
const Q2636_GPIB = {
  modelId: "keithley2636",
  protocolId: "keithley2600-tsp",
  commType: "serial",
  resource: K2600_GPIB,
};

function csvFiles(root) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && /^source_meter_\d{8}-\d{6}\.csv$/.test(e.name))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

function readCsv(file) {
  const text = readFileSync(file, "utf8");
  assert.ok(text.endsWith("\r\n"), "rows end with CR LF");
  const [header, ...rows] = text
    .trimEnd()
    .split("\r\n")
    .map((line) => line.split(","));
  return rows.map((cells) =>
    Object.fromEntries(header.map((key, i) => [key, cells[i]])),
  );
}

function assertOhmic(rows, ohms, what) {
  for (const row of rows) {
    const volts = Number(row.voltage_v);
    const expected = (volts / ohms) * 1000;
    const got = Number(row.current_ma);
    assert.ok(
      Math.abs(got - expected) <= 1e-3 * Math.abs(expected) + 1e-6,
      `${what}: ${got} mA at ${volts} V, expected ${expected} mA through ${ohms} Ω`,
    );
  }
}

export async function sourceMeterSuite({
  binDir,
  browser,
  check,
  freePort,
  watchOutput,
  withTimeout,
  exited,
}) {
  console.log("source-meter workbench against the VISA simulator");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-smu-"));
  try {
    await withHostPage(
      { binDir, browser, freePort, watchOutput, withTimeout, exited },
      appDir,
      async (page, url) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const { bench, button, number } = workbench(page);
        const rows = bench.getByTestId("smu-record-count");
        const invoke = (cmd, args) =>
          page.evaluate(
            ([c, a]) => window.__HALVORA_BRIDGE__.invoke(c, a),
            [cmd, args],
          );
        const query = async (instrument, command) =>
          (
            await invoke("source_meter_query_command", {
              request: { ...instrument, command },
            })
          ).data.response.trim();
        const events = async () => {
          await bench.getByRole("tab", { name: "事件记录" }).click();
          return bench.getByRole("list", { name: "事件记录" }).innerText();
        };
        const exportCsv = async (buttonName, before) => {
          await button(buttonName).click();
          await page.waitForFunction(() => true);
          for (let i = 0; i < 50 && csvFiles(appDir).length === before; i += 1)
            await page.waitForTimeout(100);
          const files = csvFiles(appDir).sort((a, b) => a.localeCompare(b));
          assert.equal(files.length, before + 1, "one new CSV file");
          return files;
        };

        await check(
          "the workbench finds and connects the simulated 2450",
          async () => {
            await connectFromWorkbench(page, url, K2450);
            assert.match(
              await bench.getByTestId("smu-idn").innerText(),
              /MODEL 2450/,
            );
          },
        );

        let files = [];
        await check(
          "a 10-point sweep follows the simulated resistor and is saved as CSV",
          async () => {
            await number("起点").fill("0");
            await number("终点").fill("0.9");
            await number("步长").fill("0.1");
            await number("稳定延时").fill("0");
            assert.equal(
              await bench.getByRole("textbox", { name: "点数" }).inputValue(),
              "10",
            );
            await button("开始 Sweep").click();
            await rows
              .filter({ hasText: /^10 行$/ })
              .waitFor({ timeout: 20000 });
            await button("开始 Sweep")
              .and(page.locator(":enabled"))
              .waitFor({ timeout: 5000 });
            files = await exportCsv("导出 CSV", csvFiles(appDir).length);
            const sweep = readCsv(files[files.length - 1]);
            assert.deepEqual(
              sweep.map((r) => Number(r.source_level).toFixed(1)),
              [
                "0.0",
                "0.1",
                "0.2",
                "0.3",
                "0.4",
                "0.5",
                "0.6",
                "0.7",
                "0.8",
                "0.9",
              ],
            );
            assert.ok(
              sweep.every((r) => r.status === "扫描" && r.source_unit === "V"),
            );
            assertOhmic(sweep, OHMS_2450, "sweep");
            assert.match(await events(), /IV 扫描完成/);
          },
        );

        await check("safe shutdown leaves the 2450's output off", async () => {
          assert.equal(
            await query(Q2450, ":OUTP?"),
            "1",
            "the sweep switched the output on",
          );
          await button("安全关断").click();
          await bench
            .getByRole("list", { name: "事件记录" })
            .getByText("已执行安全关断")
            .waitFor({ timeout: 5000 });
          assert.equal(await query(Q2450, ":OUTP?"), "0");
        });

        await check(
          "the log opens as an overlay where no second window can be made",
          async () => {
            await button("通信调试").click();
            const log = page.getByRole("dialog", { name: "源表通信调试" });
            await log
              .getByText(/viOpen/)
              .first()
              .waitFor({ state: "attached", timeout: 5000 })
              .catch(() => undefined);
            const text = await log
              .getByRole("textbox", { name: "通信日志" })
              .inputValue();
            assert.match(text, /viOpen/);
            assert.match(text, /ui-connect/);
            await log.getByRole("button", { name: "关闭" }).click();
          },
        );

        await check("a 2636 runs a pulse train from its panel", async () => {
          await bench
            .getByRole("combobox", { name: "源表型号" })
            .selectOption("keithley2636");
          await button("连接").click();
          await bench
            .getByText("已连接", { exact: true })
            .waitFor({ timeout: 10000 });
          await bench.getByRole("tab", { name: "脉冲" }).click();
          await number("脉冲次数").fill("5");
          await number("Ton").fill("1");
          await number("Toff").fill("9");
          await button("开始脉冲").click();
          await rows.filter({ hasText: /^5 行$/ }).waitFor({ timeout: 20000 });
          files = await exportCsv("保存 CSV", files.length);
          const pulses = readCsv(files[files.length - 1]);
          assert.deepEqual(
            pulses.map((r) => r.status).reverse(),
            ["脉冲 1", "脉冲 2", "脉冲 3", "脉冲 4", "脉冲 5"].reverse(),
          );
          assert.ok(pulses.every((r) => Number(r.elapsed_ms) >= 0));
          assertOhmic(pulses, OHMS_2600, "pulse");
          assert.ok(
            pulses.some((r) => Math.abs(Number(r.voltage_v) - 3) < 1e-3),
            "samples at the pulse level",
          );
        });

        await check(
          "the wave panel and a 2450 buffer pulse say before the run what the instrument makes",
          async () => {
            await bench.getByRole("tab", { name: "波形" }).click();
            const made = bench.getByTestId("smu-wave-made");
            assert.match(
              await made.innerText(),
              /仪器实际脉宽 65\.000 ms、周期 100\.000 ms/,
            );
            await bench
              .getByRole("combobox", { name: "波形类型" })
              .selectOption("sine");
            const told = await made.innerText();
            assert.match(told, /仪器实际每点 20\.000 ms、周期 1200\.000 ms/);
            // Two of the five cycles: the reply crosses a serial line.
            await number("周期数").fill("2");
            await button("开始波形").click();
            await rows
              .filter({ hasText: /^120 行$/ })
              .waitFor({ timeout: 30000 });
            // The records are the workbench's; the pulse panel saves them.
            await bench.getByRole("tab", { name: "脉冲" }).click();
            files = await exportCsv("保存 CSV", files.length);
            const times = readCsv(files[files.length - 1])
              .map((r) => Number(r.elapsed_ms))
              .sort((a, b) => a - b);
            const period = times[119] - times[59];
            console.log(
              `  wave panel's sine (10 Hz, 60 points, NPLC 1): second cycle ${period.toFixed(3)} ms; told: ${told}`,
            );
            assert.ok(Math.abs(period - 1200) < 1e-3, `period ${period}`);
            assert.match(await events(), /2600 TSP 脉冲完成，采样 120 点/);

            // The 2450 in SCPI has no pulse panel; its buffer pulse is told in the log.
            const run = await invoke("source_meter_pulse_sequence", {
              request: {
                ...Q2450,
                channel: "smua",
                sourceMode: "voltage",
                baseLevel: 0,
                pulseLevel: 1,
                compliance: 100,
                onMs: 10,
                offMs: 90,
                count: 3,
                preDelayMs: 0,
                samplePositionPercent: 80,
                endAction: "off",
                sampleMode: "single",
              },
            });
            const at = run.data.points.map((p) => p.elapsedMs);
            const log = (await invoke("source_meter_get_debug_log", {})).data
              .map((e) => e.message)
              .filter((m) => m.includes("触发模型"));
            console.log(
              `  2450 buffer pulse 10/90 ms at NPLC 1: rows at ${at.map((t) => t.toFixed(3)).join(", ")} ms; told: ${log[log.length - 1]}`,
            );
            assert.deepEqual(
              at.map((t) => Math.round(t * 1000) / 1000),
              [8, 128, 248],
            );
            assert.match(
              log[log.length - 1],
              /仪器实际脉宽 30\.000 ms、周期 120\.000 ms/,
            );
            await bench.getByRole("tab", { name: "脉冲" }).click();
          },
        );

        await check(
          "a stop and a safe shutdown each end a 2000-pulse run on a 2636 at once",
          async () => {
            // The page offers the 2636 on its serial line only; a resource typed in is used as
            // it stands.
            await button("断开").click();
            await bench.getByRole("textbox", { name: "资源" }).fill(K2600_GPIB);
            await button("连接").click();
            await bench
              .getByText("已连接", { exact: true })
              .waitFor({ timeout: 10000 });
            await bench.getByRole("tab", { name: "脉冲" }).click();
            await bench
              .getByRole("combobox", { name: "结束动作" })
              .selectOption("hold");
            await number("脉冲次数").fill("2000");
            await number("Ton").fill("10");
            await number("Toff").fill("90");
            const output = async () =>
              Number(await query(Q2636_GPIB, "print(smua.source.output)"));
            // 200 s of pulses. The instrument is busy with the run until it ends, so each way of
            // ending it must give the workbench back, with the output confirmed off, within
            // about a second (the page's round trips included), not when the script would end.
            for (const how of ["停止", "安全关断"]) {
              await bench.getByRole("tab", { name: "脉冲" }).click();
              await button("开始脉冲").click();
              await button("停止")
                .and(page.locator(":enabled"))
                .waitFor({ timeout: 5000 });
              await page.waitForTimeout(1000);
              const clicked = Date.now();
              await button(how).click();
              await button("开始脉冲")
                .and(page.locator(":enabled"))
                .waitFor({ timeout: 10000 });
              const ended = Date.now() - clicked;
              assert.ok(
                ended < 3000,
                `${how}: the run ended ${ended} ms after the click`,
              );
              assert.equal(await output(), 0, `${how}: output off`);
            }
            const log = await events();
            assert.match(log, /已请求停止有限脉冲任务/);
            assert.match(log, /有限脉冲已停止/);
            assert.match(log, /已执行安全关断/);
            assert.doesNotMatch(log, /有限脉冲完成，采样 2000 点/);
            assert.equal(await output(), 0);
            assert.deepEqual(pageErrors, []);
          },
        );
      },
      { viewport: { width: 1920, height: 1080 } },
      { HALVORA_VISA_SIM: SIMULATOR },
    );
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}
