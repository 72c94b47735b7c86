// Live acquisition in the program's own window under Xvfb against the simulators, as the
// operator sees it: shown frames a second, acquisitions a second (counted at the simulated
// device), and the CPU time per acquisition of the program and of its WebKit web process (/proc
// utime + stime).
//   node bench/window_rate.mjs <binDir> [<beforeBinDir>] [--seconds 30] [--rounds 1]
// With a second folder both builds are measured in one run, one after the other per device and
// in alternating order, so that they see the same machine. Both run against the simulators of
// the first folder, so that the device side is the same for both.
//
// A build whose page can be asked through the test hook (SIGHUP) is started with the page's own
// "开始" and its shown frames are read from the page's scan counter. An older build without the
// hook is driven through the X server the way an operator's hand would: the click on "开始" comes
// through XTest. For both, shown frames are also counted from outside as the window draws them
// (X Damage on the chart's area), the one figure that compares builds with and without the hook.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "../e2e/xvfb_window.mjs";

const execFileAsync = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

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
const WINDOW_TITLE = "Kestrune 3.2.3";
// Where the page draws its chart, and where its "开始" sits, in the window at its configured size
// on this screen (the page of both builds lays them out alike).
const CHART_AREA = { x: 58, y: 110, width: 1132, height: 559 };
const START_BUTTON = { x: 111, y: 50 };
// Drawing closer together than this belongs to one frame; shown frames come 100 ms apart or more.
const FRAME_BURST_MS = 40;
// The trace line after which the page's device is open.
const DEVICE_OPENED = /\[bridge\] window=main command=open_device_for_vendor/;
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

// A build has the page hook when it knows the variable that names the hook's script.
const hasPageHook = (binDir) => readFileSync(path.join(binDir, "halvora")).includes("HALVORA_SMOKE_SCRIPT");

// The X tools the runs need, compiled once: a click through XTest and the damage watcher.
async function compileTools(scratch) {
  const click = path.join(scratch, "xclick");
  const watch = path.join(scratch, "xdamage_watch");
  await execFileAsync("cc", [path.join(here, "..", "e2e", "fixtures", "xclick.c"), "-o", click, "-lX11", "-lXtst"]);
  await execFileAsync("cc", [path.join(here, "fixtures", "xdamage_watch.c"), "-o", watch, "-lX11", "-lXdamage"]);
  return { click, watch };
}

// The main window's X id and its place on the screen.
async function findWindow(xenv) {
  const { stdout } = await execFileAsync("xwininfo", ["-root", "-tree"], { env: xenv, timeout: 10000 });
  const line = stdout.split("\n").find((l) => l.includes(`"${WINDOW_TITLE}"`));
  const match = line?.match(/^\s*(0x[0-9a-f]+)\s.*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/);
  if (!match) return null;
  return { id: match[1], width: Number(match[2]), height: Number(match[3]), x: Number(match[6]), y: Number(match[7]) };
}

// Drawing into the chart's area, in bursts: one burst is one shown frame.
function drawnFrames(events, from, to) {
  let frames = 0;
  let last = -Infinity;
  for (const e of events) {
    if (e.t < from || e.t >= to) continue;
    const overlaps =
      e.x < CHART_AREA.x + CHART_AREA.width && e.x + e.width > CHART_AREA.x &&
      e.y < CHART_AREA.y + CHART_AREA.height && e.y + e.height > CHART_AREA.y;
    if (!overlaps) continue;
    if (e.t - last > FRAME_BURST_MS) frames += 1;
    last = e.t;
  }
  return frames;
}

const readTally = (file) => {
  try {
    return Number(readFileSync(file, "utf8")) || 0;
  } catch {
    return 0;
  }
};

