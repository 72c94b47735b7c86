import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DRIVER_STATUS_TIMEOUT_MS, DeviceService } from "./deviceService";
import {
  integrationTimeToUsFor,
  normalizeIntegrationTimeMsFor,
} from "./integrationTime";
import { boxSmooth, simulatedFrame } from "./simulatedDevice";
import { failed, installHost, ok, type Handler } from "../../test/fakeHost";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

const scanEntry = (id: string, serial = `chip-${id}`) => ({
  vendor: "Tolvex",
  id,
  label: `UV ${id}`,
  serial_number: serial,
});

/** A program with the given scan list; every other device command succeeds. */
function program(scan: unknown[], extra: Record<string, Handler> = {}) {
  let active = "";
  return installHost({
    scan_devices_for_vendor: () => ok(scan),
    open_device_for_vendor: ({ selector }) => {
      active = (selector as { VendorDeviceId: string }).VendorDeviceId;
      return ok("session");
    },
    get_active_device_info: () =>
      ok({
        model: "QE",
        serial_number: `own-${active}`,
        detector_serial_number: "D",
      }),
    get_active_wavelengths: () => ok({ wavelengths_nm: [400.2, 500, 600.7] }),
    get_active_wavelength_coefficients: () => ok([1, 2]),
    set_active_integration_time: () => ok(null),
    set_active_average_count: () => ok(null),
    set_active_smoothing_width: () => ok(null),
    close_active_device: () => ok(null),
    ...extra,
  });
}

describe("integration time", () => {
  it.each([
    ["Tolvex", 0.01, undefined, 0.06],
    ["Ocean", 0.01, undefined, 0.01],
    ["Tolvex", 70000, undefined, 60000],
    ["Tolvex", "abc", 25, 25],
    ["Tolvex", Number.NaN, Number.NaN, 10],
    ["Ocean", 12.34567, undefined, 12.346],
  ] as const)(
    "%s %s (fallback %s) gives %f ms",
    (vendor, value, fallback, ms) => {
      expect(normalizeIntegrationTimeMsFor(vendor, value, fallback)).toBe(ms);
    },
  );

  it("never sends a maker device less than 60 µs", () => {
    expect(integrationTimeToUsFor("Tolvex", 0.0604)).toBe(60);
    expect(integrationTimeToUsFor("Ocean", 10)).toBe(10000);
  });
});

