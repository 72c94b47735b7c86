// What the end-to-end suites and the page benchmarks share: Debian's Chromium, child processes
// and their output, free ports and time limits.
import { createServer } from "node:net";
import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves with the first output line that matches, collecting everything the child writes.
export function watchOutput(stream, sink) {
  const waiters = [];
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    sink.text += chunk;
    for (const waiter of [...waiters]) {
      const match = sink.text.match(waiter.pattern);
      if (match) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(match);
      }
    }
  });
  return (pattern) => {
    const match = sink.text.match(pattern);
    if (match) return Promise.resolve(match);
    return new Promise((resolve) => waiters.push({ pattern, resolve }));
  };
}

export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

/** Debian's Chromium, headless; never a downloaded browser. */
export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

/**
 * The same Chromium as a process of the suite's own, in a process group of its own, so that a
 * suite can kill it as a crash would end it: `kill()` sends SIGKILL to the whole group.
 * `browser` drives it over the DevTools protocol.
 */
export async function spawnChromium(userDataDir) {
  const { spawn } = await import("node:child_process");
  const child = spawn(
    CHROMIUM,
    [...CHROMIUM_ARGS, "--remote-debugging-port=0", `--user-data-dir=${userDataDir}`, "about:blank"],
    { detached: true, stdio: ["ignore", "ignore", "pipe"] },
  );
  const waitFor = watchOutput(child.stderr, { text: "" });
  const [, address] = await withTimeout(waitFor(/DevTools listening on (ws:\S+)/), 20000, "Chromium start");
  const browser = await chromium.connectOverCDP(address);
  const kill = () => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  };
  return { browser, kill, ended: exited(child) };
}
