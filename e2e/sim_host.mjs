// The test host on a free port with the simulators and its own program folder, a browser context
// for it, and a way to find what the page wrote there.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";

/** Every file named `name` below `root`. */
export function findFiles(root, name) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name === name)
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

/** Runs `body(context, base)` against a fresh host on `appDir`; stops the host whatever happens. */
export async function withSimHost(
  { binDir, browser, freePort, watchOutput, withTimeout, exited },
  appDir,
  body,
  contextOptions = {},
) {
  const port = await freePort();
  const host = spawn(path.join(binDir, "halvora-testhost"), ["--port", String(port)], {
    env: { ...process.env, HALVORA_APP_DIR: appDir, HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const waitFor = watchOutput(host.stdout, { text: "" });
  host.stderr.resume();
  const context = await browser.newContext(contextOptions);
  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    await body(context, `http://127.0.0.1:${port}/`);
  } finally {
    await context.close();
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() => host.kill("SIGKILL"));
  }
}
