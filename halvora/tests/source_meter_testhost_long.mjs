// A long run of the source-meter commands through halvora-testhost against the VISA simulator,
// as the page drives them: a read that times out followed by correct readings (on the cached
// and on temporary sessions), 200 concurrent reads of an unconnected instrument that must each
// get the quantity they asked for, and a 2400 and both channels of a 2912 reading I = V/R over
// a sweep. Usage: node source_meter_testhost_long.mjs <halvora-testhost> <simulator folder>
import { spawn } from "node:child_process";
import http from "node:http";
import { resolve } from "node:path";

const [hostBin, simDirArg] = process.argv.slice(2);
if (!hostBin || !simDirArg) {
  console.error(
    "usage: source_meter_testhost_long.mjs <halvora-testhost> <simulator folder>",
  );
  process.exit(2);
}

const R2450 = "USB0::0x05E6::0x2450::04512345::INSTR";
const R2400 = "ASRL3::INSTR";
const R2912 = "USB0::0x0957::0x8B1A::MY51234567::INSTR";
// Resistors of different values on every channel: a wrong channel or a unit mix-up shows.
const OHMS = { r2450: 4700, r2400: 330, ch1: 680, ch2: 1500 };
const config = {
  timeScale: 0.01,
  instruments: [
    {
      resource: R2450,
      model: "2450",
      language: "TSP",
      dut: { type: "resistor", ohms: OHMS.r2450 },
    },
    {
      resource: R2400,
      model: "2400",
      dut: { type: "resistor", ohms: OHMS.r2400 },
    },
    {
      resource: R2912,
      model: "2900",
      channels: [
        { dut: { type: "resistor", ohms: OHMS.ch1 } },
        { dut: { type: "resistor", ohms: OHMS.ch2 } },
      ],
    },
  ],
};

// Below the kernel's range for outgoing connections, whose ports may linger in TIME_WAIT.
const port = 20000 + Math.floor(Math.random() * 12000);
const host = spawn(hostBin, ["--port", String(port)], {
  env: {
    ...process.env,
    HALVORA_VENDOR_LIB_DIR: resolve(simDirArg),
    HALVORA_VISA_SIM: JSON.stringify(config),
  },
  stdio: ["ignore", "pipe", "ignore"],
});
// Printed before the host listens; every call carries it.
let hostOut = "";
let token = null;
const tokenPrinted = new Promise((done) =>
  host.stdout.on("data", (d) => {
    hostOut += d;
    token ??= hostOut.match(/^token ([0-9a-f]{64})$/m)?.[1] ?? null;
    if (token) done();
  }),
);

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}
const near = (a, b, tolerance = 1e-6) =>
  typeof a === "number" && Math.abs(a - b) <= tolerance;

// One connection per call: the test host serves each kept-alive connection with a thread of
// its own until the connection times out, which would serialise the concurrent reads.
const agent = new http.Agent({ keepAlive: false, maxSockets: 64 });

function call(command, request) {
  const body = request === undefined ? "{}" : JSON.stringify({ request });
  return new Promise((done, fail) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        path: `/ipc/${command}`,
        method: "POST",
        agent,
        headers: {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(body),
          Authorization: `Bearer ${token}`,
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => {
          try {
            const answer = JSON.parse(text);
            if ("resolved" in answer) done(answer.resolved);
            else fail(new Error(`${command} rejected: ${answer.rejected}`));
          } catch (error) {
            fail(error);
          }
        });
      },
    );
    req.on("error", fail);
    req.end(body);
  });
}

