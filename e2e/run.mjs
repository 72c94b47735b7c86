// End-to-end suites.
//
//   node e2e/run.mjs <build/bin>
//
// 1. The page in Debian's Chromium, served by halvora-testhost with the HTTP form of the
//    bridge: window routing, root scaling, command round trips.
// 2. Every file command and the instrument scan over /ipc (commands_suite.mjs).
// 2b. The capability catalogue, test levels, matrix and diagnostics of a simulated Tolvex
//    device over /ipc (capability_suite.mjs).
// 3. The page against the simulated spectrometer, and its settings and project across a restart
//    (restart_suite.mjs).
// 4. Live spectra against the FTDI simulator: modes, a dark, a save into the project
//    (spectra_suite.mjs).
// 4b. Radiometric calibration against the FTDI simulator: lamp file, dark, S0, compute, save,
//    and the power mode after a restart (calibration_suite.mjs).
// 4c. Colorimetry of a calibrated live spectrum with its saved files, and the data browser
//    (cie_suite.mjs).
// 4d. The settings view's driver check and apply, and a time series exported as CSV
//    (views_suite.mjs).
// 4d2. Counts held to the device's range and failed saves that name their cause
//    (counts_suite.mjs).
// 4e. An EQE sweep with the VISA simulator's 2450 driving a diode and the FTDI simulator's
//    spectrometer, its exports, and the source left at 0 V with the output off (eqe_suite.mjs).
// 4f. Two simulated spectrometers acquired together, one curve each; the second unplugged is the
//    one the status bar and the acquisition fault name (dual_suite.mjs).
// 4f1. A spectrometer unplugged during live acquisition is shown gone, and a manual connection
//    brings it back with its stored dark, reference and calibration (device_loss_suite.mjs).
// 4f. The source-meter workbench against the VISA simulator: search, connect, sweep, CSV, pulse
//    train, stop and safe shutdown (source_meter_suite.mjs).
// 4f1. A workbench sweep the page ends by itself: its model stays locked while it runs, and
//    leaving its tab mid-sweep leaves the 2450 at 0 V, output off, also after the host ends
//    (workbench_leave_suite.mjs).
// 4f1b. A page that goes away mid-sweep (reloaded, its tab closed, its browser killed): the host
//    takes its instrument to 0 V with the output off (workbench_leave_suite.mjs).
// 4f2. The default simulated bench (a 2450 in TSP): connect, measurement settings read back,
//    an operator's sweep (default_bench_suite.mjs).
// 4g. An Ocean device against the simulated OceanDirect: its commands through the test host, and
//    the page choosing it, acquiring live and saving (ocean_suite.mjs).
// 4h. Live frames of a 4096-pixel Ocean device reach the chart without rendering the page again
//    (live_render_suite.mjs).
// 5. The real window under Xvfb: halvora starts, the page sends its first command, the screen
//    shows the page, the page closes its window through the host and the program exits cleanly;
//    the source-meter communication log opens as a second window (log_window_check.mjs).
// 5b. Saves in the real window under a file-size limit are answered with their failure
//    (window_file_limit_check.mjs).
// 5c. The window's page going away mid-sweep (reloaded by its own code, its web process killed)
//    leaves the 2450 at 0 V, output off (window_page_gone_check.mjs).
// 6. Leaving is a stop: a termination signal to the test host or the window, or the page's close,
//    during a 2636 pulse run on the bus and one on a serial line (exit_stop_check.mjs).
//
// Prints one line per check and a summary; exits non-zero when any check fails.
import { spawn, execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { constants, tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import assert from "node:assert/strict";
import { exited, freePort, launchChromium, watchOutput, withTimeout } from "./harness.mjs";
import { hostToken } from "./ipc.mjs";
import { commandsSuite } from "./commands_suite.mjs";
import { capabilitySuite } from "./capability_suite.mjs";
import { restartSuite } from "./restart_suite.mjs";
import { spectraSuite } from "./spectra_suite.mjs";
import { calibrationSuite } from "./calibration_suite.mjs";
import { cieSuite } from "./cie_suite.mjs";
import { viewsSuite } from "./views_suite.mjs";
import { countsSuite } from "./counts_suite.mjs";
import { eqeSuite } from "./eqe_suite.mjs";
import { dualSuite } from "./dual_suite.mjs";
import { deviceLossSuite } from "./device_loss_suite.mjs";
import { sourceMeterSuite } from "./source_meter_suite.mjs";
import { defaultBenchSuite } from "./default_bench_suite.mjs";
import { pageGoneChecks, workbenchLeaveSuite } from "./workbench_leave_suite.mjs";
import { XVFB_STARTED, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";
import { logWindowCheck } from "./log_window_check.mjs";
import { exitStopChecks } from "./exit_stop_check.mjs";
import { windowPolicyCheck } from "./window_policy_check.mjs";
import { windowFileLimitCheck } from "./window_file_limit_check.mjs";
import { windowPageGoneCheck } from "./window_page_gone_check.mjs";
import { oceanSuite } from "./ocean_suite.mjs";
import { liveRenderSuite } from "./live_render_suite.mjs";

const run = promisify(execFile);
const binDir = path.resolve(process.argv[2] ?? "build/bin");

const results = [];
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`  ok    ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`  FAIL  ${name}: ${error?.stack ?? error}`);
  }
}

// ---------------------------------------------------------------------------------------------
// The page against the test host

async function pageSuite() {
  const testhost = path.join(binDir, "halvora-testhost");
  console.log("page in Chromium against halvora-testhost");
  const port = await freePort();
  const host = spawn(testhost, ["--port", String(port)], { stdio: ["ignore", "pipe", "pipe"] });
  const out = { text: "" };
  const waitFor = watchOutput(host.stdout, out);
  host.stderr.resume();
  let browser;
  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    const token = await hostToken(waitFor);
    // A page address on the host, with the token its document needs.
    const at = (address) =>
      `http://127.0.0.1:${port}${address}${address.includes("?") ? "&" : "?"}token=${token}`;
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const invoke = (cmd, args) =>
      page.evaluate(
        ([c, a]) =>
          window.__HALVORA_BRIDGE__.invoke(c, a).then(
            (value) => ({ resolved: value }),
            (reason) => ({ rejected: reason, isText: typeof reason === "string" }),
          ),
        [cmd, args],
      );
    // The main shell names itself in its title bar, the log window in its heading.
    const heading = async () =>
      (await page.locator("header span, main h1").first().textContent())?.trim();

    await check("the document loads with its bridge, script and stylesheet", async () => {
      const response = await page.goto(at("/"));
      assert.equal(response.status(), 200);
      await page.locator("main").first().waitFor({ timeout: 15000 });
      assert.equal(await page.title(), "Kestrune 3.2.3");
      assert.equal(await page.evaluate(() => typeof window.__HALVORA_BRIDGE__?.invoke), "function");
      const fontFamily = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(fontFamily, /Inter/, "the stylesheet applies");
      assert.deepEqual(pageErrors, []);
    });

    await check("a program command travels there and back", async () => {
      assert.deepEqual(await invoke("list_extension_namespaces", {}), {
        resolved: ["tolvex.xenon", "tolvex.trigger", "tolvex.dac", "tolvex.flash", "tolvex.serial", "ocean.tec"],
      });
      assert.deepEqual(await invoke("no_such_command", {}), {
        rejected: "Command no_such_command not found",
        isText: true,
      });
    });

    await check("host operations answer, the boxes are refused", async () => {
      assert.deepEqual(await invoke("plugin:window|is_maximized", {}), { resolved: true });
      assert.deepEqual(await invoke("plugin:window|minimize", {}), { resolved: null });
      assert.deepEqual(await invoke("plugin:dialog|open", { directory: true, multiple: false }), {
        resolved: null,
      });
      for (const cmd of ["plugin:dialog|confirm", "plugin:dialog|message"]) {
        const answer = await invoke(cmd, { message: "?" });
        assert.equal(answer.isText, true, cmd);
        assert.match(answer.rejected, /not allowed/, cmd);
      }
    });

    await check("the window query picks the view", async () => {
      const cases = [
        ["/index.html?window=source-meter-debug", "源表通信调试"],
        ["/index.html?window=SOURCE-METER-DEBUG", "Kestrune 3.2.3"],
        ["/index.html?window=", "Kestrune 3.2.3"],
        ["/index.html", "Kestrune 3.2.3"],
      ];
      for (const [url, expected] of cases) {
        await page.goto(at(url));
        await page.locator("main").first().waitFor();
        assert.equal(await heading(), expected, url);
      }
      await page.goto(at("/index.html?window=source-meter-prototype"));
      await page.locator("main aside").waitFor();
      assert.equal(await page.locator("main h1").count(), 0);
      assert.deepEqual(pageErrors, []);
    });

    await check("the root font size follows the window width", async () => {
      await page.goto(at("/"));
      await page.locator("main").first().waitFor();
      const cases = [
        [1920, 16],
        [2560, 16],
        [1600, 13.3333],
        [1440, 12],
        [1280, 12],
        [1024, 12],
      ];
      for (const [width, expected] of cases) {
        await page.setViewportSize({ width, height: 900 });
        await page.waitForFunction(
          (want) => Math.abs(parseFloat(document.documentElement.style.fontSize) - want) < 0.01,
          expected,
          { timeout: 3000 },
        );
      }
    });
  } finally {
    await browser?.close().catch(() => undefined);
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() => host.kill("SIGKILL"));
  }
}