describe("connecting", () => {
  it("reads a maker device's identity until it stops reporting the chip serial", async () => {
    vi.useFakeTimers();
    let reads = 0;
    const host = program([scanEntry("FT1", "CHIP1")], {
      get_active_device_info: () => {
        reads += 1;
        return ok({ model: "QE", serial_number: reads < 4 ? "chip1" : "QE-7" });
      },
    });
    const service = new DeviceService();
    service.setPreferredVendor("Tolvex");
    const started = Date.now();
    const pending = service.connectPreferredDevice();
    await vi.runAllTimersAsync();
    expect(await pending).toEqual({
      status: "connected-real",
      deviceType: "QE",
      serialNumber: "QE-7",
    });
    expect(host.callsOf("get_active_device_info")).toHaveLength(4);
    expect(Date.now() - started).toBe(450);
    expect(service.getWavelengthRange()).toEqual({ min: 400, max: 601 });
    expect(service.getDeviceSnapshot().wavelengthCoefficients).toEqual([1, 2]);
  });

  it("falls back to the scan serial after five chip-serial reads", async () => {
    vi.useFakeTimers();
    const host = program([scanEntry("FT1", "CHIP1")], {
      get_active_device_info: () => ok({ serial_number: "CHIP1" }),
    });
    const service = new DeviceService();
    const pending = service.connectPreferredDevice();
    await vi.runAllTimersAsync();
    expect((await pending).serialNumber).toBe("CHIP1");
    expect(host.callsOf("get_active_device_info")).toHaveLength(5);
  });

  it("reads an Ocean device once and falls back to its scan id", async () => {
    const host = program(
      [{ vendor: "Ocean", id: "OD-9", label: null, serial_number: null }],
      {
        get_active_device_info: () => failed("Timeout"),
      },
    );
    const service = new DeviceService();
    service.setPreferredVendor("海洋光学");
    expect(await service.connectPreferredDevice()).toEqual({
      status: "connected-real",
      deviceType: "Ocean",
      serialNumber: "OD-9",
    });
    expect(host.callsOf("get_active_device_info")).toHaveLength(1);
  });

  it("connects the first two of three maker devices and leaves the first active", async () => {
    vi.useFakeTimers();
    const host = program([scanEntry("A"), scanEntry("B"), scanEntry("C")]);
    const service = new DeviceService();
    const pending = service.connectPreferredDevice();
    await vi.runAllTimersAsync();
    expect((await pending).serialNumber).toBe("own-A");
    expect(service.isDualMode()).toBe(true);
    expect(service.getDualDevices().map((d) => d.serialNumber)).toEqual([
      "own-A",
      "own-B",
    ]);
    const opened = host
      .callsOf("open_device_for_vendor")
      .map((a) => (a.selector as { VendorDeviceId: string }).VendorDeviceId);
    expect(opened).toEqual(["A", "B", "A"]);
    expect(service.getDeviceSnapshot().deviceId).toBe("A");
  });

  it("enters the simulated state when no device is found, and outside the program", async () => {
    program([]);
    const service = new DeviceService();
    expect(await service.connectPreferredDevice()).toEqual({
      status: "connected-mock",
      deviceType: "Mock",
      serialNumber: "",
    });
    installHost();
    expect(await new DeviceService().connectPreferredDevice()).toMatchObject({
      status: "connected-mock",
    });
    expect(await new DeviceService().connectDevice("Tolvex")).toBeNull();
  });
});

describe("applying parameters", () => {
  async function connected(extra: Record<string, Handler> = {}) {
    const host = program(
      [{ vendor: "Ocean", id: "O1", serial_number: "S" }],
      extra,
    );
    const service = new DeviceService();
    await service.connectDevice("Ocean");
    return { host, service };
  }
  const setters = (host: ReturnType<typeof program>) =>
    host.calls.map(([c]) => c).filter((c) => c.startsWith("set_active_"));

  it("sends only the values that changed", async () => {
    const { host, service } = await connected();
    await service.applyAcquisitionParams(10, 1, 1);
    await service.applyAcquisitionParams(10, 1, 1);
    expect(setters(host)).toHaveLength(3);
    await service.applyAcquisitionParams(10, 1, 4);
    expect(setters(host).slice(3)).toEqual(["set_active_smoothing_width"]);
    expect(host.callsOf("set_active_integration_time")[0]).toEqual({
      us: 10000,
    });
  });

  it("sends everything again after a reopen, since the new session holds its own values", async () => {
    const host = program([scanEntry("FT1", "CHIP1")]);
    const service = new DeviceService();
    await service.connectDevice("Tolvex");
    await service.applyAcquisitionParams(10, 1, 1);
    // A single maker device is scanned and opened again on every connect.
    await service.connectDevice("Tolvex");
    await service.applyAcquisitionParams(10, 1, 1);
    expect(host.callsOf("open_device_for_vendor")).toHaveLength(2);
    expect(setters(host)).toHaveLength(6);
  });

  it("names a refused value, and sends only that one again", async () => {
    let fail = true;
    const { host, service } = await connected({
      set_active_average_count: () =>
        fail ? failed("InvalidParameter") : ok(null),
    });
    await expect(service.applyAcquisitionParams(10, 300, 1)).rejects.toThrow(
      "设备未接受平均次数 300: [set_active_average_count] InvalidParameter",
    );
    fail = false;
    await service.applyAcquisitionParams(10, 300, 1);
    expect(setters(host).slice(3)).toEqual(["set_active_average_count"]);
  });
});

