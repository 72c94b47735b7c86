// The program's commands over the test host's /ipc endpoint, on a temporary program folder with
// the simulators in front of the vendor libraries: every file command, and the instrument scan
// with its communication log.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { hostToken, ipcClient } from "./ipc.mjs";

export async function commandsSuite({ binDir, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("commands through halvora-testhost");
  const root = mkdtempSync(path.join(tmpdir(), "halvora-cmd-"));
  const appDir = path.join(root, "app");
  const project = path.join(root, "projects", "p1");
  // A host whose program folder lies below `root`; `shellPrefix` runs before it in a shell that
  // then becomes the host.
  const startHost = async (shellPrefix = "") => {
    const port = await freePort();
    const args = [path.join(binDir, "halvora-testhost"), "--port", String(port)];
    const host = spawn("bash", ["-c", `${shellPrefix}exec "$@"`, "bash", ...args], {
      env: { ...process.env, HALVORA_APP_DIR: appDir, HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim") },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const waitFor = watchOutput(host.stdout, { text: "" });
    host.stderr.resume();
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    return { host, ...ipcClient(port, await hostToken(waitFor)) };
  };
  const stopHost = async (host) => {
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() => host.kill("SIGKILL"));
  };
  const { host, call, data } = await startHost();

  try {

    await check("every file command answers on a temporary program folder", async () => {
      assert.equal(await data("get_executable_dir"), appDir);
      assert.equal(await data("get_default_app_dir"), appDir);
      assert.equal(await data("ensure_default_log_dir"), path.join(appDir, "logs"));
      assert.equal(await data("ensure_device_basic_dir", { serial: " QZ1 " }), path.join(appDir, "basic", "QZ1"));
      assert.equal(await data("create_project_scaffold", { rootPath: project }), true);
      for (const folder of ["data", "calibration", "logs"]) assert.ok(existsSync(path.join(project, folder)));

      // The page joins Windows-style; the store takes either separator.
      const file = `${project}\\data\\absorbance\\s1.json`;
      assert.equal(await data("write_calibration_file", { path: file, content: "\ufeffa\r\nb" }), true);
      assert.equal(readFileSync(path.join(project, "data", "absorbance", "s1.json"), "utf8"), "\ufeffa\r\nb");
      assert.equal(await data("read_calibration_file", { path: file }), "\ufeffa\r\nb");
      assert.equal(await data("file_exists", { path: file }), true);
      assert.equal(await data("file_exists", { path: path.join(project, "nope") }), false);
      assert.deepEqual(await data("list_files_by_extension", { rootPath: project, extension: ".JSON" }), [
        "data/absorbance/s1.json",
      ]);

      assert.equal(await data("append_log_entry", { projectPath: project, entryJson: '{"level":"info","n":1}' }), true);
      assert.equal(await data("append_log_entry", { projectPath: project, entryJson: '{"level":"error","n":2}  ' }), true);
      assert.deepEqual(
        await data("read_logs", { projectPath: project, limit: 10, offset: 0, level: "ERROR" }),
        ['{"level":"error","n":2}'],
      );

      assert.equal(await data("read_settings_file"), null);
      assert.equal(await data("write_settings_file", { content: '{"a":1}' }), path.join(appDir, "config", "settings.json"));
      assert.equal(await data("read_settings_file"), '{"a":1}');
      assert.equal(await data("delete_settings_file"), true);
      assert.equal(await data("delete_settings_file"), false);

      const missing = await call("read_calibration_file", { path: path.join(project, "missing.json") });
      assert.equal(missing.resolved.success, false);
      assert.equal(missing.resolved.error, "InvalidParameter");
      const refused = await call("ensure_device_basic_dir", { serial: "../x" });
      assert.equal(refused.resolved.error, "InvalidParameter");
      assert.deepEqual(await call("read_logs", { projectPath: project }), {
        rejected: "invalid args `limit` for command `read_logs`: command read_logs missing required key limit",
      });
    });

    await check("the instrument scan lists the simulated instrument and the log shows it", async () => {
      const resources = await data("source_meter_scan_resources");
      assert.ok(resources.length >= 1);
      assert.ok(resources.some((r) => /Keithley 2450/.test(r.label)), JSON.stringify(resources));
      const log = await data("source_meter_get_debug_log");
      assert.ok(log.some((entry) => entry.operation === "viFindRsrc"), JSON.stringify(log));
      assert.equal(await data("source_meter_clear_debug_log"), true);
      const cleared = await data("source_meter_get_debug_log");
      assert.deepEqual(cleared.map((e) => e.message), ["通信调试日志已清空"]);
    });

    // Quotas and service managers limit the size of a file a process may write; the signal the
    // system sends at the limit is left at its default here, as a login shell leaves it.
    await check("a write beyond the file-size limit fails like a full disk and the host lives on", async () => {
      const limited = await startHost("ulimit -f 64 && ");
      try {
        const config = path.join(appDir, "config");
        const log = path.join(project, "logs", "kestrune_app.log");
        const settingsBefore = '{"a":1}';
        await limited.data("write_settings_file", { content: settingsBefore });
        const logBefore = readFileSync(log, "utf8");
        const big = "x".repeat(100 * 1024);
        const writes = [
          ["write_settings_file", { content: big }],
          ["write_calibration_file", { path: path.join(project, "data", "big.json"), content: big }],
          ["append_log_entry", { projectPath: project, entryJson: `{"level":"info","message":"${big}"}` }],
        ];
        for (const [command, args] of writes) {
          const answer = await limited.call(command, args);
          assert.equal(answer.resolved?.success, false, `${command}: ${JSON.stringify(answer).slice(0, 300)}`);
          assert.equal(answer.resolved.error, "TransportError", command);
          assert.match(answer.resolved.meta.vendor_error_message, /文件过大/, command);
        }
        assert.equal(readFileSync(path.join(config, "settings.json"), "utf8"), settingsBefore);
        assert.equal(readFileSync(log, "utf8"), logBefore);
        assert.equal(existsSync(path.join(project, "data", "big.json")), false);
        for (const folder of [config, path.join(project, "data")]) {
          assert.deepEqual(readdirSync(folder).filter((name) => name.endsWith(".tmp")), [], folder);
        }
        assert.equal(await limited.data("write_settings_file", { content: '{"b":2}' }), path.join(config, "settings.json"));
        assert.equal(limited.host.exitCode, null);
      } finally {
        await stopHost(limited.host);
      }
    });
  } finally {
    await stopHost(host);
    rmSync(root, { recursive: true, force: true });
  }
}
