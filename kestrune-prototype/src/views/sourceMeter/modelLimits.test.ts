// The page's model limits and channels against the program's, through a file
// the program's tests hold to its own table: a change on either side shows
// here or there as the values to put into the file.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { SOURCE_METER_MODELS } from "../../services/sourceMeter/sourceMeterModels";
import { modelLimitRefusal, SOURCE_METER_MODEL_LIMITS } from "./modelLimits";

const FIXTURE = fileURLToPath(
  new URL(
    "../../../../halvora/tests/fixtures/source_meter_model_limits.json",
    import.meta.url,
  ),
);

describe("model limits", () => {
  it("are the program's, for every model the page offers", () => {
    const program = JSON.parse(readFileSync(FIXTURE, "utf8"));
    const page = Object.fromEntries(
      SOURCE_METER_MODELS.map((m) => [
        m.id,
        { ...SOURCE_METER_MODEL_LIMITS[m.id], channels: m.channels.length },
      ]),
    );
    expect(page).toEqual(program);
  });

  it.each([
    [
      "keithley2611",
      "current",
      [1],
      300,
      "auto",
      "限值 300 V 超出 Keithley 2611 的限值范围 0.02 至 200 V",
    ],
    [
      "keithley2400",
      "voltage",
      [1],
      0,
      "auto",
      "限值 0 mA 超出 Keithley 2400 的限值范围：须大于 0 且不超过 1050 mA",
    ],
    [
      "keithley2450",
      "voltage",
      [0, -250],
      10,
      "auto",
      "源电平 -250 V 超出 Keithley 2450 的输出范围 -210 至 210 V",
    ],
    [
      "keithley2614",
      "voltage",
      [1],
      10,
      "300",
      "源量程 300 V 超出 Keithley 2614 的最大源量程 200 V",
    ],
    ["keithley2636", "voltage", [202], 1500, "200", null],
    ["keysight2912", "current", [3030], 210, "auto", null],
  ])(
    "%s %s levels %j limit %d range %s: %s",
    (model, mode, levels, compliance, range, refusal) => {
      expect(modelLimitRefusal(model, mode, levels, compliance, range)).toBe(
        refusal,
      );
    },
  );
});
