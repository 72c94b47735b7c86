// Main-thread time the page spends per live frame in Chromium, from a trace of live acquisition
// against a simulated Ocean spectrometer through halvora-testhost.
//
//   node bench/page_frame.mjs build/bin [--pixels 4096] [--seconds 8] [--trace trace.json]
//
// --trace keeps the recording, with JavaScript samples, for Chromium's performance panel; the
// sampling costs time of its own, so take figures from runs without it.
//
// A frame is one spectrum the page shows. It starts with the main-thread task that takes the
// spectrum in (the chart is written and drawn and the toolbar's scan counter changes there) and
// runs until the task that takes the next one in. Its cost is the main thread's CPU time over all
// top-level tasks in between: that task, the rendering that follows it, and whatever else the
// page does meanwhile, such as reading the answers of the acquisitions that the ten-a-second
// frame gate turns away, timers and polls. Idle time does not count, and CPU time rather than
// wall time is counted, so neither the simulator's pace nor other programs taking the CPU from
// the renderer change the figure much; wall time is printed beside it.
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import {
  exited,
  freePort,
  launchChromium,
  watchOutput,
  withTimeout,
} from "../e2e/harness.mjs";
import {
  scanCounter,
  startLive,
  stopLive,
  withOceanPage,
} from "../e2e/ocean_live.mjs";

const GOAL_MEDIAN_MS = 4;
const GOAL_P90_MS = 8;
const MARK = "halvora-frame";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const binDir = path.resolve(
  process.argv[2] && !process.argv[2].startsWith("--")
    ? process.argv[2]
    : "build/bin",
);
const pixels = Number(option("pixels", 4096));
const seconds = Number(option("seconds", 8));
const traceFile = option("trace", null);

/** The value below which the given fraction of the sorted values lies (nearest rank). */
function percentile(sorted, fraction) {
  return sorted[
    Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)
  ];
}

/**
 * CPU and wall milliseconds of the main thread per frame, and the acquisitions answered in it,
 * from a Chrome trace: the renderer thread is the one that holds the frame marks.
 */
function frameCosts(events) {
  const marks = events.filter(
    (e) => e.name === MARK && e.cat.includes("user_timing"),
  );
  if (marks.length < 3) return [];
  const { pid, tid } = marks[0];
  const tasks = events
    .filter(
      (e) =>
        e.pid === pid && e.tid === tid && e.ph === "X" && e.name === "RunTask",
    )
    .sort((a, b) => a.ts - b.ts);
  const acquisitions = new Set(
    events
      .filter(
        (e) =>
          e.name === "ResourceSendRequest" &&
          /\/ipc\/acquire_/.test(e.args?.data?.url ?? ""),
      )
      .map((e) => e.args.data.requestId),
  );
  const answerEvents = events.filter(
    (e) =>
      e.name === "ResourceFinish" && acquisitions.has(e.args?.data?.requestId),
  );
  const answers = answerEvents.map((e) => e.ts);
  // Every main-thread event of an acquisition's answer (response, data, finish), to find the
  // tasks in which the page receives answers.
  const receiving = events
    .filter(
      (e) =>
        e.pid === pid &&
        e.tid === tid &&
        /^Resource(ReceiveResponse|ReceivedData|Finish)$/.test(e.name) &&
        acquisitions.has(e.args?.data?.requestId),
    )
    .map((e) => e.ts);
  // Each mark lies inside the task that took the frame in; that task's start is the boundary.
  const boundaries = marks
    .map(
      (m) =>
        tasks.findLast((t) => t.ts <= m.ts && m.ts <= t.ts + t.dur)?.ts ?? m.ts,
    )
    .sort((a, b) => a - b);
  // Rendering (style, layout, paint, the canvas handed to the compositor) ends in a commit.
  const commits = events
    .filter((e) => e.pid === pid && e.tid === tid && e.name === "Commit")
    .map((e) => e.ts);
  const within = (t) => (ts) => ts >= t.ts && ts <= t.ts + t.dur;
  const renders = (t) => commits.some(within(t));
  const receives = (t) => receiving.some(within(t));
  const takesIn = (t) => marks.some((m) => within(t)(m.ts));
  const cpu = (list) =>
    list.reduce((sum, t) => sum + (t.tdur ?? t.dur), 0) / 1000;
  const frames = [];
  for (let i = 0; i + 1 < boundaries.length; i += 1) {
    const inside = (ts) => ts >= boundaries[i] && ts < boundaries[i + 1];
    const own = tasks.filter((t) => inside(t.ts));
    const showing = own.filter((t, k) => k === 0 || renders(t));
    // Tasks that only receive an answer: the answers the frame gate turns away, and the shown
    // answer's own receipt where it came in a task of its own.
    const receipt = own.filter(
      (t, k) => k !== 0 && !renders(t) && !takesIn(t) && receives(t),
    );
    frames.push({
      cpu: cpu(own),
      wall: own.reduce((sum, t) => sum + t.dur, 0) / 1000,
      showing: cpu(showing),
      receipt: cpu(receipt),
      receiptAnswers: answerEvents.filter(
        (e) => inside(e.ts) && receipt.some((t) => within(t)(e.ts)),
      ).length,
      answers: answers.filter(inside).length,
    });
  }
  return frames;
}

