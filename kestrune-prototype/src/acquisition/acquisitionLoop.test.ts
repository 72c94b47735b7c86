import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceParams, SpectrumFrame } from "../services/deviceService";
import { normalizeIntegrationTimeMsFor } from "../services/device/integrationTime";
import {
  AcquisitionLoop,
  pauseFor,
  polledPreview,
  samePreviewAxis,
  zeroPlaceholder,
  type LoopDevice,
  type LoopInputs,
} from "./acquisitionLoop";

const frame = (v: number): SpectrumFrame => ({
  wavelengths: [400, 401],
  intensities: [v, v],
});

function fakeDevice() {
  let dual = false;
  const device = {
    applied: [] as unknown[][],
    failApply: 0,
    failAcquire: 0,
    acquireMs: 0,
    count: 0,
    setDual: (on: boolean) => void (dual = on),
    isDualMode: () => dual,
    normalizeIntegrationTimeMs: (v: unknown) =>
      normalizeIntegrationTimeMsFor(null, v),
    applyAcquisitionParams: vi.fn(async (...args: unknown[]) => {
      device.applied.push(args);
      if (device.failApply > 0) {
        device.failApply -= 1;
        throw new Error("apply failed");
      }
    }),
    acquireSpectrum: vi.fn(async () => {
      if (device.acquireMs)
        await new Promise((r) => setTimeout(r, device.acquireMs));
      if (device.failAcquire > 0) {
        device.failAcquire -= 1;
        throw new Error(device.failAcquire === 0 ? "" : "Timeout");
      }
      device.count += 1;
      return frame(device.count);
    }),
    acquireMultiSpectrum: vi.fn(async (list: DeviceParams[]) =>
      list.map((p, i) => ({ ...frame(i), deviceId: p.id })),
    ),
    getWavelengthRange: () => ({ min: 300, max: 1100 }),
  };
  return device;
}

describe("loop timing rules", () => {
  it.each([
    [[{ integrationTime: 100, averageCount: 10, smoothCount: 1 }], 250],
    [[{ integrationTime: 99.9, averageCount: 10, smoothCount: 1 }], 16],
    [
      [
        { integrationTime: 50, averageCount: 1, smoothCount: 1 },
        { integrationTime: 5, averageCount: 200, smoothCount: 1 },
      ],
      250,
    ],
  ])("pause for %o is %i ms", (list, pause) => {
    expect(pauseFor(list)).toBe(pause);
  });

  it("samples axes to tell them apart", () => {
    const a = Array.from({ length: 2048 }, (_, i) => 300 + i * 0.4);
    expect(
      samePreviewAxis(
        a,
        a.map((w) => w + 0.005),
      ),
    ).toBe(true);
    expect(
      samePreviewAxis(
        a,
        a.map((w) => w + 0.02),
      ),
    ).toBe(false);
    expect(samePreviewAxis([], [])).toBe(true);
    expect(zeroPlaceholder(0, 1500).wavelengths.length).toBe(751);
  });

  it("keeps a preview on the device axis, else a flat one", () => {
    const preview = frame(5);
    expect(polledPreview(preview, [400, 401], null)).toBe(preview);
    expect(polledPreview(preview, [500, 501, 502], null)).toEqual({
      wavelengths: [500, 501, 502],
      intensities: [0, 0, 0],
    });
    expect(
      polledPreview(
        preview,
        [],
        [
          [350.2, 400],
          [401, 700.5],
        ],
      ).wavelengths,
    ).toHaveLength(352);
    expect(polledPreview(preview, [], [[]])).toBe(preview);
  });
});

