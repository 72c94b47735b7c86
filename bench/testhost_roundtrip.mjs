// Round trip of a small answer through halvora-testhost with a keep-alive client, as the page's
// bridge makes it: POST /ipc/<command>, JSON in, one envelope out.
//   node bench/testhost_roundtrip.mjs build/bin
import { keepAliveClient, startTesthost } from "./testhost_client.mjs";

const binDir = process.argv[2] ?? "build/bin";
const goalMs = 1;
const calls = 500;

const { host, port, token } = await startTesthost(binDir);
const client = keepAliveClient(port, token, {
  "Accept-Encoding": "gzip, deflate, br",
});
const body = JSON.stringify({ path: "/nonexistent/halvora-bench" });
const post = () => client.post("file_exists", body);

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
  client.close();
  host.kill("SIGTERM");
}