// ---------------------------------------------------------------------------------------------
// The real window under Xvfb

async function windowSuite() {
  const program = path.join(binDir, "halvora");
  console.log("halvora under Xvfb");
  const scratch = mkdtempSync(path.join(tmpdir(), "halvora-e2e-"));
  const script = path.join(scratch, "probe.js");
  const env = windowEnv(scratch, { HALVORA_SMOKE_SCRIPT: script });

  try {
    await check("without a display the program says so and ends with 101", async () => {
      const noDisplay = { ...env };
      delete noDisplay.DISPLAY;
      const result = await run(program, [], { env: noDisplay, timeout: 20000 }).then(
        () => ({ code: 0, stderr: "" }),
        (error) => error,
      );
      assert.equal(result.code, 101);
      assert.match(result.stderr, /display/);
    });

    await check("the window shows the page and closes through the page's bridge", async () => {
      const child = spawnUnderXvfb(program, env);
      const err = { text: "" };
      const waitFor = watchOutput(child.stderr, err);
      const ended = exited(child);
      try {
        const [, pid, display, auth] = await withTimeout(
          waitFor(XVFB_STARTED),
          20000,
          "Xvfb start",
        );
        await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");
        // The first frame reaches the screen some time after the first command, later on a
        // loaded machine: look again until the page shows or the wait runs out.
        const shot = path.join(scratch, "window.png");
        const xenv = { ...process.env, DISPLAY: display, XAUTHORITY: auth };
        let colours = 0;
        for (let attempt = 0; attempt < 20 && colours < 16; attempt += 1) {
          await new Promise((resolve) => setTimeout(resolve, 1000));
          await run("import", ["-window", "root", shot], { env: xenv, timeout: 20000 });
          const { stdout } = await run("convert", [shot, "-format", "%k", "info:"], { timeout: 20000 });
          colours = Number(stdout.trim());
        }
        assert.ok(colours >= 16, `the screen shows ${colours} colours: nothing drawn`);
        // The signal sent at the file-size limit is ignored, so a write beyond the limit fails
        // as on a full disk (the commands suite writes beyond a limit through the test host).
        const ignored = BigInt(`0x${readFileSync(`/proc/${pid}/status`, "utf8").match(/^SigIgn:\s*([0-9a-f]+)/m)[1]}`);
        assert.ok((ignored >> BigInt(constants.signals.SIGXFSZ - 1)) & 1n, "SIGXFSZ is not ignored");
        // Xvfb has no GPU: its GL is Mesa's software renderer, which the window must have found.
        assert.equal(err.text.match(/^\[window\] compositing/gm)?.length, 1, "one line on compositing");
        assert.match(err.text, /^\[window\] compositing in software: GL on the display is software \((llvmpipe|softpipe)/m);

        // An answer of many pieces comes through whole and byte for byte: characters of two and
        // three bytes and escaped quotes fall across every piece's end.
        const big = path.join(scratch, "big.json");
        const text = Array.from({ length: 4000 }, (_, i) => `${i}:"光谱\\é"`).join(",");
        writeFileSync(big, text);
        const ask = async (source) => {
          writeFileSync(script, source);
          const seen = err.text.length;
          process.kill(Number(pid), "SIGHUP");
          for (const end = Date.now() + 15000; ; ) {
            const line = err.text.slice(seen).match(/^\[smoke\] (.*)\n/m);
            if (line) return line[1];
            if (Date.now() > end) throw new Error("the page did not answer the hook");
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
        };
        // The page's bridge call, its answer or its refusal read back through the hook.
        const invoke = async (command, args) => {
          await ask(
            `window.__answer = null; window.__HALVORA_BRIDGE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})` +
              `.then((r) => { window.__answer = { r }; }, (e) => { window.__answer = { refused: String(e) }; }); true`,
          );
          for (let i = 0; i < 50; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 100));
            const answer = await ask("window.__answer");
            assert.ok(answer.startsWith("result="), answer.slice(0, 200));
            if (answer !== "result=null") return JSON.parse(answer.slice(7));
          }
          throw new Error(`no answer to ${command}`);
        };
        const read = (await invoke("read_calibration_file", { path: big })).r;
        assert.equal(read?.success, true, JSON.stringify(read).slice(0, 200));
        assert.ok(read.data === text, `the answer came back altered: ${String(read.data).length} of ${text.length} characters`);
        // A refusal comes through its own envelope, with its text.
        const refused = await invoke("no_such_command", {});
        assert.match(refused.refused ?? "", /no_such_command/, JSON.stringify(refused));

        process.kill(Number(pid), "SIGUSR2");
        await withTimeout(
          waitFor(/\[bridge\] window=main command=plugin:window\|close/),
          15000,
          "the page's close call",
        );
        const { code, signal } = await withTimeout(ended, 15000, "the program's exit");
        assert.equal(signal, null);
        assert.equal(code, 0, `exit code ${code}; stderr:\n${err.text}`);
        assert.ok(
          statSync(path.join(scratch, "data", "com.kestrune.halvora")).isDirectory(),
          "web storage has its per-user folder",
        );
      } finally {
        if (child.exitCode === null) child.kill("SIGTERM");
      }
    });
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------

const deadline = setTimeout(() => {
  console.log("end-to-end suites timed out");
  process.exit(1);
}, 900000);
deadline.unref();

if (!existsSync(path.join(binDir, "halvora-testhost"))) {
  console.log(`no halvora-testhost in ${binDir}`);
  process.exit(1);
}
// HALVORA_E2E_ONLY=dual,counts runs only the suites named (by the name of their function
// without "Suite"), for a developer chasing one check.
const only = process.env.HALVORA_E2E_ONLY?.split(",").map((name) => name.trim());
const want = (name) => !only || only.includes(name);

if (want("page")) await pageSuite();
if (want("commands")) await commandsSuite({ binDir, check, freePort, watchOutput, withTimeout, exited });
if (want("capability")) await capabilitySuite({ binDir, check, freePort, watchOutput, withTimeout, exited });
{
  const browser = await launchChromium();
  try {
    if (want("restart")) await restartSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("spectra")) await spectraSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("calibration")) await calibrationSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("cie")) await cieSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("views")) await viewsSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("counts")) await countsSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("eqe")) await eqeSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("dual")) await dualSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("deviceLoss")) await deviceLossSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("sourceMeter")) await sourceMeterSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("workbenchLeave")) await workbenchLeaveSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("pageGone")) await pageGoneChecks({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("defaultBench")) await defaultBenchSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("ocean")) await oceanSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
    if (want("liveRender")) await liveRenderSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited });
  } finally {
    await browser.close().catch(() => undefined);
  }
}
if (want("exitStop")) {
  await exitStopChecks({ binDir, check, freePort, watchOutput, withTimeout, exited, windowed: false });
}
if (want("window") && existsSync(path.join(binDir, "halvora"))) {
  await windowSuite();
  await exitStopChecks({ binDir, check, freePort, watchOutput, withTimeout, exited, windowed: true });
  await logWindowCheck({ binDir, check, watchOutput, withTimeout, exited });
  await windowPolicyCheck({ binDir, check, watchOutput, withTimeout, exited });
  await windowFileLimitCheck({ binDir, check, watchOutput, withTimeout, exited });
  await windowPageGoneCheck({ binDir, check, watchOutput, withTimeout, exited });
} else if (want("window")) {
  console.log("no halvora in " + binDir + ": window suite skipped");
}

const failed = results.filter((r) => !r.ok).length;
console.log(`end-to-end: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
