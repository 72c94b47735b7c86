// What the test host benchmarks share: a host on a free loopback port, and POSTs to it over
// one keep-alive connection.
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import path from "node:path";

/** Starts halvora-testhost and resolves once it listens: {host, port, token}. */
export async function startTesthost(
  binDir,
  env = process.env,
  stderr = "inherit",
) {
  const port = await new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
  const host = spawn(
    path.join(binDir, "halvora-testhost"),
    ["--port", String(port)],
    { env, stdio: ["ignore", "pipe", stderr] },
  );
  // The token line comes before the listening line.
  let output = "";
  const token = await new Promise((resolve) =>
    host.stdout.on("data", (d) => {
      output += d;
      if (output.includes("listening")) resolve(output.match(/^token ([0-9a-f]{64})$/m)[1]);
    }),
  );
  host.stdout.resume();
  return { host, port, token };
}

/** A client that keeps one connection: post(command, body) -> {text, encoding}. */
export function keepAliveClient(port, token, headers = {}) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const post = (command, body) =>
    new Promise((resolve, reject) => {
      const request = http.request(
        {
          host: "127.0.0.1",
          port,
          method: "POST",
          path: `/ipc/${command}`,
          agent,
          headers: {
            "Content-Type": "application/json",
            Authorization: `Bearer ${token}`,
            ...headers,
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
  return { post, close: () => agent.destroy() };
}