function figure(what, value, goal) {
  console.log(
    `figure ${what}: ${value.toFixed(1)} ms (goal <= ${goal} ms) ${value <= goal ? "met" : "NOT met"}`,
  );
}

async function measure(page, base) {
  await startLive(page, base, pixels);
  const counter = scanCounter(page);
  await counter.evaluate((node, mark) => {
    new MutationObserver(() => performance.mark(mark)).observe(node, {
      characterData: true,
      childList: true,
      subtree: true,
    });
  }, MARK);
  // Let the first frames settle the chart's layout and the JIT before the recording.
  await page.waitForTimeout(2000);
  const browser = page.context().browser();
  const categories = [
    "disabled-by-default-devtools.timeline",
    "devtools.timeline",
    "blink.user_timing",
    "toplevel",
  ];
  if (traceFile) categories.push("disabled-by-default-v8.cpu_profiler");
  await browser.startTracing(page, { categories });
  await page.waitForTimeout(seconds * 1000);
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  if (traceFile) writeFileSync(traceFile, JSON.stringify(trace));
  await stopLive(page);
  return frameCosts(trace.traceEvents ?? trace);
}

const browser = await launchChromium();
let costs = [];
try {
  const ctx = { binDir, browser, freePort, watchOutput, withTimeout, exited };
  await withOceanPage(ctx, pixels, async (page, base) => {
    costs = await measure(page, base);
  });
} finally {
  await browser.close();
}

const load = loadavg()
  .map((v) => v.toFixed(2))
  .join(" ");
const what = `page main-thread time per ${pixels}-pixel frame`;
if (costs.length < 5) {
  console.log(
    `only ${costs.length} frames recorded in ${seconds} s (load ${load})`,
  );
  console.log(
    `figure ${what}: not measured (goal <= ${GOAL_MEDIAN_MS} ms median)`,
  );
  process.exitCode = 1;
} else {
  const sorted = (key) => costs.map((c) => c[key]).sort((a, b) => a - b);
  const cpu = sorted("cpu");
  const wall = sorted("wall");
  const showing = sorted("showing");
  const answers = costs.reduce((sum, c) => sum + c.answers, 0) / costs.length;
  const receiptAnswers = costs.reduce((sum, c) => sum + c.receiptAnswers, 0);
  const receiptMs = costs.reduce((sum, c) => sum + c.receipt, 0);
  console.log(
    `${costs.length} frames in ${seconds} s at ${pixels} pixels, ${answers.toFixed(1)} acquisitions answered per frame; ` +
      `main thread CPU median ${percentile(cpu, 0.5).toFixed(2)} ms, p90 ${percentile(cpu, 0.9).toFixed(2)} ms, ` +
      `of which taking the frame in and rendering it median ${percentile(showing, 0.5).toFixed(2)} ms, ` +
      `p90 ${percentile(showing, 0.9).toFixed(2)} ms; ` +
      `wall median ${percentile(wall, 0.5).toFixed(2)} ms, p90 ${percentile(wall, 0.9).toFixed(2)} ms (load ${load})`,
  );
  // The two costs apart: receiving one answer (in tasks that do nothing else), and taking one
  // frame in and rendering it.
  console.log(
    `figure main-thread CPU per ${pixels}-pixel answer received: ` +
      (receiptAnswers > 0
        ? `${(receiptMs / receiptAnswers).toFixed(2)} ms over ${receiptAnswers} answers in tasks of their own (report)`
        : "not measured (no answer came in a task of its own)"),
  );
  console.log(
    `figure main-thread CPU per shown ${pixels}-pixel frame, taking it in and rendering it: ` +
      `median ${percentile(showing, 0.5).toFixed(2)} ms, p90 ${percentile(showing, 0.9).toFixed(2)} ms (report)`,
  );
  figure(`${what}, median`, percentile(cpu, 0.5), GOAL_MEDIAN_MS);
  figure(`${what}, p90`, percentile(cpu, 0.9), GOAL_P90_MS);
}
