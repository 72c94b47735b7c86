// One run of halvora-testhost with the simulated vendor libraries and a program folder of the
// suite's choosing (and any further environment it names), and a fresh browser context on it;
// both end when the body does, the host by SIGTERM. Answers how the host ended ({ code, signal },
// or null when it had to be killed).
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { hostToken, pageUrl } from "./ipc.mjs";

/** Every file named `name` below `root`. */
export function findFiles(root, name) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name === name)
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

export async function withHostPage(
  { binDir, browser, freePort, watchOutput, withTimeout, exited },
  appDir,
  body,
  contextOptions = {},
  extraEnv = {},
) {
  const port = await freePort();
  const host = spawn(path.join(binDir, "halvora-testhost"), ["--port", String(port)], {
    env: {
      ...process.env,
      HALVORA_APP_DIR: appDir,
      HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"),
      ...extraEnv,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const waitFor = watchOutput(host.stdout, { text: "" });
  host.stderr.resume();
  const context = await browser.newContext(contextOptions);
  let ended = null;
  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    const page = await context.newPage();
    await body(page, pageUrl(port, await hostToken(waitFor)));
  } finally {
    await context.close();
    host.kill("SIGTERM");
    ended = await withTimeout(exited(host), 5000, "test host stop").catch(() => {
      host.kill("SIGKILL");
      return null;
    });
  }
  return ended;
}
