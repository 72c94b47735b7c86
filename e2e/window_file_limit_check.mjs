// Saves in the real window under a file-size limit (ulimit -f, as quotas and service managers
// set it): the limit holds for the program and for the web view's own processes, which pass every
// message between them through a memory file that the limit also bounds. A save larger than the
// limit must still reach the program and be answered with its failure, as on the test host, and
// an answer larger than the limit must still come back. The page is asked through the program's
// test hook and calls the program through its own bridge, as its save buttons do.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { XVFB_STARTED, endUnderXvfb, spawnUnderXvfb, windowEnv } from "./xvfb_window.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// bash's `ulimit -f 64` (64 blocks of 1 KiB; sh counts blocks of 512 bytes, so the limit is set
// in bytes): far below what a spectrum's CSV or a settings file with its history takes.
const LIMIT_BLOCKS = 64;
const LIMIT_BYTES = LIMIT_BLOCKS * 1024;
// A file to read back, made the same way here and in the page: characters of two and three bytes
// and escaped quotes, about 400 KiB.
const BIG_TEXT_SOURCE = 'Array.from({ length: 30000 }, (_, i) => `${i}:"光谱\\\\é"`).join(",")';

async function xvfbAvailable() {
  try {
    await run("sh", ["-c", "command -v xvfb-run && command -v Xvfb && command -v prlimit"]);
    return true;
  } catch {
    return false;
  }
}

