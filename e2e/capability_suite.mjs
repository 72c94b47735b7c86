// The capability commands over the test host's /ipc endpoint against the FTDI simulator: the
// catalogue, the three test levels, the matrix and the diagnostics of a Tolvex session, then of
// an Ocean session through the OceanDirect simulator.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { hostToken } from "./ipc.mjs";

const UNSUPPORTED = "当前设备不存在相关功能";

export async function capabilitySuite({
  binDir,
  check,
  freePort,
  watchOutput,
  withTimeout,
  exited,
}) {
  console.log("capability commands against the FTDI simulator");
  const root = mkdtempSync(path.join(tmpdir(), "halvora-cap-"));
  const simConfig = path.join(root, "ftsim.json");
  writeFileSync(
    simConfig,
    JSON.stringify({
      devices: [{ chip_serial: "TXC001", serial: "QZC", model: "QUZ-UV2048" }],
    }),
  );
  const port = await freePort();
  const host = spawn(
    path.join(binDir, "halvora-testhost"),
    ["--port", String(port)],
    {
      env: {
        ...process.env,
        HALVORA_APP_DIR: path.join(root, "app"),
        HALVORA_VENDOR_LIB_DIR: path.join(binDir, "sim"),
        HALVORA_FTD2XX_SIM_CONFIG: simConfig,
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  const waitFor = watchOutput(host.stdout, { text: "" });
  const stderr = { text: "" };
  watchOutput(host.stderr, stderr);
  let token;
  const call = async (command, args = {}) => {
    const response = await fetch(`http://127.0.0.1:${port}/ipc/${command}`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
      body: JSON.stringify(args),
    });
    const answer = await response.json();
    assert.ok(answer.resolved, `${command}: ${JSON.stringify(answer)}`);
    return answer.resolved;
  };
  const data = async (command, args) => {
    const answer = await call(command, args);
    assert.equal(answer.success, true, `${command}: ${JSON.stringify(answer)}`);
    return answer.data;
  };
  const states = (rows) =>
    Object.fromEntries(rows.map((row) => [row.key, row.state]));

  try {
    await withTimeout(waitFor(/listening on/), 10000, "test host start");
    token = await hostToken(waitFor);

    await check(
      "without a device the catalogue answers and the tests do not run",
      async () => {
        const catalogue = await call("list_capability_theory_rows");
        assert.equal(catalogue.vendor, "Tolvex");
        assert.equal(catalogue.data.length, 32);
        const notOpen = {
          vendor: "Tolvex",
          supported: true,
          success: false,
          data: null,
          error: "DeviceNotOpen",
          meta: null,
        };
        assert.deepEqual(
          await call("get_active_capability_test_row", { key: "open_device" }),
          notOpen,
        );
        assert.deepEqual(
          await call("run_active_capability_test_group", { level: "level2" }),
          notOpen,
        );
        assert.deepEqual(await call("get_active_device_capabilities"), notOpen);
        assert.deepEqual(await call("get_active_device_diagnostics"), notOpen);
      },
    );

    await data("open_device_for_vendor", {
      vendor: "Tolvex",
      selector: { UsbIndex: 0 },
    });

    await check(
      "level 1 passes on a Tolvex device and the session still acquires afterwards",
      async () => {
        const rows = await data("run_active_capability_test_group", {
          level: "level1",
        });
        assert.equal(rows.length, 14);
        for (const row of rows)
          assert.equal(row.state, "supported", JSON.stringify(row));
        const value = Object.fromEntries(
          rows.map((row) => [row.key, row.value]),
        );
        assert.deepEqual(value.scan_devices, { device_count: 1 });
        assert.equal(value.open_device.active, true);
        assert.deepEqual(value.get_device_model, { model: "QUZ-UV2048" });
        assert.deepEqual(value.get_serial_number, { serial_number: "QZC" });
        assert.deepEqual(value.get_wavelengths, { points: 2048 });
        assert.deepEqual(value.acquire_spectrum_once, { points: 2048 });
        assert.deepEqual(
          value.set_integration_time,
          value.get_integration_time,
        );
        for (const row of rows)
          assert.match(row.last_tested_at, /^[1-9][0-9]*$/);
        // The scan test drove the library that the session uses; the session goes on working.
        const spectrum = await data("acquire_active_spectrum");
        assert.equal(spectrum.intensities.length, 2048);
        assert.equal(
          (await data("get_active_device_info")).serial_number,
          "QZC",
        );
      },
    );

    await check(
      "level 2: the coefficients are read, the rest is unsupported",
      async () => {
        const rows = await data("run_active_capability_test_group", {
          level: "level2",
        });
        assert.equal(rows.length, 10);
        assert.deepEqual(states(rows), {
          get_pixel_count: "unsupported",
          get_wavelength_coefficients: "supported",
          get_temperature: "unsupported",
          saturation_check_enabled: "unsupported",
          saturation_state: "unsupported",
          tec_enabled: "unsupported",
          tec_setpoint: "unsupported",
          tec_stable_state: "unsupported",
          selected_range_acquisition: "unsupported",
          persistent_settings: "unsupported",
        });
        assert.equal(rows[1].value.coefficients.length, 4);
        assert.equal(rows[0].message, UNSUPPORTED);
        assert.match(
          stderr.text,
          /bridge optional capability unsupported: vendor=Tolvex, capability=GetTemperature, .*raw_function: Some\("quz_get_temperature"\)/,
        );
      },
    );

    await check(
      "level 3 probes the extension routes of the session",
      async () => {
        const rows = await data("run_active_capability_test_group", {
          level: "level3",
        });
        assert.deepEqual(
          rows.map((row) => row.key),
          [
            "tolvex_xenon_pulse",
            "tolvex_xenon_mode",
            "tolvex_external_trigger",
            "tolvex_dac",
            "tolvex_flash",
            "tolvex_serial_number",
            "ocean_tec_fine_control",
            "ocean_advanced_spectrum_state",
          ],
        );
        for (const row of rows.slice(0, 6)) {
          assert.equal(row.state, "supported", JSON.stringify(row));
          assert.equal(typeof row.value, "object", JSON.stringify(row));
        }
        assert.deepEqual(rows[5].value, { serial_number: "QZC" });
        assert.deepEqual(Object.keys(rows[0].value), [
          "high_10ns",
          "period_10ns",
        ]);
        assert.equal(rows[6].state, "failed");
        assert.equal(
          rows[6].message,
          "Unknown extension route: namespace=ocean.tec, command=get_setpoint",
        );
        assert.deepEqual(
          [rows[7].state, rows[7].message],
          ["unsupported", "当前设备不存在相关功能"],
        );
      },
    );

    await check(
      "the matrix and the diagnostics of a Tolvex session",
      async () => {
        const matrix = await data("get_active_device_capabilities");
        assert.deepEqual(
          matrix.map((row) => [row.key, row.supported]),
          [
            ["pixel_count", false],
            ["wavelength_coefficients", true],
            ["temperature", false],
            ["saturation_check_enabled", false],
            ["saturation_state", false],
            ["tec_enabled", false],
            ["tec_temperature", false],
            ["tec_stable_state", false],
          ],
        );
        const diagnostics = await data("get_active_device_diagnostics");
        assert.equal(diagnostics[1].state, "value");
        assert.equal(diagnostics[1].value.length, 4);
        for (const row of [diagnostics[0], ...diagnostics.slice(2)]) {
          assert.deepEqual(
            [row.state, row.value, row.message],
            ["unsupported", null, "不支持"],
            row.key,
          );
        }
      },
    );

    // The simulated OceanDirect library stands beside the FTDI one: an Ocean session too.
    await check(
      "an Ocean session: the three levels, the matrix and the diagnostics agree",
      async () => {
        await data("open_device_for_vendor", {
          vendor: "Ocean",
          selector: { UsbIndex: 0 },
        });
        // An Ocean session knows its integration time only once it has set one, as the page does.
        await data("set_active_integration_time", { us: 10000 });
        const level1 = await data("run_active_capability_test_group", {
          level: "level1",
        });
        for (const row of level1)
          assert.equal(row.state, "supported", JSON.stringify(row));
        assert.equal(
          (await data("acquire_active_spectrum")).intensities.length > 0,
          true,
        );

        const level2 = await data("run_active_capability_test_group", {
          level: "level2",
        });
        const byKey = Object.fromEntries(level2.map((row) => [row.key, row]));
        assert.equal(byKey.selected_range_acquisition.state, "unsupported");
        assert.equal(byKey.persistent_settings.state, "unsupported");
        if (byKey.tec_setpoint.state === "supported") {
          const read = await data("call_active_extension", {
            namespace: "ocean.tec",
            command: "get_setpoint",
            payload: {},
          });
          assert.deepEqual(byKey.tec_setpoint.value, read);
        }

        const level3 = await data("run_active_capability_test_group", {
          level: "level3",
        });
        for (const row of level3.slice(0, 6)) {
          assert.equal(row.state, "failed", JSON.stringify(row));
          assert.match(
            row.message,
            /^Unknown extension route: namespace=tolvex\./,
          );
        }
        assert.equal(level3[6].state, "supported", JSON.stringify(level3[6]));
        assert.equal(typeof level3[6].value.temperature_celsius, "number");
        assert.equal(level3[7].state, "unsupported", JSON.stringify(level3[7]));

        const matrix = await data("get_active_device_capabilities");
        const diagnostics = await data("get_active_device_diagnostics");
        for (let i = 0; i < 8; i += 1) {
          assert.equal(
            matrix[i].supported,
            diagnostics[i].state !== "unsupported",
            matrix[i].key,
          );
        }
      },
    );
  } finally {
    host.kill("SIGTERM");
    await withTimeout(exited(host), 5000, "test host stop").catch(() =>
      host.kill("SIGKILL"),
    );
    rmSync(root, { recursive: true, force: true });
  }
}
