// halvora-testhost on a free port with a temporary program folder and the simulated vendor
// libraries, and its orderly end.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export async function startSimulatorHost({ binDir, freePort, watchOutput, withTimeout, exited }, stem) {
  const appDir = mkdtempSync(path.join(tmpdir(), `${stem}-`));
  const port = await freePort();
  const host = spawn(path.join(binDir, "halvora-testhost"), ["--port", String(port)], {
    env: { ...process.env, HALVORA_APP_DIR: appDir, HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const waitFor = watchOutput(host.stdout, { text: "" });
  host.stderr.resume();
  const stop = async () => {
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() => host.kill("SIGKILL"));
    rmSync(appDir, { recursive: true, force: true });
  };
  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
  } catch (error) {
    await stop();
    throw error;
  }
  return { appDir, url: `http://127.0.0.1:${port}/`, stop };
}
