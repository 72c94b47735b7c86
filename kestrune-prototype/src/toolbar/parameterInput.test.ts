import { describe, expect, it } from "vitest";
import {
  DISPLAY_RANGE_ERROR,
  parseDisplayRange,
  parseWavelengthRange,
  readCountInput,
  readIntegrationInput,
  WAVELENGTH_RANGE_ERROR,
} from "./parameterInput";
import { countLimitFor } from "../services/device/countLimits";

describe("toolbar inputs", () => {
  it.each([
    ["0", null, 1, "平均次数 0 超出设备允许范围 1..1000，已设为 1"],
    ["5000", null, 1000, "平均次数 5000 超出设备允许范围 1..1000，已设为 1000"],
    ["abc", null, 7, null],
    ["", null, 7, null],
    ["2.6", null, 3, null],
    ["300", "Ocean", 300, null],
    ["300", "Tolvex", 255, "平均次数 300 超出设备允许范围 1..255，已设为 255"],
    ["254.6", "Tolvex", 255, null],
  ] as const)(
    "count %j with a %s device and current 7 gives %i",
    (text, vendor, value, notice) => {
      expect(
        readCountInput("averageCount", text, 7, countLimitFor(vendor)),
      ).toEqual({ value, notice });
    },
  );

  it.each([
    ["", "Tolvex", 25, null],
    ["  ", "Ocean", 25, null],
    ["abc", "Tolvex", 25, null],
    [
      "0.01",
      "Tolvex",
      0.06,
      "积分时间 0.01 ms 超出设备允许范围 0.06..60000 ms，已设为 0.06 ms",
    ],
    ["0.0604", "Tolvex", 0.06, null],
    ["0.01", "Ocean", 0.01, null],
    [
      "70000",
      "Ocean",
      60000,
      "积分时间 70000 ms 超出设备允许范围 0.001..60000 ms，已设为 60000 ms",
    ],
  ] as const)(
    "integration time %j with a %s device and current 25 gives %f",
    (text, vendor, value, notice) => {
      expect(readIntegrationInput(text, 25, vendor)).toEqual({ value, notice });
    },
  );

  it.each([
    ["400", "400", null],
    ["500", "400", null],
    ["", "400", null],
    ["400.5", "800", { min: 400.5, max: 800 }],
  ])("range %s..%s gives %j", (min, max, range) => {
    expect(parseDisplayRange(min, max)).toEqual(range);
  });

  it.each([
    ["-1e9", "800", { error: WAVELENGTH_RANGE_ERROR }],
    ["-5", "800", { error: WAVELENGTH_RANGE_ERROR }],
    ["400", "1e9", { error: WAVELENGTH_RANGE_ERROR }],
    ["800", "400", { error: DISPLAY_RANGE_ERROR }],
    ["0", "10000", { range: { min: 0, max: 10000 } }],
    ["190", "1100", { range: { min: 190, max: 1100 } }],
  ])("wavelength range %s..%s nm gives %j", (min, max, answer) => {
    expect(parseWavelengthRange(min, max)).toEqual(answer);
  });
});
