// The communication-log window as a second window of the real program under Xvfb: the operator's
// clicks on the source-meter tab and on "通信调试" come through XTest, and the new window shows
// itself by the log commands its page sends under its own label.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

// Positions inside the main window at its configured size; the navigation rail does not move, the
// button row may sit one banner lower while the start-up banner shows, so both rows are tried.
const SOURCE_METER_TAB = { x: 22, y: 280 };
const LOG_BUTTON_ROWS = [
  { x: 242, y: 333 },
  { x: 242, y: 358 },
];

async function windowOrigin(env, title) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"], { env, timeout: 10000 });
  const line = stdout.split("\n").find((l) => l.includes(`"${title}"`));
  const match = line?.match(/\d+x\d+\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/);
  if (!match) throw new Error(`no window "${title}" on the screen`);
  return { x: Number(match[3]), y: Number(match[4]) };
}

export async function logWindowCheck({ binDir, check, watchOutput, withTimeout, exited }) {
  const scratch = mkdtempSync(path.join(tmpdir(), "halvora-logwin-"));
  try {
    await check("the communication log opens as a second program window", async () => {
      const clicker = path.join(scratch, "xclick");
      await run("cc", [path.join(here, "fixtures", "xclick.c"), "-o", clicker, "-lX11", "-lXtst"]);
      const env = windowEnv(scratch);
      const child = spawnUnderXvfb(path.join(binDir, "halvora"), env);
      const err = { text: "" };
      const waitFor = watchOutput(child.stderr, err);
      let programPid = 0;
      try {
        const [, pid, display, auth] = await withTimeout(
          waitFor(XVFB_STARTED),
          20000,
          "Xvfb start",
        );
        programPid = Number(pid);
        await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");
        const xenv = { ...process.env, DISPLAY: display, XAUTHORITY: auth };
        const origin = await windowOrigin(xenv, "Kestrune 3.2.3");
        const click = ({ x, y }) => run(clicker, [String(origin.x + x), String(origin.y + y)], { env: xenv });
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await click(SOURCE_METER_TAB);
        const opened = /\[bridge\] window=source-meter-debug command=source_meter_get_debug_log/;
        for (let attempt = 0; attempt < 10 && !opened.test(err.text); attempt += 1) {
          await new Promise((resolve) => setTimeout(resolve, 1000));
          await click(LOG_BUTTON_ROWS[attempt % LOG_BUTTON_ROWS.length]);
          await withTimeout(waitFor(opened), 2500, "the log window").catch(() => undefined);
        }
        if (!opened.test(err.text)) {
          throw new Error(`the log window sent no command; program output:\n${err.text.slice(-2000)}`);
        }
        if (!/\[bridge\] window=main command=plugin:webview\|create_window/.test(err.text)) {
          throw new Error("the log window was not made by the page's window operation");
        }
        // The page closes the main window; the log window goes with it and the program ends.
        process.kill(programPid, "SIGUSR2");
        const { code } = await withTimeout(exited(child), 15000, "the program's exit");
        assert.equal(code, 0, `exit code ${code}; program output:\n${err.text.slice(-2000)}`);
      } finally {
        endUnderXvfb(child, programPid);
      }
    });
  } finally {
    // The web view's helper processes may still be leaving their cache a moment after the exit.
    rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}
