// EQE in Chromium against the test host with two simulators: the VISA simulator's 2450 (TSP)
// drives a diode, the FTDI simulator's spectrometer sees the light through a radiometric
// calibration placed for it. A five-point sweep fills the results table, the export writes both
// CSVs into the project, and the instrument is left at 0 V with its output off. Driven past its
// current limit the diode no longer takes the set voltage, and those points are marked.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { placeFlatCalibration } from "./calibration_fixture.mjs";
import { withHostPage } from "./host_session.mjs";

const SERIAL = "QZ2401000001";
const SMU = "USB0::0x05E6::0x2450::04512345::INSTR";
// A diode as the simulator is told to wire it; the current follows Shockley's equation at 300 K.
const DIODE = { type: "diode", saturationCurrent: 1e-12, ideality: 2 };
const THERMAL_VOLTAGE = 0.025852;
const SMU_ADDRESS = { modelId: "keithley2450", protocolId: "keithley2450-tsp", commType: "usb", resource: SMU };
const LEVELS = [0.8, 0.9, 1.0, 1.1, 1.2];
const diodeMa = (v) => DIODE.saturationCurrent * Math.expm1(v / (DIODE.ideality * THERMAL_VOLTAGE)) * 1000;

function filesBelow(root, suffix) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.endsWith(suffix))
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