async function waitForHost() {
  await tokenPrinted;
  for (let i = 0; i < 100; ++i) {
    try {
      await call("source_meter_clear_debug_log");
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error("the test host did not start");
}

const k2450 = {
  modelId: "keithley2450",
  protocolId: "keithley2450-tsp",
  commType: "usb",
  resource: R2450,
};
const k2400 = {
  modelId: "keithley2400",
  protocolId: "keithley2400-scpi",
  commType: "serial",
  resource: "COM3",
};
const k2912 = {
  modelId: "keysight2912",
  protocolId: "keysight2900-scpi",
  commType: "usb",
  resource: R2912,
};

async function source(target, channel, level) {
  const applied = await call("source_meter_apply_source", {
    ...target,
    channel,
    sourceMode: "voltage",
    sourceLevel: level,
    compliance: 100,
  });
  const on = await call("source_meter_set_output", {
    ...target,
    channel,
    enabled: true,
  });
  return check(
    applied.success && on.success,
    `source ${target.modelId} ${channel}: ${JSON.stringify(applied)}`,
  );
}

async function readsAreRight(target, channel, level, ohms, count, label) {
  for (let i = 0; i < count; ++i) {
    const read = await call("source_meter_read_once", {
      ...target,
      channel,
      sourceMode: "voltage",
      sourceLevel: level,
    });
    if (
      !check(
        read.success &&
          near(read.data.voltage, level) &&
          near(read.data.currentMa, (level / ohms) * 1000),
        `${label}: read ${i} ${JSON.stringify(read)}`,
      )
    )
      return;
  }
}

async function failedReadThenCorrectReadings() {
  // Connected: the script answers after 10 s, the read gives up after 5 s.
  check((await call("source_meter_connect", k2450)).success, "connect 2450");
  await source(k2450, "smua", 2);
  const late = await call("source_meter_query_command", {
    ...k2450,
    command: "delay(10) print(1234)",
  });
  check(
    !late.success && late.meta?.raw_function === "viRead",
    `late reply must fail: ${JSON.stringify(late)}`,
  );
  await readsAreRight(
    k2450,
    "smua",
    2,
    OHMS.r2450,
    20,
    "after a failed read (cached session)",
  );
  const idn = await call("source_meter_query_command", {
    ...k2450,
    command: "*IDN?",
  });
  check(
    idn.success &&
      idn.data.response.startsWith("KEITHLEY INSTRUMENTS,MODEL 2450"),
    `idn ${JSON.stringify(idn)}`,
  );

  // The same on temporary sessions: the late answer stays in the instrument across sessions.
  await call("source_meter_disconnect");
  const again = await call("source_meter_query_command", {
    ...k2450,
    command: "delay(10) print(1234)",
  });
  check(!again.success, "late reply on a temporary session must fail");
  await readsAreRight(
    k2450,
    "smua",
    2,
    OHMS.r2450,
    20,
    "after a failed read (temporary sessions)",
  );
}

async function concurrentReads() {
  await source(k2400, "smua", 2);
  const reads = [];
  for (let i = 0; i < 200; ++i) {
    const measureFunction = i % 2 ? "v" : "i";
    reads.push(
      call("source_meter_read_once", {
        ...k2400,
        channel: "smua",
        sourceMode: "voltage",
        sourceLevel: 2,
        measureFunction,
      }).then((read) => ({ read, measureFunction })),
    );
  }
  let swapped = 0,
    failed = 0;
  for (const { read, measureFunction } of await Promise.all(reads)) {
    if (!read.success) {
      ++failed;
      continue;
    }
    const expected = measureFunction === "v" ? 2 : 2 / OHMS.r2400;
    if (!near(read.data.rawReading, expected, 1e-9)) ++swapped;
  }
  check(failed === 0, `${failed} of 200 concurrent reads failed`);
  check(
    swapped === 0,
    `${swapped} of 200 concurrent reads answered the other quantity`,
  );
}

async function sweepsReadOhmsLaw() {
  const channels = [
    { target: k2400, channel: "smua", ohms: OHMS.r2400, label: "2400" },
    { target: k2912, channel: "ch1", ohms: OHMS.ch1, label: "2912 CH1" },
    { target: k2912, channel: "ch2", ohms: OHMS.ch2, label: "2912 CH2" },
  ];
  for (const { target, channel, ohms, label } of channels) {
    await source(target, channel, 0);
    for (let i = 0; i <= 50; ++i) {
      const level = -2.5 + 0.1 * i;
      for (const measureFunction of ["vi", "i", "v"]) {
        const point = await call("source_meter_sweep_point", {
          ...target,
          channel,
          sourceMode: "voltage",
          sourceLevel: level,
          compliance: 100,
          measureFunction,
        });
        const ok =
          point.success &&
          (measureFunction === "v"
            ? near(point.data.voltage, level)
            : near(point.data.currentMa, (level / ohms) * 1000) &&
              near(point.data.voltage, level));
        if (
          !check(
            ok,
            `${label} ${measureFunction} at ${level.toFixed(1)} V: ${JSON.stringify(point)}`,
          )
        )
          return;
      }
    }
    await readsAreRight(target, channel, 2.5, ohms, 5, `${label} read once`);
  }
  // Channel 2 has its own level: channel 1 still reads its own.
  await source(k2912, "ch1", 1);
  await source(k2912, "ch2", 3);
  await readsAreRight(k2912, "ch1", 1, OHMS.ch1, 3, "2912 CH1 beside CH2");
  await readsAreRight(k2912, "ch2", 3, OHMS.ch2, 3, "2912 CH2 beside CH1");
}

try {
  await waitForHost();
  for (const [name, step] of [
    [
      "a failed read, then correct readings (five rounds)",
      async () => {
        for (let round = 0; round < 5; ++round)
          await failedReadThenCorrectReadings();
      },
    ],
    ["200 concurrent reads", concurrentReads],
    ["2400 and 2912 sweeps read I = V/R", sweepsReadOhmsLaw],
  ]) {
    const before = failures.length;
    const started = Date.now();
    await step();
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    console.log(
      `${failures.length === before ? "ok  " : "FAIL"} ${name} (${seconds} s)`,
    );
  }
} catch (error) {
  failures.push(String(error?.stack ?? error));
} finally {
  host.kill();
}
for (const f of failures) console.log(`  ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
