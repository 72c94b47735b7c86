// Where the real window may go: a script cannot take the program's page to another site or
// embed one in a frame, and a link the operator clicks opens in the desktop's browser while the
// page stays. The desktop opener is a recording stand-in found first on PATH; the page is asked
// through the program's test hook, the operator's click comes through XTest.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function windowPolicyCheck({ binDir, check, watchOutput, withTimeout, exited }) {
  const scratch = mkdtempSync(path.join(tmpdir(), "halvora-policy-"));
  try {
    await check("the window keeps to the program's pages and opens outside links in the browser", async () => {
      const clicker = path.join(scratch, "xclick");
      await run("cc", [path.join(here, "fixtures", "xclick.c"), "-o", clicker, "-lX11", "-lXtst"]);
      const opened = path.join(scratch, "opened.txt");
      const fakeBin = path.join(scratch, "bin");
      mkdirSync(fakeBin);
      writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
      chmodSync(path.join(fakeBin, "xdg-open"), 0o755);
      const script = path.join(scratch, "probe.js");
      const env = windowEnv(scratch, {
        PATH: `${fakeBin}:${process.env.PATH}`,
        HALVORA_SMOKE_SCRIPT: script,
        HALVORA_APP_DIR: path.join(scratch, "app"),
      });
      const child = spawnUnderXvfb(path.join(binDir, "halvora"), env);
      const err = { text: "" };
      const waitFor = watchOutput(child.stderr, err);
      let programPid = 0;
      let asked = 0;
      const ask = async (source) => {
        writeFileSync(script, source);
        asked += 1;
        const answered = () => err.text.split("\n").filter((l) => l.startsWith("[smoke] "));
        const seen = answered().length;
        process.kill(programPid, "SIGHUP");
        for (let i = 0; i < 100; i += 1) {
          const answers = answered();
          if (answers.length > seen && err.text.endsWith("\n")) {
            const line = answers[seen];
            assert.ok(line.startsWith("[smoke] result="), `question ${asked}: ${line}`);
            return JSON.parse(line.slice("[smoke] result=".length));
          }
          await sleep(100);
        }
        throw new Error(`the page did not answer question ${asked}`);
      };
      try {
        const [, pid, display, auth] = await withTimeout(
          waitFor(XVFB_STARTED),
          20000,
          "Xvfb start",
        );
        programPid = Number(pid);
        await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");
        const home = await ask("location.href");
        assert.match(home, /^halvora:\/\/localhost\//);

        // A script's own navigation and a frame of another site load nothing. The hook's own
        // evaluation counts as the operator's act, so the page does it later, on its own.
        await ask('setTimeout(() => { location.href = "https://example.invalid/away"; }, 1500); true');
        await withTimeout(waitFor(/\[navigation\] window=main refused: https:\/\/example\.invalid\/away/), 8000, "the refusal");
        await ask(`setTimeout(() => {
          const frame = document.createElement("iframe");
          frame.src = "https://example.invalid/frame";
          document.body.appendChild(frame);
        }, 1500); true`);
        await withTimeout(waitFor(/\[navigation\] window=main refused: https:\/\/example\.invalid\/frame/), 8000, "the frame's refusal");
        await sleep(500);
        assert.equal(await ask("location.href"), home);
        assert.equal(existsSync(opened), false, "nothing was handed to the browser");

        // A link under the operator's hand: the whole window is the link, so any point hits it.
        await ask(`(() => {
          const link = document.createElement("a");
          link.id = "policy-probe";
          link.href = "https://example.invalid/maker?q=1&r=2";
          link.target = "_blank";
          link.style.cssText = "position:fixed;inset:0;z-index:2147483647;display:block;background:transparent";
          document.body.appendChild(link);
          return true;
        })()`);
        const xenv = { ...process.env, DISPLAY: display, XAUTHORITY: auth };
        await run(clicker, ["800", "500"], { env: xenv });
        await withTimeout(waitFor(/\[navigation\] window=main opened outside: /), 5000, "the outside opening");
        for (let i = 0; i < 50 && !existsSync(opened); i += 1) await sleep(100);
        assert.equal(readFileSync(opened, "utf8"), "https://example.invalid/maker?q=1&r=2\n");
        assert.equal(await ask("location.href"), home);
        // The page still drives the program after all of it.
        assert.equal(
          await ask('document.getElementById("policy-probe").remove(); typeof window.__HALVORA_BRIDGE__.invoke'),
          "function",
        );
        await ask('window.__HALVORA_BRIDGE__.invoke("plugin:window|is_maximized", {}).then(() => 0); true');
        await withTimeout(waitFor(/\[bridge\] window=main command=plugin:window\|is_maximized/), 5000, "a command after the probes");

        process.kill(programPid, "SIGUSR2");
        const { code } = await withTimeout(exited(child), 15000, "the program's exit");
        assert.equal(code, 0, `exit code ${code}; program output:\n${err.text.slice(-2000)}`);
      } finally {
        endUnderXvfb(child, programPid);
      }
    });
  } finally {
    rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}
