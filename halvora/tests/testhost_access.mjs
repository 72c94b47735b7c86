// Who may use halvora-testhost: the port it is given, the run's token (printed, and written to
// --token-file with mode 0600, never through a link or over an existing file), the Host header,
// the page's document, the request body's bound and framing, and arguments that are not JSON.
// Usage: node testhost_access.mjs <halvora-testhost>
import { spawn } from "node:child_process";
import { existsSync, lstatSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const hostBin = process.argv[2];
if (!hostBin) {
  console.error("usage: testhost_access.mjs <halvora-testhost>");
  process.exit(2);
}

const freePort = () =>
  new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

/** Runs the host until it listens (or exits): {child, port, out, exit}. */
async function start(extraArgs = []) {
  const port = await freePort();
  const child = spawn(hostBin, ["--port", String(port), ...extraArgs], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  const exit = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const listening = await Promise.race([
    new Promise((resolve) =>
      child.stdout.on("data", (d) => {
        out += d;
        if (out.includes("listening")) resolve(true);
      }),
    ),
    exit.then(() => false),
    new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
  ]);
  child.stderr.resume();
  return { child, port, out: () => out, exit, listening };
}

function request(port, { method = "POST", target, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: target, headers, agent: false },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const work = mkdtempSync(path.join(tmpdir(), "halvora-access-"));
const tokenFile = path.join(work, "token");
const host = await start(["--token-file", tokenFile]);
const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok    ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL  ${name}: ${error.message}`);
  }
}

try {
  assert.ok(host.listening, "the host did not start");
  const { port } = host;
  const lines = host.out().split("\n");
  const token = /^token ([0-9a-f]{64})$/.exec(lines[0])?.[1];

  await check("the token is printed before the host listens and written to a private file", async () => {
    assert.ok(token, `first line: ${lines[0]}`);
    assert.match(lines[1], /listening on/);
    assert.equal(readFileSync(tokenFile, "utf8"), `${token}\n`);
    assert.equal(lstatSync(tokenFile).mode & 0o777, 0o600);
  });

  await check("a token file that is a link or already exists is left alone and the host does not start", async () => {
    const target = path.join(work, "elsewhere");
    const link = path.join(work, "link");
    symlinkSync(target, link);
    const existing = path.join(work, "existing");
    writeFileSync(existing, "kept\n");
    for (const file of [link, existing]) {
      const refused = await start(["--token-file", file]);
      assert.equal(refused.listening, false, file);
      assert.equal(await refused.exit, 1, file);
    }
    assert.equal(existsSync(target), false, "written through the link");
    assert.equal(readFileSync(existing, "utf8"), "kept\n");
  });

  await check("a port that is not 1 to 65535 is refused with the usage text", async () => {
    for (const value of ["abc", "", "0", "-1", "65536", "80x", " 80"]) {
      const child = spawn(hostBin, ["--port", value], { stdio: ["ignore", "pipe", "pipe"] });
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.stdout.resume();
      const exited = new Promise((resolve) => child.on("exit", resolve));
      const code = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve("running"), 5000))]);
      if (code === "running") {
        child.kill("SIGKILL");
        await exited;
      }
      assert.equal(code, 2, JSON.stringify(value));
      assert.match(err, /^usage: halvora-testhost --port N/, JSON.stringify(value));
    }
  });

  await check("commands need the run's token and this host's own name", async () => {
    const written = path.join(work, "written.txt");
    const write = JSON.stringify({ path: written, content: "x" });
    const own = `127.0.0.1:${port}`;
    const wrongToken = token.slice(0, -1) + (token.endsWith("0") ? "1" : "0");
    const cases = [
      ["no token", { Host: own }, 401],
      ["another token", { Host: own, Authorization: `Bearer ${wrongToken}` }, 401],
      ["the token without its scheme", { Host: own, Authorization: token }, 401],
      ["a token with more after it", { Host: own, Authorization: `Bearer ${token}0` }, 401],
      ["another host name", { Host: `attacker.example:${port}`, Authorization: `Bearer ${token}` }, 403],
      ["no port", { Host: "127.0.0.1", Authorization: `Bearer ${token}` }, 403],
      ["another port", { Host: `127.0.0.1:${port + 1}`, Authorization: `Bearer ${token}` }, 403],
    ];
    for (const [name, headers, status] of cases) {
      const answer = await request(port, { target: "/ipc/write_calibration_file", headers, body: write });
      assert.equal(answer.status, status, name);
      assert.equal(existsSync(written), false, `${name}: the command ran`);
    }
    const host = await request(port, { target: "/host/plugin:window|is_maximized", headers: { Host: own }, body: "{}" });
    assert.equal(host.status, 401, "host operation without a token");

    for (const name of [own, `localhost:${port}`]) {
      const answer = await request(port, {
        target: "/ipc/write_calibration_file",
        headers: { Host: name, Authorization: `Bearer ${token}` },
        body: write,
      });
      assert.equal(answer.status, 200, name);
      assert.match(answer.text, /"success":true/, name);
      rmSync(written);
    }
  });

  await check("the page's document opens with the token only, and carries it", async () => {
    const get = (target) => request(port, { method: "GET", target, headers: { Host: `127.0.0.1:${port}` } });
    assert.equal((await get("/")).status, 401);
    assert.equal((await get("/index.html?token=0")).status, 401);
    const page = await get(`/?token=${token}`);
    if (page.status === 404) return; // a build without the page
    assert.equal(page.status, 200);
    assert.ok(page.text.includes(`Bearer ${token}`), "the page's bridge sends the token");
  });

  /** Sends `parts` on a new connection, one write each, and collects the answer until it closes. */
  const exchange = (parts) =>
    new Promise((resolve, reject) => {
      const socket = net.connect(port, "127.0.0.1", async () => {
        for (const part of parts) {
          if (socket.destroyed) break;
          if (!socket.write(part)) await new Promise((r) => socket.once("drain", r));
        }
      });
      let text = "";
      socket.setEncoding("utf8");
      socket.on("data", (d) => (text += d));
      socket.on("end", () => resolve(text));
      socket.on("error", (error) => (text ? resolve(text) : reject(error)));
      setTimeout(() => {
        socket.destroy();
        resolve(text);
      }, 20000);
    });
  const mib = 1024 * 1024;
  const writeHead = (headers) =>
    `POST /ipc/write_calibration_file HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
    `Authorization: Bearer ${token}\r\n${headers}\r\n`;

  await check("a body over 256 MiB is refused as it arrives, with a length or chunked", async () => {
    const chunkedHead = writeHead("Transfer-Encoding: chunked\r\n");
    const cases = [
      ["a length one past the bound", [writeHead(`Content-Length: ${256 * mib + 1}\r\n`), "{"]],
      ["a length past 64 bits", [writeHead("Content-Length: 99999999999999999999999\r\n"), "{"]],
      ["one chunk past the bound", [chunkedHead, `${(256 * mib + 1).toString(16)}\r\n{`]],
      ["a chunk size past 64 bits", [chunkedHead, "1ffffffffffffffffff\r\n{"]],
      ["chunks that together pass the bound", [chunkedHead, `1\r\n{\r\n${(256 * mib).toString(16)}\r\n`, "}"]],
    ];
    for (const [name, parts] of cases) {
      assert.match(await exchange(parts), /^HTTP\/1\.1 413 /, name);
    }
  });

  await check("request bodies the host cannot bound or read are refused, and a refused request's body is not waited for", async () => {
    const cases = [
      ["a compressed body", writeHead("Content-Encoding: gzip\r\nContent-Length: 2\r\n") + "{}", 415],
      ["a length that is not a number", writeHead("Content-Length: 2x\r\n") + "{}", 400],
      ["a chunk size that is not a number", writeHead("Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n0\r\n\r\n", 400],
      ["a chunk without its line end", writeHead("Transfer-Encoding: chunked\r\n") + "2\r\n{}xx0\r\n\r\n", 400],
    ];
    for (const [name, text, status] of cases) {
      assert.match(await exchange([text]), new RegExp(`^HTTP/1\\.1 ${status} `), name);
    }
    // Refused from its header: answered at once, its body neither waited for nor kept.
    const started = performance.now();
    const unsigned = await exchange([
      `POST /ipc/write_calibration_file HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: ${mib}\r\n\r\n{`,
    ]);
    assert.match(unsigned, /^HTTP\/1\.1 401 /);
    assert.ok(performance.now() - started < 2000, `answered after ${performance.now() - started} ms`);
  });

  await check("a body whose framing could be read two ways is refused with 400 and runs nothing", async () => {
    const chunked = (text) => `${Buffer.byteLength(text).toString(16)}\r\n${text}\r\n0\r\n\r\n`;
    const cases = [
      ["two different lengths", (n) => `Content-Length: ${n}\r\nContent-Length: ${n + 5}\r\n`, (w) => w + "{}{}x"],
      ["the same length twice", (n) => `Content-Length: ${n}\r\nContent-Length: ${n}\r\n`, (w) => w],
      ["a list of lengths", (n) => `Content-Length: ${n}, ${n}\r\n`, (w) => w],
      ["a length, then chunked", (n) => `Content-Length: ${n}\r\nTransfer-Encoding: chunked\r\n`, chunked],
      ["chunked, then a length", (n) => `Transfer-Encoding: chunked\r\nContent-Length: ${n}\r\n`, chunked],
      ["chunked twice", () => "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked],
      ["a coding before chunked", () => "Transfer-Encoding: gzip, chunked\r\n", chunked],
    ];
    for (const [index, [name, headers, body]] of cases.entries()) {
      const written = path.join(work, `framing-${index}.txt`);
      const write = JSON.stringify({ path: written, content: name });
      const answer = await exchange([
        writeHead(`Connection: close\r\n${headers(Buffer.byteLength(write))}`) + body(write),
      ]);
      assert.match(answer, /^HTTP\/1\.1 400 /, `${name}: ${answer.slice(0, 200)}`);
      assert.equal(existsSync(written), false, `${name}: the command ran`);
    }
  });

  await check("a chunked body and a body sent after 100 Continue are read whole", async () => {
    const written = path.join(work, "chunked.txt");
    const write = JSON.stringify({ path: written, content: "chunked" });
    const half = write.length >> 1;
    const chunk = (text) => `${Buffer.byteLength(text).toString(16)};note=1\r\n${text}\r\n`;
    const answer = await exchange([
      writeHead("Transfer-Encoding: chunked\r\nConnection: close\r\n") + chunk(write.slice(0, half)),
      chunk(write.slice(half)) + "0\r\n\r\n",
    ]);
    assert.match(answer, /^HTTP\/1\.1 200 [^]*"success":true/);
    assert.equal(readFileSync(written, "utf8"), "chunked");

    const body = JSON.stringify({ path: written, content: "continued" });
    const continued = await new Promise((resolve, reject) => {
      const req = http.request(
        {
          host: "127.0.0.1",
          port,
          method: "POST",
          path: "/ipc/write_calibration_file",
          agent: false,
          headers: { Authorization: `Bearer ${token}`, Expect: "100-continue", "Content-Length": body.length },
        },
        (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (c) => (text += c));
          res.on("end", () => resolve({ status: res.statusCode, text, continues }));
        },
      );
      let continues = 0;
      req.on("continue", () => {
        continues += 1;
        req.end(body);
      });
      req.on("error", reject);
      setTimeout(() => reject(new Error("no 100 Continue")), 3000);
    });
    assert.equal(continued.status, 200);
    assert.match(continued.text, /"success":true/);
    assert.equal(continued.continues, 1);
    assert.equal(readFileSync(written, "utf8"), "continued");
  });

  await check("arguments that are not JSON are refused as such", async () => {
    const expected = "invalid args `request` for command `source_meter_connect`: the arguments are not valid JSON";
    const cases = [
      ["a lone surrogate", Buffer.from('{"request":"\\ud800"}')],
      ["a byte that is not UTF-8", Buffer.concat([Buffer.from('{"request":"'), Buffer.from([0xff]), Buffer.from('"}')])],
      ["NaN", Buffer.from('{"request":NaN}')],
      ["a number past a double", Buffer.from('{"request":1e400}')],
    ];
    for (const [name, body] of cases) {
      const answer = await request(port, {
        target: "/ipc/source_meter_connect",
        headers: { Host: `127.0.0.1:${port}`, Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body,
      });
      assert.equal(answer.status, 200, name);
      assert.deepEqual(JSON.parse(answer.text), { rejected: expected }, name);
    }
  });
} finally {
  host.child.kill("SIGTERM");
  await host.exit;
}
await check("the token file goes when the host stops", async () => {
  assert.equal(existsSync(tokenFile), false);
});
rmSync(work, { recursive: true, force: true });
process.exit(failures.length === 0 ? 0 : 1);
