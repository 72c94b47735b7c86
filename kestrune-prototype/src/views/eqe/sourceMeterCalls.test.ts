import { afterEach, describe, expect, it, vi } from "vitest";
import { installHost } from "../../test/fakeHost";
import {
  SOURCE_METER_NEEDS_DESKTOP,
  sourceMeterCalls,
} from "./sourceMeterCalls";

afterEach(() => {
  vi.unstubAllGlobals();
});

const request = {
  modelId: "keithley2450",
  protocolId: "keithley2450-tsp",
  commType: "usb",
  resource: "USB0::0x05E6::0x2450::04501234::INSTR",
  channel: "smua",
  enabled: false,
};

describe("source-meter calls of the EQE view", () => {
  it("answer unsupported outside the desktop program", async () => {
    installHost();
    expect(await sourceMeterCalls.setOutput(request)).toEqual({
      kind: "unsupported",
      data: null,
      message: SOURCE_METER_NEEDS_DESKTOP,
    });
  });

  it("send the request under its key and turn every answer into a result", async () => {
    const answers: unknown[] = [
      { supported: true, success: true, data: true, error: null },
      {
        supported: true,
        success: false,
        error: { code: "VisaError", message: "timeout" },
        meta: null,
      },
    ];
    const host = installHost({
      source_meter_set_output: () => {
        const next = answers.shift();
        if (next === undefined) throw "Command source_meter_set_output failed";
        return next;
      },
    });
    expect(await sourceMeterCalls.setOutput(request)).toEqual({
      kind: "success",
      data: true,
    });
    expect(await sourceMeterCalls.setOutput(request)).toEqual({
      kind: "error",
      data: null,
      message: "VisaError | timeout",
    });
    // A rejected call is a result too, so that a run can still switch off.
    expect(await sourceMeterCalls.setOutput(request)).toEqual({
      kind: "error",
      data: null,
      message: "Command source_meter_set_output failed",
    });
    expect(host.callsOf("source_meter_set_output")[0]).toEqual({ request });
  });
});
