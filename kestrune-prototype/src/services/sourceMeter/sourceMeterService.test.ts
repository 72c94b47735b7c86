import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DESKTOP_ONLY_MESSAGE,
  sourceMeterConnect,
  sourceMeterModelById,
  sourceMeterPulseSequence,
  sourceMeterSweepPoint,
} from "./sourceMeterService";
import { installHost } from "../../test/fakeHost";

afterEach(() => vi.unstubAllGlobals());

describe("source-meter service functions", () => {
  it("answer unsupported outside the desktop program without calling anything", async () => {
    installHost();
    expect(await sourceMeterConnect({ modelId: "keithley2450" })).toEqual({
      kind: "unsupported",
      data: null,
      message: DESKTOP_ONLY_MESSAGE,
    });
  });

  it("turn a rejected call into an error carrying the rejection text", async () => {
    const host = installHost({
      source_meter_pulse_sequence: () => {
        throw "invalid args `request` for command `source_meter_pulse_sequence`: bad";
      },
    });
    const request = { onMs: "x" };
    const reply = await sourceMeterPulseSequence(request);
    expect(reply).toEqual({
      kind: "error",
      data: null,
      message:
        "invalid args `request` for command `source_meter_pulse_sequence`: bad",
    });
    expect(host.callsOf("source_meter_pulse_sequence")).toEqual([{ request }]);
  });

  it("join a failure's code, message, function and status in that order", async () => {
    installHost({
      source_meter_sweep_point: () => ({
        supported: true,
        success: false,
        data: null,
        error: { code: "Timeout", message: "读取超时" },
        meta: {
          vendor_error_code: -1073807339,
          vendor_error_message: null,
          raw_function: "viRead",
          session_id: null,
        },
      }),
    });
    expect(await sourceMeterSweepPoint({})).toEqual({
      kind: "error",
      data: null,
      message: "Timeout | 读取超时 | viRead | -1073807339",
    });
  });
});

describe("source-meter model table", () => {
  it("holds eight models with their channels", () => {
    expect(sourceMeterModelById.size).toBe(8);
    const ids = (m: string) =>
      sourceMeterModelById.get(m)!.channels.map((c) => c.id);
    expect(ids("keithley2450")).toEqual(["smua"]);
    expect(ids("keysight2912")).toEqual(["ch1", "ch2"]);
    for (const model of sourceMeterModelById.values()) {
      expect(model.supportedCommTypes).toEqual([model.defaultCommType]);
      expect(model.protocols.map((p) => p.id)).toContain(
        model.defaultProtocolId,
      );
    }
  });
});