export async function eqeSuite(env) {
  const { check } = env;
  console.log("EQE sweep against the VISA and FTDI simulators");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-eqe-"));
  const previousSim = process.env.HALVORA_VISA_SIM;
  process.env.HALVORA_VISA_SIM = JSON.stringify({
    instruments: [{ resource: SMU, model: "2450", language: "TSP", dut: DIODE }],
  });
  try {
    await withHostPage(
      env,
      appDir,
      async (page, base) => {
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(error.message));
        const main = page.getByRole("main");
        const invoke = (cmd, args) =>
          page.evaluate(([c, a]) => window.__HALVORA_BRIDGE__.invoke(c, a), [cmd, args]);
        const message = page.getByTestId("eqe-message");

        await check("a five-point EQE sweep drives the diode and fills the results", async () => {
          await page.goto(base);
          await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          const reply = await invoke("acquire_active_spectrum", {});
          const axis = reply.data.wavelengths_nm;
          placeFlatCalibration(appDir, SERIAL, axis);
          // The view takes its parameters from the web view's storage when it opens.
          await page.evaluate(
            (stored) => window.localStorage.setItem("kestrune:eqe:settings", stored),
            JSON.stringify({ startLevel: "0.8", stopLevel: 1.2, stepLevel: -0.1, stableTimeMs: 5 }),
          );
          await page.reload();
          await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
          // As an operator goes: the spectrometer has just been used, and the EQE tab opens with
          // no source-meter session held anywhere; the view's one-call sessions alone drive it.
          await invoke("acquire_active_spectrum", {});
          await invoke("source_meter_clear_debug_log", {});

          await page.getByRole("navigation").getByRole("button", { name: "EQE", exact: true }).click();
          await message.getByText("EQE module ready").waitFor({ timeout: 5000 });
          await main.getByRole("button", { name: "连续", exact: true }).click();
          await message.getByText(/^连续测量完成，用时 \d+\.\d\d ms$/).waitFor({ timeout: 60000 });

          const rows = page.getByTestId("eqe-results").locator("tbody tr");
          assert.equal(await rows.count(), LEVELS.length);
          for (let i = 0; i < LEVELS.length; i += 1) {
            const cells = await rows.nth(i).locator("td").allTextContents();
            assert.equal(cells[0], String(i + 1));
            assert.ok(Math.abs(Number(cells[2]) - LEVELS[i]) < 1e-3, `voltage ${cells[2]}`);
            const expected = diodeMa(LEVELS[i]);
            assert.ok(
              Math.abs(Number(cells[3]) - expected) <= 0.01 * expected,
              `current at ${LEVELS[i]} V: ${cells[3]} mA, the diode gives ${expected} mA`,
            );
            assert.ok(Number(cells[9]) > 0, `EQE ${cells[9]}`);
          }
          await main.getByText("记录: 5").waitFor();
          assert.deepEqual(pageErrors, []);
        });

        await check("the instrument ends at 0 V with its output off", async () => {
          const log = await invoke("source_meter_get_debug_log", {});
          // The program clears and reads the instrument's error queue around each checked write;
          // those exchanges say nothing about the source.
          const housekeeping = /eventlog\.|errorqueue\.|^\*CLS|SYST(EM)?:ERR/i;
          const sent = log.data
            .filter((e) => e.level === "tx")
            .map((e) => e.message)
            .filter((m) => !housekeeping.test(m.trim()));
          assert.ok(sent.some((m) => /\*LANG\?/.test(m)), "the protocol was asked for");
          const tail = sent.slice(-2).join(" | ");
          // TSP text: the view started with SCPI and took the instrument's answer to *LANG?.
          assert.match(sent[sent.length - 1], /output\s*=\s*smu\.OFF/, tail);
          const levels = sent.map((m) => m.match(/source\.level[vi]?\s*=\s*([-+\d.eE]+)/)).filter(Boolean);
          assert.equal(Number(levels[levels.length - 1][1]), 0, `the last level set: ${tail}`);
          const ask = async (command) => {
            const answer = await invoke("source_meter_query_command", {
              request: { ...SMU_ADDRESS, command },
            });
            assert.equal(answer.success, true, JSON.stringify(answer));
            return Number(answer.data.response.trim());
          };
          assert.equal(await ask("print(smu.source.output)"), 0);
          assert.equal(await ask("print(smu.source.level)"), 0);
        });

        await check("the export writes the results and power CSVs into the project's data folder", async () => {
          await main.getByRole("button", { name: "另存为", exact: true }).click();
          const notice = message.getByText(/^Saved (.+)\.csv and \1-power\.csv$/);
          await notice.waitFor({ timeout: 10000 });
          const [, name] = (await notice.textContent()).match(/^Saved (.+)\.csv and/);
          assert.match(name, /^全关-\d{8}-\d{6}$/);
          const [results] = filesBelow(appDir, `${name}.csv`);
          const [power] = filesBelow(appDir, `${name}-power.csv`);
          assert.ok(results && power, `both files under ${appDir}`);
          assert.equal(path.basename(path.dirname(results)), "data");
          assert.equal(path.dirname(power), path.dirname(results));

          const text = readFileSync(results, "utf8");
          assert.ok(text.endsWith("\r\n"), "the last row ends in CR LF");
          const lines = text.split("\r\n").slice(0, -1);
          assert.equal(lines.length, 1 + LEVELS.length);
          assert.match(lines[0], /^序号,时间,读取电压\(V\),.*,"色品坐标\(x,y\)"$/);
          lines.slice(1).forEach((line, i) => {
            const cells = line.split(",");
            assert.equal(Number(cells[2]).toFixed(3), LEVELS[i].toFixed(3));
            const expected = diodeMa(LEVELS[i]);
            assert.ok(Math.abs(Number(cells[3]) - expected) <= 0.01 * expected, line);
          });

          const powerLines = readFileSync(power, "utf8").split("\r\n");
          assert.equal(powerLines[0], ["wavelength_nm", ...LEVELS.map((v) => `${v.toFixed(3)} V`)].join(","));
          assert.ok(powerLines.length > 100, "one row per wavelength");
          assert.deepEqual(pageErrors, []);
        });

        await check("an area of 0 or less is refused; points where the source cannot hold the set voltage are marked", async () => {
          // The view limits the current to 20 mA; the diode reaches that at about 1.226 V, so at
          // 1.3 V and 1.4 V the instrument sits at its current limit below the set level.
          await page.evaluate(
            (stored) => window.localStorage.setItem("kestrune:eqe:settings", stored),
            JSON.stringify({ startLevel: 1.2, stopLevel: 1.4, stepLevel: 0.1, stableTimeMs: 5 }),
          );
          await page.reload();
          await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
          await page.getByRole("navigation").getByRole("button", { name: "EQE", exact: true }).click();
          // An area of 0 or less is no area: refused, and the field keeps the one in force.
          const area = main.getByRole("button", { name: /^面积\(mm²\)/ });
          await area.click();
          await page.locator("input:focus").fill("-4");
          await page.locator("input:focus").press("Enter");
          await message.getByText("面积必须大于 0 mm²，输入未采用", { exact: true }).waitFor({ timeout: 5000 });
          assert.equal(await area.textContent(), "面积(mm²)4.0000");
          await main.getByRole("button", { name: "连续", exact: true }).click();
          await message
            .getByText(/^连续测量完成，用时 \d+\.\d\d ms；2 个点读数异常，已在表中标出$/)
            .waitFor({ timeout: 60000 });
          const rows = page.getByTestId("eqe-results").locator("tbody tr");
          assert.equal(await rows.count(), 3);
          const marked = [];
          for (let i = 0; i < 3; i += 1) marked.push(await rows.nth(i).getAttribute("data-suspect"));
          assert.deepEqual(marked, [null, "true", "true"]);
          const limited = Number((await rows.nth(2).locator("td").nth(2).textContent()).trim());
          assert.ok(Math.abs(limited - 1.226) < 0.01, `read voltage at the current limit: ${limited} V`);
          assert.match(await rows.nth(2).getAttribute("title"), /与设定电压 1\.400000 V 不符/);
          assert.deepEqual(pageErrors, []);
        });

        await check("停止 in a 20 s settle time switches the source off at once", async () => {
          await page.evaluate(
            (stored) => window.localStorage.setItem("kestrune:eqe:settings", stored),
            JSON.stringify({ startLevel: 0.6, stopLevel: 1, stepLevel: 0.1, stableTimeMs: 20000 }),
          );
          await page.reload();
          await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
          await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
          await page.getByRole("navigation").getByRole("button", { name: "EQE", exact: true }).click();
          const output = async () => {
            const answer = await invoke("source_meter_query_command", {
              request: { ...SMU_ADDRESS, command: "print(smu.source.output, smu.source.level)" },
            });
            return answer.data.response.trim().split(/\s+/).map(Number);
          };
          await main.getByRole("button", { name: "连续", exact: true }).click();
          await message.getByText("Setting voltage 0.600000 V").waitFor({ timeout: 10000 });
          while ((await output())[0] !== 1) await new Promise((resolve) => setTimeout(resolve, 20));
          const stoppedAt = Date.now();
          await main.getByRole("button", { name: "停止", exact: true }).click();
          while ((await output())[0] !== 0) {
            assert.ok(Date.now() - stoppedAt < 5000, "the output is still on 5 s after 停止");
            await new Promise((resolve) => setTimeout(resolve, 5));
          }
          const offMs = Date.now() - stoppedAt;
          assert.deepEqual(await output(), [0, 0]);
          await message.getByText(/^连续测量停止，用时/).waitFor({ timeout: 5000 });
          console.log(`        [figures] 停止 in a 20 s settle time: output off ${offMs} ms after the click`);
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
