// Every answer of halvora-testhost leaves in one write (status line, headers and body together),
// watched with strace over one keep-alive connection; and the host stops at once while a client
// still holds an idle connection open.
// Usage: node testhost_one_write.mjs <halvora-testhost>; exits 77 (skipped) without strace.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const SKIP = 77;
setTimeout(() => {
  console.error("timed out");
  process.exit(1);
}, 60000).unref();
const hostBin = process.argv[2];
if (!hostBin) {
  console.error("usage: testhost_one_write.mjs <halvora-testhost>");
  process.exit(2);
}
if (spawnSync("strace", ["-V"]).error) {
  console.log("strace is not installed: skipped");
  process.exit(SKIP);
}

const port = await new Promise((resolve) => {
  const server = net.createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});
const work = mkdtempSync(path.join(tmpdir(), "halvora-one-write-"));
const log = path.join(work, "strace.log");
const tracer = spawn(
  "strace",
  [
    "-f",
    "-qq",
    "-y",
    "-s",
    "16",
    "-e",
    "trace=write,writev,send,sendto,sendmsg",
    "-o",
    log,
    hostBin,
    "--port",
    String(port),
  ],
  { stdio: ["ignore", "pipe", "pipe"] },
);
let tracerErr = "";
tracer.stderr.on("data", (d) => (tracerErr += d));
const traced = new Promise((resolve) => tracer.on("exit", resolve));
let hostOut = "";
const started = await Promise.race([
  new Promise((resolve) =>
    tracer.stdout.on("data", (d) => {
      hostOut += d;
      if (hostOut.includes("listening")) resolve(true);
    }),
  ),
  traced.then(() => false),
]);
if (!started) {
  // Typically a container that forbids ptrace.
  console.log(`strace could not run the host: ${tracerErr.trim()}: skipped`);
  process.exit(SKIP);
}

// One connection; each request is sent once the previous answer is complete.
const socket = net.connect(port, "127.0.0.1");
await new Promise((resolve) => socket.once("connect", resolve));
let received = Buffer.alloc(0);
let hungUp = false;
let waiter = null;
socket.on("data", (chunk) => {
  received = Buffer.concat([received, chunk]);
  waiter?.();
});
socket.on("close", () => {
  hungUp = true;
  waiter?.();
});
function completeAnswer() {
  const end = received.indexOf("\r\n\r\n");
  if (end < 0) return null;
  const head = received.subarray(0, end).toString();
  const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
  if (received.length < end + 4 + length) return null;
  const status = Number(head.split(" ")[1]);
  const body = received.subarray(end + 4, end + 4 + length).toString();
  received = received.subarray(end + 4 + length);
  return { status, head, body };
}
async function ask(request) {
  socket.write(request);
  for (;;) {
    const answer = completeAnswer();
    if (answer) return answer;
    if (hungUp) throw new Error("the host closed the connection");
    await new Promise((resolve) => (waiter = resolve));
  }
}
const token = hostOut.match(/^token ([0-9a-f]{64})$/m)[1];
const hostLine = `Host: 127.0.0.1:${port}\r\n`;
const post = (command, headers, body) =>
  `POST /ipc/${command} HTTP/1.1\r\n${hostLine}Authorization: Bearer ${token}\r\n${headers}\r\n${body}`;
const json = (body) =>
  `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n`;

const cases = [
  [
    "served command",
    post("list_extension_namespaces", json("{}"), "{}"),
    200,
    /^\{"resolved":\["tolvex/,
  ],
  [
    "declined command",
    post("no_such_command", json("{}"), "{}"),
    200,
    /^\{"rejected":/,
  ],
  [
    "no body, no length",
    post("list_extension_namespaces", "", ""),
    200,
    /^\{"resolved":/,
  ],
  [
    "the page's document",
    `GET /?token=${token} HTTP/1.1\r\n${hostLine}\r\n`,
    null,
    /./,
  ],
  // Refused before its body is read, so the connection ends with it: last.
  [
    "another site's page",
    post("file_exists", `Origin: http://example.com\r\n${json("{}")}`, "{}"),
    403,
    /refused/,
  ],
];
let failed = false;
let idle = null;
try {
  for (const [name, request, status, body] of cases) {
    const answer = await ask(request);
    if (status !== null) assert.equal(answer.status, status, name);
    assert.match(answer.body, body, name);
    if (status === 403) continue;
    assert.doesNotMatch(
      answer.head,
      /connection: close/i,
      `${name}: the connection stays open`,
    );
  }

  // The idle connection stays open while the host stops (the first one ended with the refusal).
  idle = net.connect(port, "127.0.0.1");
  await new Promise((resolve) => idle.once("connect", resolve));
  idle.on("error", () => undefined);
  const hostPid = Number(
    readFileSync(
      `/proc/${tracer.pid}/task/${tracer.pid}/children`,
      "utf8",
    ).trim(),
  );
  const stopAsked = Date.now();
  process.kill(hostPid, "SIGTERM");
  await traced;
  const stopMs = Date.now() - stopAsked;

  // Writes to sockets other than the standard streams (a pipe to this script may be a socket
  // too), one line per system call; strace annotates each descriptor.
  const writes = readFileSync(log, "utf8")
    .split("\n")
    .filter((line) =>
      /^\d+\s+(write|writev|send|sendto|sendmsg)\(([3-9]|\d\d+)<(TCP|TCPv6|socket)[:[]/.test(
        line,
      ),
    );
  assert.equal(
    writes.length,
    cases.length,
    `one write per answer:\n${writes.join("\n")}`,
  );
  for (const line of writes) assert.match(line, /"HTTP\/1\.1 /, line);
  assert.ok(
    stopMs < 5000,
    `the host took ${stopMs} ms to stop with an idle connection open`,
  );
  console.log(
    `${cases.length} answers in ${writes.length} writes; stopped in ${stopMs} ms`,
  );
} catch (error) {
  console.error(error.message);
  failed = true;
} finally {
  socket.destroy();
  idle?.destroy();
  if (tracer.exitCode === null) tracer.kill("SIGKILL");
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
