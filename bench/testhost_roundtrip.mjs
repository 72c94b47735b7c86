// Round trip of a small answer through halvora-testhost with a keep-alive client, as the page's
// bridge makes it: POST /ipc/<command>, JSON in, one envelope out.
//   node bench/testhost_roundtrip.mjs build/bin
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import path from "node:path";

const binDir = process.argv[2] ?? "build/bin";
const goalMs = 1;
const calls = 500;

const port = await new Promise((resolve) => {
  const server = net.createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});
const host = spawn(
  path.join(binDir, "halvora-testhost"),
  ["--port", String(port)],
  {
    stdio: ["ignore", "pipe", "inherit"],
  },
);
await new Promise((resolve) =>
  host.stdout.on("data", (d) => String(d).includes("listening") && resolve()),
);

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const body = JSON.stringify({ path: "/nonexistent/halvora-bench" });
const post = () =>
  new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: "/ipc/file_exists",
        agent,
        headers: {
          "Content-Type": "application/json",
          "Accept-Encoding": "gzip, deflate, br",
        },
      },
      (response) => {
        let text = "";
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () =>
          resolve({ text, encoding: response.headers["content-encoding"] }),
        );
      },
    );
    request.on("error", reject);
    request.end(body);
  });

try {
  for (let i = 0; i < 20; i++) await post();
  const times = [];
  let compressed = 0;
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    const { encoding } = await post();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (encoding) compressed++;
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(calls / 2)];
  const p90 = times[Math.floor(calls * 0.9)];
  console.log(
    `small answer round trip over ${calls} calls: median ${median.toFixed(3)} ms, p90 ${p90.toFixed(3)} ms`,
  );
  console.log(`compressed answers: ${compressed} of ${calls}`);
  console.log(
    `figure small answer round trip: ${median.toFixed(3)} ms (goal <= ${goalMs} ms) ${median <= goalMs ? "met" : "NOT met"}`,
  );
} finally {
  agent.destroy();
  host.kill("SIGTERM");
}