async function measure(build, device, scratch, tools) {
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
  const tally = path.join(root, "tally");
  const env = windowEnv(root, {
    HALVORA_SMOKE_SCRIPT: script,
    HALVORA_APP_DIR: appDir,
    HALVORA_VENDOR_LIB_DIR: simDir,
    HALVORA_SIM_TALLY: tally,
    [device.variable]: simConfig,
    TMPDIR: root,
  });
  // The hooks of those builds took a signal that the web view's JavaScript engine uses for its
  // own threads, which hangs them once garbage collection runs; they are driven without.
  if (!build.hooked) delete env.HALVORA_SMOKE_HOOKS;
  const child = spawnUnderXvfb(path.join(build.dir, "halvora"), env, "1920x1080x24");
  let text = "";
  const answers = [];
  child.stderr.setEncoding("utf8");
  let partial = "";
  child.stderr.on("data", (chunk) => {
    const lines = (partial + chunk).split("\n");
    partial = lines.pop();
    for (const line of lines) {
      if (/\[bridge\] window=main command=acquire_active_spectrum\b/.test(line)) continue;
      if (line.startsWith("[smoke] ")) answers.push(line.slice(8));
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
  let watcher = null;
  const ask = async (source) => {
    writeFileSync(script, source);
    const seen = answers.length;
    process.kill(pid, "SIGHUP");
    const line = await until("the page's answer", () => answers[seen], 30000);
    if (!line.startsWith("result=")) throw new Error(`the page answered ${line}`);
    return JSON.parse(line.slice(7));
  };
  try {
    const started = await until("the program's start", () => XVFB_STARTED.exec(text), 20000);
    pid = Number(started[1]);
    const xenv = { ...process.env, DISPLAY: started[2], XAUTHORITY: started[3] };
    await until("the page's first command", () => /\[bridge\] window=main command=/.test(text), 60000);
    const windowEnd = Date.now() + 10000;
    let window = null;
    while (!(window = await findWindow(xenv))) {
      if (Date.now() > windowEnd) throw new Error("the program's window is not on the screen");
      await sleep(200);
    }
    const events = [];
    watcher = spawn(tools.watch, [window.id], { env: xenv, stdio: ["ignore", "pipe", "ignore"] });
    let watched = "";
    watcher.stdout.setEncoding("utf8");
    watcher.stdout.on("data", (chunk) => {
      const lines = (watched + chunk).split("\n");
      watched = lines.pop();
      for (const line of lines) {
        const [t, x, y, width, height] = line.split(" ").map(Number);
        events.push({ t, x, y, width, height });
      }
    });

    if (build.hooked) {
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
    } else {
      // The page opens the device on its own once it has loaded; the click follows, and is
      // repeated should the page not have taken it yet.
      await until("the device's opening", () => DEVICE_OPENED.test(text), 60000);
      await sleep(1500);
      const click = () =>
        execFileAsync(tools.click, [String(window.x + START_BUTTON.x), String(window.y + START_BUTTON.y)], { env: xenv });
      for (let attempt = 0; ; attempt += 1) {
        const before = readTally(tally);
        await click();
        await sleep(1500);
        if (readTally(tally) > before + 5) break;
        if (attempt === 5) throw new Error(`the click on "开始" started no acquisition; program output:\n${text.slice(-3000)}`);
      }
    }
    await sleep(2000); // past the first frames and the chart's first layout

    const helpers = children(pid);
    if (helpers.web.length === 0) throw new Error("no WebKit web process among the program's children");
    const sample = async () => ({
      at: Number(process.hrtime.bigint()) / 1e6,
      acquisitions: readTally(tally),
      scans: build.hooked ? (await ask(READ_PAGE)).scans : null,
      program: cpuTicks(pid),
      web: helpers.web.reduce((sum, p) => sum + cpuTicks(p), 0),
      other: helpers.other.reduce((sum, p) => sum + cpuTicks(p), 0),
    });
    const first = await sample();
    await sleep(seconds * 1000);
    const last = await sample();
    if (build.hooked) await ask(PRESS("停止"));

    const elapsed = (last.at - first.at) / 1000;
    const count = last.acquisitions - first.acquisitions;
    const perAcquisition = (key) => (((last[key] - first[key]) / CLOCK_TICKS) * 1000) / Math.max(1, count);
    return {
      fps: build.hooked ? (last.scans - first.scans) / elapsed : null,
      drawn: drawnFrames(events, first.at, last.at) / elapsed,
      rate: count / elapsed,
      webMs: perAcquisition("web"),
      programMs: perAcquisition("program"),
      otherMs: perAcquisition("other"),
      frameMs: (((last.web - first.web + last.program - first.program) / CLOCK_TICKS) * 1000) /
        Math.max(1, drawnFrames(events, first.at, last.at)),
      webShare: (last.web - first.web) / CLOCK_TICKS / elapsed,
      programShare: (last.program - first.program) / CLOCK_TICKS / elapsed,
    };
  } finally {
    watcher?.kill("SIGTERM");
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
for (const build of builds) build.hooked = hasPageHook(build.dir);
const simDir = path.join(afterDir, "sim");
const scratch = mkdtempSync(path.join(tmpdir(), "halvora-window-rate-"));
const results = new Map();
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
const shown = (r) => (r.fps === null ? "" : `${r.fps.toFixed(2)} shown frames/s (page), `);
try {
  const tools = await compileTools(scratch);
  console.log(`window rate: ${seconds} s a measurement, ${rounds} round(s), load ${load()} at the start`);
  for (const build of builds) {
    console.log(`  ${build.name}: ${build.dir}, started by ${build.hooked ? "the page hook" : "a click through XTest"}`);
  }
  let flip = false;
  for (let round = 0; round < rounds; round += 1) {
    for (const device of DEVICES) {
      const order = flip ? [...builds].reverse() : builds;
      flip = !flip;
      for (const build of order) {
        const r = await measure(build, device, scratch, tools);
        const key = `${device.name}|${build.name}`;
        results.set(key, [...(results.get(key) ?? []), r]);
        console.log(
          `  ${device.name.padEnd(12)} ${build.name.padEnd(6)} ${shown(r)}${r.drawn.toFixed(2)} drawn frames/s, ` +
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
    const fps = builds[0].hooked ? mean(after, "fps") : mean(after, "drawn");
    const drawn = mean(after, "drawn");
    const cpu = mean(after, "webMs") + mean(after, "programMs");
    const fpsMet = fps >= GOAL_FPS;
    failed ||= !fpsMet;
    let line =
      `  ${device.name}: ${fps.toFixed(2)} shown frames/s (goal >= ${GOAL_FPS}: ${fpsMet ? "met" : "NOT met"}), ` +
      `${drawn.toFixed(2)} drawn, ${mean(after, "rate").toFixed(2)} acquisitions/s, ` +
      `web + program ${cpu.toFixed(1)} ms CPU an acquisition, ${mean(after, "frameMs").toFixed(0)} ms a drawn frame`;
    const before = results.get(`${device.name}|before`);
    if (before) {
      const was = mean(before, "webMs") + mean(before, "programMs");
      const wasDrawn = mean(before, "drawn");
      const cpuMet = cpu <= was / 2;
      const framesMet = drawn >= wasDrawn;
      failed ||= !cpuMet || !framesMet;
      line +=
        `; before ${was.toFixed(1)} ms, ${mean(before, "frameMs").toFixed(0)} ms a drawn frame, ` +
        `${wasDrawn.toFixed(2)} drawn frames/s ` +
        `(CPU ${(cpu / was).toFixed(2)}x, goal <= 0.5x: ${cpuMet ? "met" : "NOT met"}; ` +
        `drawn frames not fewer: ${framesMet ? "met" : "NOT met"})`;
    }
    console.log(line);
  }
  process.exitCode = failed ? 1 : 0;
} finally {
  rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
