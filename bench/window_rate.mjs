// Live acquisition in the program's own window under Xvfb against the simulators, as the
// operator sees it: shown frames a second (the page's scan counter, which counts the frames that
// pass the chart's frame gate), acquisitions a second (the program's command trace), and the CPU
// time per acquisition of the program and of its WebKit web process (/proc utime + stime).
//   node bench/window_rate.mjs <binDir> [<beforeBinDir>] [--seconds 30] [--rounds 1]
// With a second folder both builds are measured in one run, one after the other per device and
// in alternating order, so that they see the same machine.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "../e2e/xvfb_window.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return Number(value);
};
const seconds = option("--seconds", 30);
const rounds = option("--rounds", 1);
const [afterDir, beforeDir] = args.map((dir) => path.resolve(dir));
if (!afterDir || !Number.isFinite(seconds) || seconds <= 0) {
  console.error("usage: node bench/window_rate.mjs <binDir> [<beforeBinDir>] [--seconds 30] [--rounds 1]");
  process.exit(2);
}
const GOAL_FPS = 9.5;
const CLOCK_TICKS = 100; // USER_HZ on Linux

const DEVICES = [
  {
    name: "Tolvex 2048",
    vendor: "Tolvex",
    variable: "HALVORA_FTD2XX_SIM_CONFIG",
    config: { devices: [{ model: "QUZ-UV2048", pixels: 2048 }] },
  },
  {
    name: "Ocean 4096",
    vendor: "Ocean",
    variable: "HALVORA_OCEANDIRECT_SIM_CONFIG",
    config: {
      devices: [{ id: 1, type: "OSIM-4096", serial: "OSBENCH01", pixels: 4096, coefficients: [200, 900 / 4096] }],
    },
  },
];

// Asked of the page through the program's test hook; the answers come back on stderr.
const READ_PAGE = `(() => {
  const label = [...document.querySelectorAll("span.flex-col > span")].find((s) => s.textContent === "测量次数");
  const running = [...document.querySelectorAll("main button")].some((b) => b.textContent.trim() === "停止");
  const connected = document.body.innerText.includes("光谱仪已连接");
  return { scans: label ? Number(label.nextElementSibling.textContent) : null, running, connected };
})()`;
const PRESS = (name) => `(() => {
  const button = [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === ${JSON.stringify(name)});
  if (!button) return false;
  button.click();
  return true;
})()`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  } catch {
    return 0;
  }
}

// The program's helper processes, by their command name (the kernel keeps 15 characters).
function children(pid) {
  const found = { web: [], other: [] };
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== pid) continue;
      (name.startsWith("WebKitWebProces") ? found.web : found.other).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function measure(binDir, device, scratch) {
  const root = mkdtempSync(path.join(scratch, "run-"));
  const appDir = path.join(root, "app");
  mkdirSync(path.join(appDir, "config"), { recursive: true });
  writeFileSync(
    path.join(appDir, "config", "settings.json"),
    JSON.stringify({ global: { spectrometerVendor: device.vendor } }),
  );
  const simConfig = path.join(root, "sim.json");
  writeFileSync(simConfig, JSON.stringify(device.config));
  const script = path.join(root, "probe.js");
  const env = windowEnv(root, {
    HALVORA_SMOKE_SCRIPT: script,
    HALVORA_APP_DIR: appDir,
    HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"),
    [device.variable]: simConfig,
    TMPDIR: root,
  });
  const child = spawnUnderXvfb(path.join(binDir, "halvora"), env, "1920x1080x24");
  let text = "";
  let acquisitions = 0;
  const answers = [];
  child.stderr.setEncoding("utf8");
  let partial = "";
  child.stderr.on("data", (chunk) => {
    const lines = (partial + chunk).split("\n");
    partial = lines.pop();
    for (const line of lines) {
      if (/\[bridge\] window=main command=acquire_active_spectrum\b/.test(line)) acquisitions += 1;
      else if (line.startsWith("[smoke] ")) answers.push(line.slice(8));
      else if (text.length < 200000) text += line + "\n";
    }
  });
  const until = async (what, test, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() > end || child.exitCode !== null) {
        throw new Error(`${what} did not happen; program output:\n${text.slice(-3000)}`);
      }
      await sleep(100);
    }
  };
  let pid = 0;
  const ask = async (source) => {
    writeFileSync(script, source);
    const seen = answers.length;
    process.kill(pid, "SIGHUP");
    const line = await until("the page's answer", () => answers[seen], 30000);
    if (!line.startsWith("result=")) throw new Error(`the page answered ${line}`);
    return JSON.parse(line.slice(7));
  };
  try {
    pid = Number((await until("the program's start", () => XVFB_STARTED.exec(text), 20000))[1]);
    await until("the page's first command", () => /\[bridge\] window=main command=/.test(text), 60000);
    const end = Date.now() + 60000;
    while (!(await ask(READ_PAGE)).connected) {
      if (Date.now() > end) throw new Error(`the device did not connect; program output:\n${text.slice(-3000)}`);
      await sleep(500);
    }
    await sleep(1000);
    if (!(await ask(PRESS("开始")))) throw new Error("the page shows no start button");
    const startEnd = Date.now() + 10000;
    while (!(await ask(READ_PAGE)).running) {
      if (Date.now() > startEnd) throw new Error("the live acquisition did not start");
      await sleep(200);
    }
    await sleep(2000); // past the first frames and the chart's first layout

    const helpers = children(pid);
    if (helpers.web.length === 0) throw new Error("no WebKit web process among the program's children");
    const sample = async () => ({
      at: process.hrtime.bigint(),
      acquisitions,
      scans: (await ask(READ_PAGE)).scans,
      program: cpuTicks(pid),
      web: helpers.web.reduce((sum, p) => sum + cpuTicks(p), 0),
      other: helpers.other.reduce((sum, p) => sum + cpuTicks(p), 0),
    });
    const first = await sample();
    await sleep(seconds * 1000);
    const last = await sample();
    await ask(PRESS("停止"));

    const elapsed = Number(last.at - first.at) / 1e9;
    const count = last.acquisitions - first.acquisitions;
    const perAcquisition = (key) => (((last[key] - first[key]) / CLOCK_TICKS) * 1000) / Math.max(1, count);
    return {
      fps: (last.scans - first.scans) / elapsed,
      rate: count / elapsed,
      webMs: perAcquisition("web"),
      programMs: perAcquisition("program"),
      otherMs: perAcquisition("other"),
      webShare: (last.web - first.web) / CLOCK_TICKS / elapsed,
      programShare: (last.program - first.program) / CLOCK_TICKS / elapsed,
    };
  } finally {
    // Ending xvfb-run alone would leave the program running without its display.
    if (pid) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    const ended = new Promise((resolve) => child.once("exit", resolve));
    if (child.exitCode === null) await Promise.race([ended, sleep(10000)]);
    endUnderXvfb(child, pid);
  }
}

