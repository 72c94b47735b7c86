// Live acquisition rate of the page in Chromium through halvora-testhost against the FTDI
// simulator, and where each acquisition's time goes:
//   host      request sent -> first answer byte, as Chromium's resource timing sees it
//   browser   the rest of the fetch until the page holds the answer text
//   page      answer text -> the loop's pause timer is set (parsing, processing, delivery)
//   pause     the loop's pause timer until the next request
// plus the same acquisition from a keep-alive Node client (the host alone) and the answer size.
//   node bench/live_rate.mjs build/bin [seconds] [integration time in ms]
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { keepAliveClient, startTesthost } from "./testhost_client.mjs";

const require = createRequire(new URL("../e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const binDir = path.resolve(process.argv[2] ?? "build/bin");
const seconds = Number(process.argv[3] ?? 10);
const integrationMs = process.argv[4];
const goalFps = 9;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
};
const spread = (values) =>
  `median ${quantile(values, 0.5).toFixed(1)} ms, p90 ${quantile(values, 0.9).toFixed(1)} ms`;

const appDir = mkdtempSync(path.join(tmpdir(), "halvora-live-rate-"));
const { host, port, token } = await startTesthost(
  binDir,
  {
    ...process.env,
    HALVORA_APP_DIR: appDir,
    HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"),
  },
  "ignore",
);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
  ],
});

try {
  const page = await (
    await browser.newContext({ viewport: { width: 1920, height: 1080 } })
  ).newPage();
  // Timestamps of every acquisition's fetch and of the loop's pause timers.
  await page.addInitScript(() => {
    const probe = { fetches: [], pauses: [] };
    window.__liveRate = probe;
    const fetch = window.fetch;
    window.fetch = function (url, init) {
      const call = { at: performance.now(), url: String(url) };
      if (call.url.includes("/ipc/acquire_active_spectrum"))
        probe.fetches.push(call);
      return fetch.call(this, url, init).then((response) => {
        const text = response.text.bind(response);
        response.text = () =>
          text().then((body) => {
            call.text = performance.now();
            call.bytes = body.length;
            return body;
          });
        return response;
      });
    };
    const setTimeout = window.setTimeout;
    window.setTimeout = function (fn, ms, ...rest) {
      if (ms !== 16) return setTimeout.call(this, fn, ms, ...rest);
      probe.pauses.push(performance.now());
      return setTimeout.call(this, fn, ms, ...rest);
    };
  });
  await page.goto(`http://127.0.0.1:${port}/?token=${token}`);
  await page.evaluate(() => performance.setResourceTimingBufferSize(100000));
  await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
  await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
  const main = page.getByRole("main");
  if (integrationMs) {
    await main.getByRole("button", { name: /^积分时间/ }).click();
    await main.locator("input").first().fill(integrationMs);
    await main.getByRole("button", { name: "确认", exact: true }).click();
  }
  const scans = async () =>
    Number(
      await page
        .locator("span.flex-col", {
          has: page.getByText("测量次数", { exact: true }),
        })
        .locator("span.font-semibold")
        .textContent(),
    );
  await main.getByRole("button", { name: "开始", exact: true }).click();
  await page.getByText("STATUS: 采集中...").waitFor({ timeout: 5000 });
  await page.waitForTimeout(1000);
  await page.evaluate(() => {
    window.__liveRate.fetches.length = 0;
    window.__liveRate.pauses.length = 0;
    performance.clearResourceTimings();
  });
  const first = await scans();
  const started = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const frames = (await scans()) - first;
  const elapsed = (Date.now() - started) / 1000;
  const { fetches, pauses, timings } = await page.evaluate(() => ({
    ...window.__liveRate,
    timings: performance
      .getEntriesByType("resource")
      .filter((e) => e.name.includes("/ipc/acquire_active_spectrum"))
      .map((e) => e.responseStart - e.requestStart),
  }));
  await main.getByRole("button", { name: "停止", exact: true }).click();

  const done = fetches.filter((f) => f.text !== undefined);
  const periods = done.slice(1).map((f, i) => f.at - done[i].at);
  const hostMs = quantile(timings, 0.5);
  const browserMs =
    quantile(
      done.map((f) => f.text - f.at),
      0.5,
    ) - hostMs;
  const pageMs = done
    .map((f) => pauses.find((p) => p >= f.text) - f.text)
    .filter((v) => Number.isFinite(v));
  const pauseMs = done
    .slice(1)
    .map((f, i) => f.at - pauses.find((p) => p >= done[i].text))
    .filter((v) => Number.isFinite(v));

  // The host alone: the same command from a keep-alive Node client, the page stopped.
  const client = keepAliveClient(port, token);
  const alone = [];
  for (let i = 0; i < 30; i++) {
    const start = process.hrtime.bigint();
    await client.post("acquire_active_spectrum", "{}");
    alone.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  client.close();

  const fps = frames / elapsed;
  console.log(
    `acquisitions: ${(done.length / elapsed).toFixed(1)} a second, period ${spread(periods)}`,
  );
  console.log(
    `one acquisition: host ${hostMs.toFixed(1)} ms, browser ${browserMs.toFixed(1)} ms, ` +
      `page ${quantile(pageMs, 0.5).toFixed(1)} ms, pause ${quantile(pauseMs, 0.5).toFixed(1)} ms (medians)`,
  );
  console.log(`host alone (keep-alive Node client): ${spread(alone)}`);
  console.log(`answer: ${done[0]?.bytes} bytes`);
  console.log(
    `frames past the 100 ms gate: ${frames} in ${elapsed.toFixed(2)} s`,
  );
  console.log(
    `figure live frames a second: ${fps.toFixed(2)} (goal >= ${goalFps}) ${fps >= goalFps ? "met" : "NOT met"}`,
  );
} finally {
  await browser.close();
  host.kill("SIGTERM");
  rmSync(appDir, { recursive: true, force: true });
}
