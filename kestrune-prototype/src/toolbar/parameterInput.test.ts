import { describe, expect, it } from "vitest";
import {
  parseCountInput,
  parseDisplayRange,
  parseIntegrationInput,
} from "./parameterInput";

describe("toolbar inputs", () => {
  it.each([
    ["0", 1],
    ["5000", 1000],
    ["abc", 7],
    ["", 7],
    ["2.6", 3],
  ])("count %j with current 7 gives %i", (text, value) => {
    expect(parseCountInput(text, 7)).toBe(value);
  });

  it.each([
    ["", "Tolvex", 25],
    ["  ", "Ocean", 25],
    ["abc", "Tolvex", 25],
    ["0.01", "Tolvex", 0.06],
    ["0.01", "Ocean", 0.01],
    ["70000", "Ocean", 60000],
  ] as const)(
    "integration time %j with a %s device and current 25 gives %f",
    (text, vendor, value) => {
      expect(parseIntegrationInput(text, 25, vendor)).toBe(value);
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
});
