// The program's real window on a private Xvfb display, as the window checks and the window
// benchmark start it: the command trace and the test hooks on, the web view's data and caches in
// a scratch folder, and a first stderr line that names the program's pid and the display.
import { spawn } from "node:child_process";
import path from "node:path";

/** The line the wrapper prints before it becomes the program: [, pid, display, xauthority]. */
export const XVFB_STARTED = /\[xvfb\] pid=(\d+) display=(\S+) auth=(\S*)/;

/** The environment of a window run whose web view keeps its files under `scratch`. */
export function windowEnv(scratch, extra = {}) {
  const env = {
    ...process.env,
    HALVORA_TRACE_COMMANDS: "1",
    HALVORA_SMOKE_HOOKS: "1",
    // The web view's helpers would otherwise still be writing shader caches into the scratch
    // folder while it is removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    XDG_DATA_HOME: path.join(scratch, "data"),
    XDG_CACHE_HOME: path.join(scratch, "cache"),
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}

/**
 * Starts `program` under xvfb-run; its stderr is piped, its first line matches XVFB_STARTED.
 * `prelude`, a shell command, runs just before the program in its own shell (a `ulimit` there
 * holds for the program and what it starts, not for the display server).
 */
export function spawnUnderXvfb(program, env, screen = "1600x1000x24", prelude = "") {
  const wrapper = `${prelude ? `${prelude} && ` : ""}echo "[xvfb] pid=$$ display=$DISPLAY auth=$XAUTHORITY" >&2; exec "$0"`;
  return spawn("xvfb-run", ["-a", "-s", `-screen 0 ${screen} -nolisten tcp`, "sh", "-c", wrapper, program], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
}

/**
 * Ends a run that is still going: the program first (ending xvfb-run alone would leave it
 * running without its display), then the wrapper.
 */
export function endUnderXvfb(child, programPid) {
  if (child.exitCode !== null) return;
  try {
    if (programPid) process.kill(programPid, "SIGKILL");
  } catch {
    // already gone
  }
  child.kill("SIGTERM");
}