describe("AcquisitionLoop", () => {
  let device: ReturnType<typeof fakeDevice>;
  let inputs: LoopInputs;
  let clock: number;
  let errors: (string | null)[];
  let received: SpectrumFrame[];
  let outcomes: (string | null)[];
  let loop: AcquisitionLoop;

  beforeEach(() => {
    vi.useFakeTimers();
    device = fakeDevice();
    clock = 1000;
    errors = [];
    received = [];
    outcomes = [];
    inputs = {
      isRunning: true,
      integrationTime: 10,
      averageCount: 1,
      smoothCount: 1,
      devices: [],
      onSpectrum: (f) => received.push(f),
      onSpectra: (fs) => received.push(...fs),
      onOutcome: (f) => outcomes.push(f),
    };
    loop = new AcquisitionLoop(
      device as LoopDevice,
      () => inputs,
      { preview: () => undefined, error: (e) => errors.push(e) },
      () => clock,
    );
  });
  afterEach(() => vi.useRealTimers());

  /** Lets `ms` of test time pass while the device answers instantly. */
  async function advance(ms: number) {
    clock += ms;
    await vi.advanceTimersByTimeAsync(ms);
  }

  it("drops frames closer than 100 ms unless the parameters changed", async () => {
    await loop.start();
    expect(received).toHaveLength(1);
    await advance(16); // 16 ms after the first: dropped
    expect(device.count).toBe(2);
    expect(received).toHaveLength(1);
    inputs.averageCount = 2;
    await advance(16);
    expect(received).toHaveLength(2);
    expect(device.applied.at(-1)).toEqual([10, 2, 1]);
  });

  it("counts the pause from the end of an acquisition, not of its frame's drawing", async () => {
    inputs.onSpectrum = (f) => {
      received.push(f);
      clock += 10; // the chart takes 10 ms to draw it
    };
    await loop.start();
    expect(device.count).toBe(1);
    await vi.advanceTimersByTimeAsync(5);
    expect(device.count).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(device.count).toBe(2);
  });

  it("applies normalised counts: 0 as 1, 1500 as 1000, text as 1", async () => {
    inputs = {
      ...inputs,
      averageCount: 0,
      smoothCount: "x" as unknown as number,
    };
    await loop.start();
    expect(device.applied[0]).toEqual([10, 1, 1]);
    inputs.averageCount = 1500;
    inputs.integrationTime = "abc" as unknown as number;
    await advance(16);
    expect(device.applied[1]).toEqual([10, 1000, 1]);
  });

  it("shows an error from the third failure on, reports each failure at once, and clears both on success", async () => {
    device.failAcquire = 2;
    await loop.start();
    await advance(16);
    expect(errors.filter(Boolean)).toEqual([]);
    expect(device.count).toBe(0);
    await advance(16);
    expect(device.count).toBe(1);

    device.failAcquire = 3;
    await advance(16);
    await advance(16);
    await advance(16);
    expect(errors.at(-1)).toBe("采集故障: 设备无响应");
    await advance(16);
    expect(errors.at(-1)).toBeNull();
    expect(outcomes).toEqual([
      "Timeout",
      "设备无响应",
      null,
      "Timeout",
      "Timeout",
      "设备无响应",
      null,
    ]);
  });

  it("tries a failed parameter apply again on the next tick", async () => {
    device.failApply = 1;
    inputs.integrationTime = 20;
    await loop.start(); // the start's apply fails, so the first tick applies again
    expect(device.applied).toHaveLength(2);
    expect(received).toHaveLength(1);
    inputs.integrationTime = 30;
    device.failApply = 1;
    await advance(16);
    expect(device.applied).toHaveLength(3);
    await advance(16);
    expect(device.applied).toHaveLength(4);
    expect(device.applied.at(-1)).toEqual([30, 1, 1]);
    await advance(16);
    expect(device.applied).toHaveLength(4);
  });

  it("never delivers a frame that was in flight when the loop stopped", async () => {
    device.acquireMs = 40;
    const started = loop.start();
    await vi.advanceTimersByTimeAsync(10);
    inputs.isRunning = false;
    loop.stop();
    await vi.advanceTimersByTimeAsync(100);
    await started;
    expect(device.count).toBe(1);
    expect(received).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers a frame request with the first acquisition started after it", async () => {
    device.acquireMs = 40;
    const started = loop.start();
    await vi.advanceTimersByTimeAsync(10);
    const asked = loop.nextFrame();
    await vi.advanceTimersByTimeAsync(30);
    await started;
    expect(received.map((f) => f.intensities[0])).toEqual([1]);
    // The next frame lands 56 ms after the first: the gate drops it, the request takes it.
    await vi.advanceTimersByTimeAsync(16 + 40);
    expect(received).toHaveLength(1);
    await expect(asked).resolves.toEqual(frame(2));

    const failing = loop.nextFrame();
    device.failAcquire = 2;
    const failed = expect(failing).rejects.toThrow("Timeout");
    await vi.advanceTimersByTimeAsync(16 + 40);
    await failed;

    const pending = loop.nextFrame();
    inputs.isRunning = false;
    loop.stop();
    await expect(pending).resolves.toBeNull();
    await expect(loop.nextFrame()).resolves.toBeNull();
  });

  it("runs both devices in dual mode and the single path with one left", async () => {
    device.setDual(true);
    inputs.devices = [
      { id: "a", integrationTime: 50, averageCount: 1, smoothCount: 1 },
      { id: "b", integrationTime: 5, averageCount: 200, smoothCount: 1 },
    ];
    await loop.start();
    expect(device.acquireMultiSpectrum).toHaveBeenCalledTimes(1);
    expect(device.applyAcquisitionParams).not.toHaveBeenCalled();
    expect(received.map((f) => f.deviceId)).toEqual(["a", "b"]);
    await advance(16); // the slow pause holds for 250 ms
    expect(device.acquireMultiSpectrum).toHaveBeenCalledTimes(1);
    await advance(250);
    expect(device.acquireMultiSpectrum).toHaveBeenCalledTimes(2);

    inputs.devices = inputs.devices.slice(0, 1);
    await advance(250);
    expect(device.acquireSpectrum).toHaveBeenCalledTimes(1);
  });
});
