// A workbench sweep the page ends by itself: a 2450 (TSP) sweeping 0 -> 20 V in 0.1 V steps
// keeps its model and connection fields locked while it runs, so a second instrument at another
// model's default resource is never addressed; leaving the workbench's tab (for EQE) in the
// middle takes the 2450 to 0 V with its output off, and it stays so after the test host ends on
// SIGTERM. A page that goes away mid-sweep (reloaded, its tab closed, its browser killed) leaves
// the host to take its 2450 or 2636 to 0 V with the output off. The instruments live in the
// host's process, so what they were left doing is read from the simulator's state log.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { spawnChromium } from "./harness.mjs";
import { withHostPage } from "./host_session.mjs";
import { connectFromWorkbench, workbench } from "./workbench.mjs";

const K2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
// Where the page looks for a 2636 when that model is chosen (COM6).
const K2636 = "ASRL6::INSTR";

// "<wall ms> <resource> <channel> now=on|off,<level> end=on|off,<level>"
function states(file, resource) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line) => line.match(/^(\d+) (\S+) (\S+) now=(on|off),(\S+) end=(on|off),(\S+)$/))
    .filter((m) => m && m[2] === resource)
    .map((m) => ({ at: Number(m[1]), channel: m[3], on: m[4] === "on", level: Number(m[5]), endOn: m[6] === "on" }));
}

const describe = (s) => `${s.on ? "on" : "off"} at ${s.level.toFixed(1)} V`;

// The states of an instrument's first channel (the workbench's default one), oldest first.
function firstChannelStates(file, resource) {
  const all = states(file, resource);
  return all.filter((s) => s.channel === all[0].channel);
}

