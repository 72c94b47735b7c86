// Leaving is a stop: a 2636 pulse run on the bus, one on a serial line and a 2450 buffer pulse
// are going when the program is told to end (a termination signal to the test host, and to the real window under
// Xvfb, whose page also closes it through its own close call). The program must switch the bus
// instruments' outputs off and end within seconds; the serial instrument, whose script cannot be
// cut short, must have its level and output-off commands queued behind the script. The simulated
// instruments live in the program's process, so what they were left doing is read from the
// simulator's state log after the program has gone.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { hostToken, ipcClient } from "./ipc.mjs";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";

const BUS = "GPIB0::26::INSTR";
const SERIAL = "ASRL7::INSTR";
const SCPI_2450 = "USB0::0x05E6::0x2450::04599999::INSTR";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function bench(stateLog) {
  return JSON.stringify({
    timeScale: 1,
    stateLog,
    instruments: [
      { resource: BUS, model: "2600", dut: { type: "resistor", ohms: 2200 } },
      { resource: SERIAL, model: "2600", dut: { type: "resistor", ohms: 2200 } },
      { resource: SCPI_2450, model: "2450", language: "SCPI", dut: { type: "resistor", ohms: 2200 } },
    ],
  });
}

// 100,000 pulses of 5 V, 10 ms on and 10 ms off: about 33 minutes of driving.
function pulseRun(resource, commType, modelId = "keithley2636", protocolId = "keithley2600-tsp") {
  return {
    request: {
      modelId,
      protocolId,
      commType,
      resource,
      channel: "smua",
      sourceMode: "voltage",
      baseLevel: 0,
      pulseLevel: 5,
      compliance: 100,
      onMs: 10,
      offMs: 10,
      count: 100000,
      preDelayMs: 0,
      samplePositionPercent: 50,
      endAction: "hold",
      sampleMode: "single",
    },
  };
}

const BUS_RUN = pulseRun(BUS, "gpib");
const SERIAL_RUN = pulseRun(SERIAL, "serial");
const BUFFER_RUN = pulseRun(SCPI_2450, "usb", "keithley2450", "keithley2450-scpi");

// "<wall ms> <resource> <channel> now=on|off,<level> end=on|off,<level>" per channel and event.
function stateLines(file, resource, channel = "smua") {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line) => line.match(/^(\d+) (\S+) (\S+) now=(on|off),(\S+) end=(on|off),(\S+)$/))
    .filter((m) => m && m[2] === resource && m[3] === channel)
    .map((m) => ({ at: Number(m[1]), now: m[4], nowLevel: Number(m[5]), end: m[6], endLevel: Number(m[7]) }));
}

async function waitForDriving(file) {
  for (let i = 0; i < 200; i += 1) {
    const driving = (resource) => stateLines(file, resource).some((s) => s.now === "on" && s.nowLevel === 5);
    const buffering = stateLines(file, SCPI_2450, "smu").some((s) => s.now === "on");
    if (driving(BUS) && driving(SERIAL) && buffering) return;
    await sleep(100);
  }
  throw new Error("the pulse runs never switched the outputs on");
}

// What the instruments were left doing, checked and put into figures.
function judge(file, signalledAt, endedAt, programOutput) {
  const bus = stateLines(file, BUS);
  // From the signal on, the first line after which the output stays off.
  const lastOn = bus.findLastIndex((s) => s.now === "on");
  const offAt = bus.slice(lastOn + 1).find((s) => s.at >= signalledAt)?.at;
  const last = bus.at(-1);
  assert.ok(offAt !== undefined, "the bus instrument's output never went off");
  assert.deepEqual(
    [last.now, last.nowLevel, last.end, last.endLevel],
    ["off", 0, "off", 0],
    "the bus instrument is left at 0 V with its output off",
  );
  const buffered = stateLines(file, SCPI_2450, "smu").at(-1);
  assert.deepEqual(
    [buffered.now, buffered.nowLevel],
    ["off", 0],
    "the 2450's buffer pulse is stopped at 0 V with the output off",
  );
  const serial = stateLines(file, SERIAL).at(-1);
  assert.deepEqual(
    [serial.end, serial.endLevel],
    ["off", 0],
    "the serial instrument takes 0 V and output off when its script ends",
  );
  assert.match(programOutput, /\[source-meter\] ASRL7::INSTR: the script runs on/);
  const offS = (offAt - signalledAt) / 1000;
  const endS = (endedAt - signalledAt) / 1000;
  assert.ok(offS < 3, `output off ${offS} s after the signal`);
  assert.ok(endS < 7, `program ended ${endS} s after the signal`);
  return `output off ${offS.toFixed(3)} s, program ended ${endS.toFixed(3)} s after the signal`;
}

// Runs the page drives one command at a time, each on a connected 2450: an I-V sweep from 0 to
// 20 V in 0.1 V steps, and an EQE point waiting out a 20 s settle time at 0.6 V. The commands are
// the ones the workbench and the EQE view send, in their order.
const SWEEP_2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
const EQE_2450 = "USB0::0x05E6::0x2450::04577777::INSTR";