const builds = [{ name: "after", dir: afterDir }];
if (beforeDir) builds.push({ name: "before", dir: beforeDir });
const scratch = mkdtempSync(path.join(tmpdir(), "halvora-window-rate-"));
const results = new Map();
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
try {
  console.log(`window rate: ${seconds} s a measurement, ${rounds} round(s), load ${load()} at the start`);
  let flip = false;
  for (let round = 0; round < rounds; round += 1) {
    for (const device of DEVICES) {
      const order = flip ? [...builds].reverse() : builds;
      flip = !flip;
      for (const build of order) {
        const r = await measure(build.dir, device, scratch);
        const key = `${device.name}|${build.name}`;
        results.set(key, [...(results.get(key) ?? []), r]);
        console.log(
          `  ${device.name.padEnd(12)} ${build.name.padEnd(6)} ${r.fps.toFixed(2)} shown frames/s, ` +
            `${r.rate.toFixed(2)} acquisitions/s, web ${r.webMs.toFixed(1)} ms + program ` +
            `${r.programMs.toFixed(1)} ms CPU an acquisition (web ${(r.webShare * 100).toFixed(0)} %, ` +
            `program ${(r.programShare * 100).toFixed(0)} % of a core; other helpers ${r.otherMs.toFixed(1)} ms)`,
        );
      }
    }
  }
  const mean = (list, key) => list.reduce((sum, r) => sum + r[key], 0) / list.length;
  console.log(`summary (load ${load()} at the end):`);
  let failed = false;
  for (const device of DEVICES) {
    const after = results.get(`${device.name}|after`);
    const fps = mean(after, "fps");
    const cpu = mean(after, "webMs") + mean(after, "programMs");
    const fpsMet = fps >= GOAL_FPS;
    failed ||= !fpsMet;
    let line =
      `  ${device.name}: ${fps.toFixed(2)} shown frames/s (goal >= ${GOAL_FPS}: ${fpsMet ? "met" : "NOT met"}), ` +
      `${mean(after, "rate").toFixed(2)} acquisitions/s, web + program ${cpu.toFixed(1)} ms CPU an acquisition`;
    const before = results.get(`${device.name}|before`);
    if (before) {
      const was = mean(before, "webMs") + mean(before, "programMs");
      const cpuMet = cpu <= was / 2;
      failed ||= !cpuMet;
      line +=
        ` (before ${was.toFixed(1)} ms, ${mean(before, "fps").toFixed(2)} shown frames/s; ` +
        `goal <= ${(was / 2).toFixed(1)} ms: ${cpuMet ? "met" : "NOT met"})`;
    }
    console.log(line);
  }
  process.exitCode = failed ? 1 : 0;
} finally {
  rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
