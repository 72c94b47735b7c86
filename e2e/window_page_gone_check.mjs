// The real window under Xvfb: a page-driven sweep on a 2450 (0 -> 20 V in 0.1 V steps, the
// commands the workbench sends) whose document goes away mid-sweep. WebKit's own menu, the one
// way an operator could reload it, is gone; what still reloads it is the page's own code, and its
// web process can end under it. Either way the program takes the 2450 to 0 V with the output off,
// read from the simulator's state log 3 s later while the program still runs.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";

const K2450 = "USB0::0x05E6::0x2450::04512345::INSTR";

const SWEEP = `async (invoke) => {
  const at = { modelId: "keithley2450", protocolId: "keithley2450-tsp", commType: "usb", resource: "${K2450}", channel: "smua" };
  await invoke("source_meter_connect", { request: at });
  await invoke("source_meter_mark_run", { request: { ...at, sourceMode: "voltage", running: true } });
  await invoke("source_meter_apply_source", { request: { ...at, sourceMode: "voltage", sourceLevel: 0, compliance: 20, sourceRange: "auto" } });
  await invoke("source_meter_set_output", { request: { ...at, enabled: true } });
  for (let k = 0; k <= 200; k += 1) {
    const point = await invoke("source_meter_sweep_point", { request: { ...at, sourceMode: "voltage", sourceLevel: k / 10, compliance: 20, measureFunction: "vi" } });
    if (!point?.success) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}`;

// "<wall ms> <resource> <channel> now=on|off,<level> end=on|off,<level>"
function states(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line) => line.match(/^(\d+) (\S+) \S+ now=(on|off),(\S+) end=(on|off),(\S+)$/))
    .filter((m) => m && m[2] === K2450)
    .map((m) => ({ at: Number(m[1]), on: m[3] === "on", level: Number(m[4]), endOn: m[5] === "on" }));
}

const describe = (s) => `${s.on ? "on" : "off"} at ${s.level.toFixed(1)} V`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The web view's processes the program started (its web process among them).
function webProcesses(programPid) {
  const children = (pid) =>
    readdirSync("/proc")
      .filter((name) => /^\d+$/.test(name))
      .filter((name) => {
        try {
          return readFileSync(`/proc/${name}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1] === String(pid);
        } catch {
          return false;
        }
      })
      .map(Number);
  const all = [];
  for (let next = children(programPid); next.length > 0; next = next.flatMap(children)) all.push(...next);
  return all.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

const CASES = [
  { what: "the page reloaded by its own code", go: ({ evaluate }) => evaluate("location.reload(); true") },
  {
    what: "its web process killed",
    comesBack: true,
    go: ({ pid }) => {
      const found = webProcesses(pid);
      assert.ok(found.length > 0, "no web process found");
      for (const web of found) process.kill(web, "SIGKILL");
    },
  },
];

export async function windowPageGoneCheck({ binDir, check, watchOutput, withTimeout, exited }) {
  console.log("the window's page goes away mid-sweep");
  const figures = [];
  for (const c of CASES) {
    const scratch = mkdtempSync(path.join(tmpdir(), "halvora-window-gone-"));
    const stateLog = path.join(scratch, "state.log");
    const script = path.join(scratch, "script.js");
    try {
      await check(`in the window, ${c.what} mid-sweep: the 2450 is off at 0 V 3 s later`, async () => {
        const env = windowEnv(scratch, {
          HALVORA_SMOKE_SCRIPT: script,
          HALVORA_APP_DIR: path.join(scratch, "app"),
          HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"),
          HALVORA_VISA_SIM: JSON.stringify({
            timeScale: 1,
            stateLog,
            instruments: [{ resource: K2450, model: "2450", language: "TSP", dut: { type: "resistor", ohms: 4700 } }],
          }),
        });
        const child = spawnUnderXvfb(path.join(binDir, "halvora"), env);
        const err = { text: "" };
        const waitFor = watchOutput(child.stderr, err);
        let pid = 0;
        try {
          [, pid] = (await withTimeout(waitFor(XVFB_STARTED), 20000, "Xvfb start")).map(Number);
          await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");
          const evaluate = (source) => {
            writeFileSync(script, source);
            process.kill(pid, "SIGHUP");
          };
          evaluate(`(${SWEEP})((c, a) => window.__HALVORA_BRIDGE__.invoke(c, a)); true`);
          let was = null;
          for (let i = 0; i < 300 && !was; i += 1) {
            was = states(stateLog).findLast((s) => s.on && s.level >= 1.0);
            if (!was) await sleep(100);
          }
          assert.ok(was, "the sweep never reached 1 V");
          const gone = Date.now();
          const mark = err.text.length;
          await c.go({ evaluate, pid });
          await sleep(gone + 3000 - Date.now());
          const seen = states(stateLog);
          const after = seen.at(-1);
          const off = seen.find((s) => s.at >= gone && !s.on && s.level === 0);
          figures.push(
            `${c.what} with the 2450 ${describe(was)}: ${describe(after)} 3 s later` +
              (off ? `, off at 0 V ${((off.at - gone) / 1000).toFixed(2)} s after` : ""),
          );
          assert.deepEqual([after.on, after.level, after.endOn], [false, 0, false], `3 s after ${c.what}`);
          assert.match(err.text, /\[source-meter\] USB0::0x05E6::0x2450::04512345::INSTR: the page that drove it is gone/);
          if (c.comesBack) {
            // The operator gets the page back, not a blank window: a new document sends commands.
            const back = /reloading its page[\s\S]*\[bridge\] window=main command=/;
            for (let i = 0; i < 300 && !back.test(err.text.slice(mark)); i += 1) await sleep(100);
            assert.match(err.text.slice(mark), back, "the page did not come back after its web process died");
          }
          process.kill(pid, "SIGTERM");
          const { code } = await withTimeout(exited(child), 15000, "the program's end");
          assert.equal(code, 0, err.text.slice(-2000));
        } finally {
          endUnderXvfb(child, pid);
        }
      });
    } finally {
      rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }
  console.log(`        [figures] ${figures.join("; ")}`);
}