function pageBench(stateLog) {
  const dut = { type: "resistor", ohms: 4700 };
  return JSON.stringify({
    timeScale: 1,
    stateLog,
    instruments: [
      { resource: SWEEP_2450, model: "2450", language: "TSP", dut },
      { resource: EQE_2450, model: "2450", language: "SCPI", dut },
    ],
  });
}

// The page's side of both runs, as one text the test host's client or the window's page runs;
// `invoke(command, args)` answers the envelope. Ends when the program refuses to go on.
const PAGE_RUNS = `async (invoke) => {
  const sweep = { modelId: "keithley2450", protocolId: "keithley2450-tsp", commType: "usb", resource: "${SWEEP_2450}", channel: "smua" };
  const eqe = { modelId: "keithley2450", protocolId: "keithley2450-scpi", commType: "usb", resource: "${EQE_2450}", channel: "smua" };
  await invoke("source_meter_connect", { request: sweep });
  for (const [run, level] of [[eqe, 0.6], [sweep, 0]]) {
    await invoke("source_meter_mark_run", { request: { ...run, sourceMode: "voltage", running: true } });
    await invoke("source_meter_apply_source", { request: { ...run, sourceMode: "voltage", sourceLevel: level, compliance: 20, sourceRange: "auto" } });
    await invoke("source_meter_set_output", { request: { ...run, enabled: true } });
  }
  for (let k = 0; k <= 200; k += 1) {
    const point = await invoke("source_meter_sweep_point", { request: { ...sweep, sourceMode: "voltage", sourceLevel: k / 10, compliance: 20, measureFunction: "vi" } });
    if (!point?.success) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}`;

// Both runs under way: the sweep past its 27th row, the EQE point at 0.6 V with the output on.
async function waitForPageRuns(file) {
  for (let i = 0; i < 300; i += 1) {
    const on = (resource, atLeast) =>
      stateLines(file, resource, "smu").some((s) => s.now === "on" && s.nowLevel >= atLeast);
    if (on(SWEEP_2450, 2.7) && on(EQE_2450, 0.6)) return;
    await sleep(100);
  }
  throw new Error("the page's runs never drove the instruments");
}

function judgePageRuns(file, signalledAt, endedAt) {
  const figures = [];
  for (const [name, resource] of [["sweep", SWEEP_2450], ["EQE", EQE_2450]]) {
    const lines = stateLines(file, resource, "smu");
    const last = lines.at(-1);
    const was = lines.filter((s) => s.at < signalledAt && s.now === "on").at(-1);
    assert.deepEqual([last.now, last.nowLevel], ["off", 0], `the ${name} 2450 is left at 0 V, output off`);
    const offS = (last.at - signalledAt) / 1000;
    assert.ok(offS < 3, `the ${name} 2450 went off ${offS} s after the signal`);
    figures.push(`${name} 2450 on at ${was?.nowLevel.toFixed(1)} V, left off at 0 V ${offS.toFixed(3)} s after`);
  }
  const endS = (endedAt - signalledAt) / 1000;
  assert.ok(endS < 7, `program ended ${endS} s after the signal`);
  return `${figures.join("; ")}; program ended ${endS.toFixed(3)} s after the signal`;
}