describe("simulated device", () => {
  it("gives 901 points peaking near 46280 at 522 nm", async () => {
    installHost();
    const frame = await new DeviceService(() => 0.5).acquireSpectrum();
    expect(frame.wavelengths).toHaveLength(901);
    expect(frame.wavelengths[0]).toBe(200);
    const peak = Math.max(...frame.intensities);
    expect(peak).toBe(46280);
    expect(frame.wavelengths[frame.intensities.indexOf(peak)]).toBe(522);
  });

  it("averages at most 32 noisy copies and smooths over width/2 either side", () => {
    const random = vi.fn(() => 0.5);
    simulatedFrame(
      { integrationTime: 10, averageCount: 100, smoothCount: 1 },
      random,
    );
    expect(random).toHaveBeenCalledTimes(32 * 901);
    expect(boxSmooth([1, 2, 3, 4, 5, 6], 4)).toEqual([2, 2.5, 3, 4, 4.5, 5]);
  });

  it("publishes frames to subscribers in subscription order", async () => {
    installHost();
    const service = new DeviceService();
    const seen: string[] = [];
    service.subscribeSpectrum(() => seen.push("a"));
    const stop = service.subscribeSpectrum(() => seen.push("b"));
    await service.acquireSpectrum();
    stop();
    await service.acquireSpectrum();
    await service.acquireSpectrum({ publish: false });
    expect(seen).toEqual(["a", "b", "a"]);
  });
});

describe("driver status", () => {
  it("waits for a check of 9 s and gives up only after its own time-out", async () => {
    vi.useFakeTimers();
    let answerAfter = 9000;
    installHost({
      get_driver_status: () => {
        const after = answerAfter;
        return new Promise((resolve) =>
          setTimeout(() => resolve(ok({ installed: true })), after),
        );
      },
    });
    const service = new DeviceService();
    const snapshots: string[] = [];
    service.subscribeDriverStatus((s) => snapshots.push(s.state));

    const slow = service.checkDriverStatus("Tolvex");
    await vi.advanceTimersByTimeAsync(9000);
    expect(await slow).toMatchObject({ state: "installed" });

    answerAfter = DRIVER_STATUS_TIMEOUT_MS + 1000;
    const late = service.checkDriverStatus("Tolvex");
    await vi.advanceTimersByTimeAsync(DRIVER_STATUS_TIMEOUT_MS);
    expect(await late).toEqual({
      state: "unavailable",
      vendor: "Tolvex",
      message: "driver status check timed out",
    });
    expect(service.getDriverStatusSnapshot().lines).toEqual([
      "driver status unavailable: driver status check timed out",
    ]);
    expect(snapshots).toEqual(["installed", "unavailable"]);
  });

  it("fills in the message and drops blank evidence lines", async () => {
    installHost({
      get_driver_status: () =>
        ok({ installed: false, message: " ", debug_lines: [" a ", " "] }),
    });
    const service = new DeviceService();
    expect(await service.checkDriverStatus("Ocean")).toMatchObject({
      state: "missing",
      message: "驱动未安装",
    });
    expect(service.getDriverStatusSnapshot().lines).toEqual(["a"]);
  });
});

describe("spectra carry their acquisition parameters", () => {
  it("stamps each frame with what the device held, not what was asked later", async () => {
    let exposures = 0;
    const host = program([{ vendor: "Ocean", id: "O1", serial_number: "S" }], {
      acquire_active_spectrum: () => {
        exposures += 1;
        return ok({ wavelengths_nm: [400, 500], intensities: [1, 2] });
      },
      set_active_integration_time: () =>
        exposures > 0 ? failed("Busy") : ok(null),
      set_active_smoothing_width: ({ width }) =>
        Number(width) > 100 ? failed("InvalidParameter") : ok(null),
    });
    const service = new DeviceService();
    await service.connectDevice("Ocean");
    await service.applyAcquisitionParams(250, 3, 2);
    const first = await service.acquireSpectrum();
    expect(first.params).toEqual({
      integrationTime: 250,
      averageCount: 3,
      smoothCount: 2,
    });
    // A change the device refused leaves the next frame stamped with the old time.
    await expect(service.applyAcquisitionParams(80, 3, 2)).rejects.toThrow();
    const [labelled] = await service.acquireMultiSpectrum([
      { id: "O1", integrationTime: 80, averageCount: 3, smoothCount: 2 },
    ]);
    expect(labelled.params).toMatchObject({ id: "O1", integrationTime: 250 });
    expect(host.callsOf("acquire_active_spectrum")).toHaveLength(2);
    // Of one apply, what the device took counts and what it refused does not.
    await expect(service.applyAcquisitionParams(250, 7, 150)).rejects.toThrow(
      "平滑次数 150",
    );
    expect((await service.acquireSpectrum()).params).toEqual({
      integrationTime: 250,
      averageCount: 7,
      smoothCount: 2,
    });
  });
});