export async function windowFileLimitCheck({ binDir, check, watchOutput, withTimeout, exited }) {
  const name = `saves in the real window under ulimit -f ${LIMIT_BLOCKS} are answered with their failure`;
  if (!(await xvfbAvailable())) {
    console.log(`  skip  ${name}: no Xvfb on this machine`);
    return;
  }
  const scratch = mkdtempSync(path.join(tmpdir(), "halvora-fsize-"));
  try {
    await check(name, async () => {
      const script = path.join(scratch, "probe.js");
      const appDir = path.join(scratch, "app");
      const project = path.join(scratch, "project");
      mkdirSync(path.join(project, "data"), { recursive: true });
      mkdirSync(path.join(appDir, "config"), { recursive: true });
      const settings = path.join(appDir, "config", "settings.json");
      // Read back through the window: an answer far beyond the limit.
      const bigFile = path.join(project, "data", "big-read.json");
      const bigText = eval(BIG_TEXT_SOURCE);
      writeFileSync(bigFile, bigText);

      const env = windowEnv(scratch, { HALVORA_SMOKE_SCRIPT: script, HALVORA_APP_DIR: appDir });
      const child = spawnUnderXvfb(
        path.join(binDir, "halvora"),
        env,
        undefined,
        `prlimit --pid $$ --fsize=${LIMIT_BYTES}:${LIMIT_BYTES}`,
      );
      const err = { text: "" };
      const waitFor = watchOutput(child.stderr, err);
      let programPid = 0;
      const ask = async (source) => {
        writeFileSync(script, source);
        const seen = err.text.length;
        process.kill(programPid, "SIGHUP");
        for (const end = Date.now() + 15000; ; ) {
          const line = err.text.slice(seen).match(/^\[smoke\] (.*)\n/m);
          if (line) return line[1];
          if (Date.now() > end) throw new Error("the page did not answer the hook");
          await sleep(50);
        }
      };
      // The bridge call's answer ({ r } or { refused }) as `summary` sees it in the page, or null
      // when none came within `ms`. The hook's own script and result pass between the web view's
      // processes too, so the large texts are made and compared in the page: `args` is the
      // source of the arguments, and `summary` keeps what comes back small.
      const invoke = async (command, args, summary = "window.__answer", ms = 15000) => {
        await ask(
          `window.__answer = null; window.__HALVORA_BRIDGE__.invoke(${JSON.stringify(command)}, ${args})` +
            `.then((r) => { window.__answer = { r }; }, (e) => { window.__answer = { refused: String(e) }; }); true`,
        );
        for (const end = Date.now() + ms; Date.now() < end; ) {
          await sleep(200);
          const answer = await ask(`window.__answer === null ? null : ${summary}`);
          assert.ok(answer.startsWith("result="), answer.slice(0, 200));
          if (answer !== "result=null") return JSON.parse(answer.slice(7));
        }
        return null;
      };
      try {
        const [, pid] = await withTimeout(waitFor(XVFB_STARTED), 20000, "Xvfb start");
        programPid = Number(pid);
        const limit = readFileSync(`/proc/${pid}/limits`, "utf8").match(/^Max file size\s+(\d+)/m);
        assert.equal(Number(limit?.[1]), LIMIT_BYTES, "the program runs under the limit");
        await withTimeout(waitFor(/\[bridge\] window=main command=/), 60000, "the page's first command");

        // The page writes its settings as it starts; what is there before the saves must stay.
        await sleep(2000);
        const settingsBefore = readFileSync(settings, "utf8");
        const big = "x".repeat(100 * 1024);
        const inPage = 'JSON.stringify({ big: "x".repeat(100 * 1024) })';
        const at = (file) => JSON.stringify(path.join(project, "data", file));
        const saves = [
          ["settings", "write_settings_file", `{ content: ${inPage} }`],
          ["measurement", "write_calibration_file", `{ path: ${at("m1.json")}, content: ${inPage} }`],
          ["CSV", "write_calibration_file", `{ path: ${at("m1.csv")}, content: "wavelength,counts\\n" + "x".repeat(100 * 1024) }`],
          ["log entry", "append_log_entry", `{ projectPath: ${JSON.stringify(project)}, entryJson: ${inPage} }`],
        ];
        for (const [what, command, args] of saves) {
          const answer = await invoke(command, args);
          assert.ok(answer, `${what}: the window never answered the save`);
          const envelope = answer.r;
          assert.equal(envelope?.success, false, `${what}: ${JSON.stringify(answer).slice(0, 300)}`);
          assert.equal(envelope.error, "TransportError", what);
          assert.match(envelope.meta.vendor_error_message, /文件过大/, what);
          if (command === "write_settings_file" || command === "write_calibration_file") {
            assert.match(envelope.meta.vendor_error_message, /^无法写入 \S+：文件过大/, what);
          }
        }
        // Nothing was lost and nothing half-written stayed.
        assert.equal(readFileSync(settings, "utf8"), settingsBefore);
        assert.equal(existsSync(path.join(project, "data", "m1.json")), false);
        assert.equal(existsSync(path.join(project, "data", "m1.csv")), false);
        for (const folder of [path.join(appDir, "config"), path.join(project, "data")]) {
          assert.deepEqual(readdirSync(folder).filter((f) => f.endsWith(".tmp")), [], folder);
        }
        const log = path.join(project, "logs", "kestrune_app.log");
        assert.ok(!existsSync(log) || !readFileSync(log, "utf8").includes(big), "the oversized log entry");

        // An answer beyond the limit comes back whole, and a save within it is written.
        const read = await invoke(
          "read_calibration_file",
          JSON.stringify({ path: bigFile }),
          `{ success: window.__answer.r?.success, length: String(window.__answer.r?.data).length, ` +
            `same: window.__answer.r?.data === ${BIG_TEXT_SOURCE} }`,
        );
        assert.ok(read, "the window never answered the large read");
        assert.deepEqual(read, { success: true, length: bigText.length, same: true });
        const small = await invoke("write_settings_file", JSON.stringify({ content: '{"b":2}' }));
        assert.equal(small?.r?.data, settings, JSON.stringify(small));
        assert.equal(readFileSync(settings, "utf8"), '{"b":2}');

        // A piece out of place is refused with its reason and nothing of its message runs: the
        // page's own fetch sends the second piece of a save twice, or leaves it out. The save's
        // padding makes it four pieces of 32 KiB while its file stays small.
        await ask(String.raw`
          window.__realFetch = window.__realFetch || window.fetch;
          window.__pieceFault = null;
          window.fetch = function (url, init) {
            const fault = window.__pieceFault;
            if (fault && /\/ipc\/piece\/\d+\/[1-9]\d*\//.test(String(url))) {
              window.__pieceFault = null;
              if (fault === "repeat") return window.__realFetch(url, init).then(() => window.__realFetch(url, init));
              return Promise.resolve(new Response("", { status: 200 }));
            }
            return window.__realFetch(url, init);
          };
          true`);
        const pieceFaults = [
          ["repeat", /^a piece of bridge message \d+ repeats bytes from 32768, already received up to 65536$/],
          ["skip", /^bytes 32768 to 65535 of bridge message \d+ are missing$/],
          [null, null],
        ];
        for (const [fault, why] of pieceFaults) {
          const target = path.join(project, "data", `piece-${fault ?? "none"}.txt`);
          const answer = await invoke(
            "write_calibration_file",
            `(window.__pieceFault = ${JSON.stringify(fault)}, ` +
              `{ path: ${JSON.stringify(target)}, content: "0123456789", pad: "x".repeat(100 * 1024) })`,
          );
          assert.ok(answer, `${fault}: the window never answered`);
          if (!fault) {
            assert.equal(answer.r?.success, true, JSON.stringify(answer));
            assert.equal(readFileSync(target, "utf8"), "0123456789");
            continue;
          }
          assert.match(answer.refused ?? "", why, JSON.stringify(answer));
          assert.equal(existsSync(target), false, `${fault}: the save ran`);
        }
        assert.match(err.text, /\[bridge\] window=main refused a message piece: a piece of bridge message \d+ repeats/);

        process.kill(programPid, "SIGUSR2");
        const { code } = await withTimeout(exited(child), 15000, "the program's exit");
        assert.equal(code, 0, `exit code ${code}; program output:\n${err.text.slice(-2000)}`);
      } finally {
        endUnderXvfb(child, programPid);
        await withTimeout(exited(child), 15000, "the wrapper's exit").catch(() => undefined);
      }
    });
  } finally {
    // The web view's helpers of a program that had to be killed may still be writing there.
    try {
      rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.log(`  note  ${scratch} not removed: ${error.message}`);
    }
  }
}