async function until(what, test, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const found = test();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export async function workbenchLeaveSuite(env) {
  const { check } = env;
  console.log("a workbench sweep the page ends by itself");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-leave-"));
  const stateLog = path.join(appDir, "state.log");
  const simulator = JSON.stringify({
    timeScale: 1,
    stateLog,
    instruments: [
      { resource: K2450, model: "2450", language: "TSP", dut: { type: "resistor", ohms: 4700 } },
      { resource: K2636, model: "2600", dut: { type: "resistor", ohms: 4700 } },
    ],
  });
  const figures = [];
  try {
    let ended = null;
    await check("leaving the workbench mid-sweep switches its 2450 off; its model stays locked", async () => {
      ended = await withHostPage(
        env,
        appDir,
        async (page, url) => {
          const pageErrors = [];
          page.on("pageerror", (error) => pageErrors.push(error.message));
          const { bench, button, number } = workbench(page);
          await connectFromWorkbench(page, url, K2450);
          await number("起点").fill("0");
          await number("终点").fill("20");
          await number("步长").fill("0.1");
          assert.equal(await bench.getByRole("textbox", { name: "点数" }).inputValue(), "201");
          await button("开始 Sweep").click();
          const driving = (atLeast) => () =>
            states(stateLog, K2450).findLast((s) => s.on && s.level >= atLeast);

          // The model selector is locked while the sweep runs; the sweep goes on where it began.
          await until("the sweep at 1 V", driving(1.0));
          const model = bench.getByRole("combobox", { name: "源表型号" });
          assert.equal(await model.isDisabled(), true, "the model selector is locked");
          assert.equal(await bench.getByRole("textbox", { name: "资源" }).isDisabled(), true);
          const changed = await model.selectOption("keithley2636", { timeout: 1000 }).then(
            () => true,
            () => false,
          );
          assert.equal(changed, false, "the model could be changed mid-sweep");
          const after = await until("the sweep past 2 V", driving(2.0));
          assert.deepEqual(states(stateLog, K2636), [], "the 2636 was addressed");
          figures.push(`model change refused mid-sweep, 2450 ${describe(after)} after it, 2636 never addressed`);

          // Leaving the tab ends the sweep from the page's side.
          const was = await until("the sweep at 2.6 V", driving(2.6));
          const left = Date.now();
          await page.getByRole("navigation").getByRole("button", { name: "EQE", exact: true }).click();
          const off = await until("the 2450 off at 0 V", () => {
            const last = states(stateLog, K2450).at(-1);
            return !last.on && last.level === 0 && !last.endOn ? last : null;
          }, 5000);
          await page.waitForTimeout(500);
          const settled = states(stateLog, K2450).at(-1);
          assert.deepEqual([settled.on, settled.level], [false, 0], "nothing drove it again");
          figures.push(
            `tab left with the 2450 ${describe(was)}: ${describe(settled)} ${((off.at - left) / 1000).toFixed(3)} s after the click`,
          );
          assert.deepEqual(pageErrors, []);
        },
        {},
        { HALVORA_VISA_SIM: simulator },
      );
      assert.deepEqual(ended, { code: 0, signal: null }, "the host's exit on SIGTERM");
      const last = states(stateLog, K2450).at(-1);
      assert.deepEqual([last.on, last.level, last.endOn], [false, 0, false], "the 2450 after the host ended");
      figures.push(`after SIGTERM the host ended with status 0, the 2450 ${describe(last)}`);
      console.log(`        [figures] ${figures.join("; ")}`);
    });
  } finally {
    rmSync(appDir, { recursive: true, force: true });
  }
}

const K2450_SCPI = "USB0::0x05E6::0x2450::04599999::INSTR";

// Each case on a host of its own with one instrument; `go` makes the page go away.
const GONE_CASES = [
  {
    what: "the page reloaded",
    instrument: { resource: K2450, model: "2450", language: "TSP" },
    go: ({ page }) => page.reload({ waitUntil: "commit" }),
    // The reloaded page can read in the communication log what became of the sweep.
    after: async ({ page }) => {
      await page.waitForFunction(() => window.__HALVORA_BRIDGE__);
      const log = await page.evaluate(() => window.__HALVORA_BRIDGE__.invoke("source_meter_get_debug_log", {}));
      const said = log.data.filter((entry) => entry.operation === "page-gone").map((entry) => entry.message);
      assert.deepEqual(said, ["驱动此通道的页面已关闭或重新加载：通道归零并关闭输出"]);
    },
  },
  {
    what: "its tab closed",
    instrument: { resource: K2450_SCPI, model: "2450", language: "SCPI" },
    protocol: "keithley2450-scpi",
    go: ({ page }) => page.close(),
  },
  {
    what: "its browser killed",
    instrument: { resource: K2636, model: "2600" },
    model: "keithley2636",
    ownBrowser: true,
    go: ({ kill }) => kill(),
  },
];

// A sweep 0 -> 20 V in 0.1 V steps, as an operator starts it; resolves once the instrument is
// on past 1 V.
async function sweepUntilOneVolt(page, url, c, stateLog) {
  const { bench, button, number, choose } = workbench(page);
  await page.goto(url);
  await page.getByRole("button", { name: "源表" }).click();
  if (c.model) await choose("源表型号", c.model);
  if (c.protocol) await choose("命令集", c.protocol);
  await bench.getByRole("textbox", { name: "资源" }).fill(c.instrument.resource);
  await button("连接").click();
  await bench.getByText("已连接", { exact: true }).waitFor({ timeout: 10000 });
  await number("起点").fill("0");
  await number("终点").fill("20");
  await number("步长").fill("0.1");
  await button("开始 Sweep").click();
  return until("the sweep past 1 V", () =>
    firstChannelStates(stateLog, c.instrument.resource).findLast((s) => s.on && s.level >= 1.0),
  );
}

export async function pageGoneChecks(env) {
  const { check } = env;
  console.log("a page that goes away mid-sweep");
  const figures = [];
  for (const c of GONE_CASES) {
    await check(`${c.what} mid-sweep: its ${c.instrument.model} is off at 0 V within 3 s`, async () => {
      const appDir = mkdtempSync(path.join(tmpdir(), "halvora-gone-"));
      const stateLog = path.join(appDir, "state.log");
      const simulator = JSON.stringify({
        timeScale: 1,
        stateLog,
        instruments: [{ ...c.instrument, dut: { type: "resistor", ohms: 4700 } }],
      });
      let own = null;
      try {
        let hostEnv = env;
        if (c.ownBrowser) {
          own = await spawnChromium(path.join(appDir, "chromium"));
          // The context dies with the browser; closing it afterwards is not a failure.
          hostEnv = {
            ...env,
            browser: {
              newContext: async (options) => {
                const context = await own.browser.newContext(options);
                return { newPage: () => context.newPage(), close: () => context.close().catch(() => undefined) };
              },
            },
          };
        }
        const resource = c.instrument.resource;
        let was = null;
        let after = null;
        let off = null;
        await withHostPage(
          hostEnv,
          appDir,
          async (page, url) => {
            was = await sweepUntilOneVolt(page, url, c, stateLog);
            const gone = Date.now();
            await c.go({ page, kill: own?.kill });
            // Read while the host still runs: its own exit switches the output off too.
            await new Promise((resolve) => setTimeout(resolve, gone + 3000 - Date.now()));
            const seen = firstChannelStates(stateLog, resource);
            after = seen.at(-1);
            off = seen.find((s) => s.at >= gone && !s.on && s.level === 0);
            if (off) off = { ...off, after: off.at - gone };
            await c.after?.({ page });
          },
          {},
          { HALVORA_VISA_SIM: simulator },
        );
        figures.push(
          `${c.what} with the ${c.instrument.model} ${describe(was)}: ${describe(after)} 3 s later` +
            (off ? `, off at 0 V ${(off.after / 1000).toFixed(2)} s after` : ""),
        );
        assert.deepEqual([after.on, after.level, after.endOn], [false, 0, false], `3 s after ${c.what}`);
      } finally {
        own?.kill();
        rmSync(appDir, { recursive: true, force: true });
      }
    });
  }
  console.log(`        [figures] ${figures.join("; ")}`);
}

