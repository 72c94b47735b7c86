// Sockets that keep still must not keep other clients of halvora-testhost waiting: with 16 idle
// keep-alive connections, 16 that sent half a request header and 16 that trickle a request body
// (with a length and chunked) open, a new client's call is answered at once, and the waiting
// connections are still served when they go on.
// Usage: node testhost_idle_sockets.mjs <halvora-testhost>
import { spawn } from "node:child_process";
import net from "node:net";
import assert from "node:assert/strict";

const hostBin = process.argv[2];
if (!hostBin) {
  console.error("usage: testhost_idle_sockets.mjs <halvora-testhost>");
  process.exit(2);
}
const SOCKETS = 16;
// A call takes milliseconds; a socket that holds a worker costs the next client seconds.
const BOUND_MS = 1000;
// Beyond this a client is taken to be stuck behind the other sockets.
const ANSWER_WAIT_MS = 5000;

const port = await new Promise((resolve) => {
  const server = net.createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});
const host = spawn(hostBin, ["--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
const exited = new Promise((resolve) => host.on("exit", resolve));
let out = "";
await new Promise((resolve) =>
  host.stdout.on("data", (d) => {
    out += d;
    if (out.includes("listening")) resolve();
  }),
);
const token = out.match(/^token ([0-9a-f]{64})$/m)[1];

const head = `POST /ipc/list_extension_namespaces HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
const rest = `Authorization: Bearer ${token}\r\nContent-Length: 2\r\n\r\n{}`;

/** A connection that collects what it receives; `answer()` waits for the next whole answer. */
async function connect() {
  const socket = net.connect(port, "127.0.0.1");
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  let received = "";
  let wake = null;
  socket.setEncoding("utf8");
  socket.on("data", (d) => {
    received += d;
    wake?.();
  });
  socket.on("close", () => wake?.());
  const answer = async () => {
    const giveUp = performance.now() + ANSWER_WAIT_MS;
    for (;;) {
      const end = received.indexOf("\r\n\r\n");
      const length = Number(/content-length: *(\d+)/i.exec(received)?.[1] ?? -1);
      if (end >= 0 && length >= 0 && received.length >= end + 4 + length) {
        const text = received.slice(0, end + 4 + length);
        received = received.slice(end + 4 + length);
        return text;
      }
      if (socket.destroyed) throw new Error(`the connection closed: ${received}`);
      const left = giveUp - performance.now();
      if (left <= 0) throw new Error(`no answer within ${ANSWER_WAIT_MS} ms`);
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, left);
      });
    }
  };
  return { socket, answer };
}

const failures = [];
const sockets = [];
try {
  const idle = [];
  for (let i = 0; i < SOCKETS; i++) {
    const c = await connect();
    c.socket.write(head + rest);
    assert.match(await c.answer(), /^HTTP\/1\.1 200 /);
    idle.push(c);
  }
  const half = [];
  for (let i = 0; i < SOCKETS; i++) {
    const c = await connect();
    c.socket.write(head);
    half.push(c);
  }
  // A whole header, then the body a byte at a time: the host must not give such a request a
  // worker while its body is still coming.
  const slow = [];
  for (let i = 0; i < SOCKETS; i++) {
    const c = await connect();
    const chunked = i % 2 === 1;
    c.socket.write(
      chunked
        ? `${head}Authorization: Bearer ${token}\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n`
        : `${head}Authorization: Bearer ${token}\r\nContent-Length: 2\r\n\r\n{`,
    );
    slow.push(c);
  }
  sockets.push(...idle, ...half, ...slow);
  // Give the host time to take them all in.
  await new Promise((resolve) => setTimeout(resolve, 200));

  const fresh = await connect();
  sockets.push(fresh);
  const started = performance.now();
  fresh.socket.write(head + rest);
  const answer = await fresh.answer();
  const ms = performance.now() - started;
  console.log(
    `a new client's call with ${SOCKETS} idle, ${SOCKETS} half-sent and ${SOCKETS} slow-body sockets open: ${ms.toFixed(1)} ms`,
  );
  if (!/^HTTP\/1\.1 200 /.test(answer) || ms >= BOUND_MS) failures.push(`new client: ${ms} ms`);

  // The connections that waited are served as soon as they go on.
  idle[0].socket.write(head + rest);
  if (!/^HTTP\/1\.1 200 /.test(await idle[0].answer())) failures.push("idle keep-alive connection");
  half[0].socket.write(rest);
  if (!/^HTTP\/1\.1 200 /.test(await half[0].answer())) failures.push("half-sent header completed");
  slow[0].socket.write("}");
  if (!/^HTTP\/1\.1 200 /.test(await slow[0].answer())) failures.push("slow body completed");
  slow[1].socket.write("1\r\n}\r\n0\r\n\r\n");
  if (!/^HTTP\/1\.1 200 /.test(await slow[1].answer())) failures.push("slow chunked body completed");
} catch (error) {
  failures.push(error.message);
} finally {
  for (const { socket } of sockets) socket.destroy();
  host.kill("SIGTERM");
  await exited;
}
if (failures.length) console.log(`FAIL ${failures.join("; ")}`);
process.exit(failures.length === 0 ? 0 : 1);