describe("the connection follows what the device answers", () => {
  it.each([
    ["TransportError", "lost"],
    ["DeviceNotOpen", "lost"],
    ["DeviceNotFound", "lost"],
    ["Timeout", "connected-real"],
    ["Busy", "connected-real"],
  ])("an acquisition answered %s leaves it %s", async (kind, status) => {
    program([{ vendor: "Ocean", id: "O1", serial_number: "S" }], {
      acquire_active_spectrum: () => failed(kind),
    });
    const service = new DeviceService();
    await service.connectDevice("Ocean");
    await expect(service.acquireSpectrum()).rejects.toThrow(kind);
    expect(service.getConnectionStatus()).toBe(status);
  });

  it("keeps asking a device that is gone, never the simulated one, and takes it back when it answers", async () => {
    let plugged = false;
    const host = program([{ vendor: "Ocean", id: "O1", serial_number: "S" }], {
      acquire_active_spectrum: () =>
        plugged
          ? ok({ wavelengths_nm: [400, 500], intensities: [7, 8] })
          : failed("TransportError"),
    });
    const service = new DeviceService();
    await service.connectDevice("Ocean");
    await expect(service.acquireSpectrum()).rejects.toThrow();
    expect(service.getConnectionStatus()).toBe("lost");
    plugged = true;
    expect((await service.acquireSpectrum()).intensities).toEqual([7, 8]);
    expect(service.getConnectionStatus()).toBe("connected-real");
    expect(host.callsOf("acquire_active_spectrum")).toHaveLength(2);
  });

  it("takes no late answer of the connection before for this one's", async () => {
    // The first acquisition fails at once, the second only when released.
    const pending: (() => void)[] = [];
    let calls = 0;
    program([{ vendor: "Ocean", id: "O1", serial_number: "S" }], {
      acquire_active_spectrum: () => {
        calls += 1;
        if (calls === 1) return failed("TransportError");
        return new Promise((resolve) =>
          pending.push(() => resolve(failed("TransportError"))),
        );
      },
    });
    const service = new DeviceService();
    await service.connectDevice("Ocean");
    await expect(service.acquireSpectrum()).rejects.toThrow();
    const late = service.acquireSpectrum();
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    expect((await service.connectDevice("Ocean"))?.status).toBe(
      "connected-real",
    );
    pending.shift()!();
    await expect(late).rejects.toThrow("TransportError");
    expect(service.getConnectionStatus()).toBe("connected-real");
  });

  it("opens a device that is gone afresh when connected again, and keeps it over the simulated one while it is missing", async () => {
    let present = true;
    const host = program([], {
      scan_devices_for_vendor: () =>
        ok(present ? [{ vendor: "Ocean", id: "O1", serial_number: "S" }] : []),
      acquire_active_spectrum: () => failed("DeviceNotOpen"),
    });
    const service = new DeviceService();
    service.setPreferredVendor("Ocean");
    await service.connectDevice("Ocean");
    await expect(service.acquireSpectrum()).rejects.toThrow();
    present = false;
    expect((await service.connectPreferredDevice()).status).toBe("lost");
    present = true;
    expect((await service.connectDevice("Ocean"))?.status).toBe(
      "connected-real",
    );
    expect(host.callsOf("open_device_for_vendor")).toHaveLength(2);
  });
});