// Starts the program (the window under Xvfb, or the test host) on `simConfig`, has it start the
// runs, waits until they drive the instruments, sends the case's signal and checks that the
// program ends with status 0 within bounds; `judge` then reads what the instruments were left
// doing. In the window the runs come from `pageScript` (text the page evaluates); on the test host
// from `hostRuns(invoke)`, whose answers come only once the program stops them.
async function leaveDuringRuns(
  { binDir, check, freePort, watchOutput, withTimeout, exited, windowed },
  c,
  { label, simConfig, pageScript, hostRuns, waitUntilRunning, judge },
) {
  const scratch = mkdtempSync(path.join(tmpdir(), "halvora-exit-"));
  const stateLog = path.join(scratch, "state.log");
  try {
    await check(`${label}: ${c.name}`, async () => {
      const simEnv = { HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"), HALVORA_VISA_SIM: simConfig(stateLog) };
      const err = { text: "" };
      let child;
      let pid = 0;
      let runs;
      try {
        if (windowed) {
          const script = path.join(scratch, "start.js");
          const env = windowEnv(scratch, { ...simEnv, HALVORA_SMOKE_SCRIPT: script, HALVORA_APP_DIR: path.join(scratch, "app") });
          child = spawnUnderXvfb(path.join(binDir, "halvora"), env);
          const waitFor = watchOutput(child.stderr, err);
          const [, programPid] = await withTimeout(waitFor(XVFB_STARTED), 20000, "Xvfb start");
          pid = Number(programPid);
          await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");
          writeFileSync(script, `${pageScript}; true`);
          process.kill(pid, "SIGHUP");
        } else {
          const port = await freePort();
          child = spawn(path.join(binDir, "halvora-testhost"), ["--port", String(port)], {
            env: { ...process.env, ...simEnv, HALVORA_APP_DIR: path.join(scratch, "app") },
            stdio: ["ignore", "pipe", "pipe"],
          });
          pid = child.pid;
          watchOutput(child.stderr, err);
          const token = await withTimeout(hostToken(watchOutput(child.stdout, { text: "" })), 20000, "the host's token");
          const { call } = ipcClient(port, token);
          runs = hostRuns(async (command, args) => (await call(command, args).catch(() => ({}))).resolved);
        }
        await waitUntilRunning(stateLog);
        const signalledAt = Date.now();
        process.kill(pid, c.signal);
        const { code, signal } = await withTimeout(exited(child), 15000, "the program's end");
        const endedAt = Date.now();
        assert.equal(code, 0, `exit code ${code} signal ${signal}; output:\n${err.text.slice(-2000)}`);
        await runs;
        console.log(`        [figures] ${c.name}: ${judge(stateLog, signalledAt, endedAt, err.text)}`);
      } finally {
        if (windowed) endUnderXvfb(child, pid);
        else if (child && child.exitCode === null) child.kill("SIGKILL");
      }
    });
  } finally {
    rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

const WINDOW_CASES = [
  { name: "SIGTERM to the window", signal: "SIGTERM" },
  { name: "the page's close call in the window", signal: "SIGUSR2" },
];

async function pageRunChecks(options) {
  const cases = options.windowed ? WINDOW_CASES : [{ name: "SIGTERM to the test host", signal: "SIGTERM" }];
  for (const c of cases) {
    await leaveDuringRuns(options, c, {
      label: "leaving switches off a page-driven sweep and EQE run",
      simConfig: pageBench,
      pageScript: `(${PAGE_RUNS})((c, a) => window.__HALVORA_BRIDGE__.invoke(c, a))`,
      hostRuns: (invoke) => new Function(`return ${PAGE_RUNS}`)()(invoke),
      waitUntilRunning: waitForPageRuns,
      judge: judgePageRuns,
    });
  }
}

// A run the page opened on a 2450 whose every reply comes 20 s late: the leave cannot confirm
// the output off within its bound, says so on standard error, and the program still ends with
// status 0 within its own bound, its thread to the instrument left inside the VISA library.
const LATE_2450 = "USB0::0x05E6::0x2450::04512345::INSTR";

function lateBench(stateLog) {
  return JSON.stringify({
    timeScale: 1,
    stateLog,
    instruments: [{ resource: LATE_2450, model: "2450", language: "TSP" }],
    faults: { lateReplyMs: 20000 },
  });
}

const LATE_MARK = `async (invoke) => {
  await invoke("source_meter_mark_run", { request: { modelId: "keithley2450", protocolId: "keithley2450-tsp", commType: "usb", resource: "${LATE_2450}", channel: "smua", sourceMode: "voltage", running: true } });
}`;

function judgeLateLeave(file, signalledAt, endedAt, programOutput) {
  assert.ok(
    programOutput.includes(`[source-meter] ${LATE_2450}: output off at exit not confirmed`),
    `standard error names the channel whose output-off was not confirmed:\n${programOutput.slice(-1000)}`,
  );
  const endS = (endedAt - signalledAt) / 1000;
  assert.ok(endS < 7, `program ended ${endS} s after the signal`);
  return `status 0, program ended ${endS.toFixed(3)} s after the signal`;
}

async function lateInstrumentChecks(options) {
  const cases = options.windowed ? WINDOW_CASES : [{ name: "SIGTERM to the test host", signal: "SIGTERM" }];
  for (const c of cases) {
    await leaveDuringRuns(options, c, {
      label: "leaving with a page run on an instrument that answers 20 s late",
      simConfig: lateBench,
      pageScript: `(${LATE_MARK})((c, a) => window.__HALVORA_BRIDGE__.invoke(c, a))`,
      hostRuns: (invoke) => new Function(`return ${LATE_MARK}`)()(invoke),
      // The mark sends nothing to the instrument, so there is nothing to see in its state.
      waitUntilRunning: () => sleep(1500),
      judge: judgeLateLeave,
    });
  }
}

export async function exitStopChecks(options) {
  await pulseRunChecks(options);
  await pageRunChecks(options);
  await lateInstrumentChecks(options);
}

const PULSE_RUNS = [BUS_RUN, SERIAL_RUN, BUFFER_RUN];

async function pulseRunChecks(options) {
  const cases = options.windowed
    ? WINDOW_CASES
    : [
        { name: "SIGTERM to the test host", signal: "SIGTERM" },
        { name: "SIGINT to the test host", signal: "SIGINT" },
      ];
  for (const c of cases) {
    await leaveDuringRuns(options, c, {
      label: "leaving stops the pulse runs",
      simConfig: bench,
      pageScript: PULSE_RUNS.map(
        (run) => `window.__HALVORA_BRIDGE__.invoke("source_meter_pulse_sequence", ${JSON.stringify(run)})`,
      ).join("; "),
      hostRuns: (invoke) => Promise.all(PULSE_RUNS.map((run) => invoke("source_meter_pulse_sequence", run))),
      waitUntilRunning: async (stateLog) => {
        await waitForDriving(stateLog);
        await sleep(500);
      },
      judge,
    });
  }
}
