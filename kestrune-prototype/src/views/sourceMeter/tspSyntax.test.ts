// The TSP command lists must be valid Lua statements, or the instrument
// rejects them; compile each with the Lua the project's test tools carry.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import {
  buildTsp2450MeasurementConfigCommands,
  buildTsp2600MeasurementConfigCommands,
} from "./workbenchFunctions";

let checker = "";

beforeAll(() => {
  const source = fileURLToPath(
    new URL("../../test/luaSyntaxCheck.c", import.meta.url),
  );
  checker = path.join(mkdtempSync(path.join(tmpdir(), "tsp-check-")), "check");
  execFileSync("cc", [
    "-I/usr/include/lua5.4",
    source,
    "-o",
    checker,
    "-llua5.4",
  ]);
});

function compile(chunks: string[]): string[] {
  const out = execFileSync(checker, {
    input: chunks.join("\0") + "\0",
  }).toString();
  return out.trim().split("\n");
}

const cases = [
  ...["voltage", "current"].flatMap((sourceMode) =>
    ["auto", "0.00001", "2"].flatMap((sourceRange) => [
      buildTsp2450MeasurementConfigCommands({
        sourceMode,
        sourceRange,
        compliance: 20,
        nplc: 0.0001,
        autoZero: false,
        sourceReadback: true,
        terminal: "REAR",
        wiring: "4-wire",
      }),
      buildTsp2600MeasurementConfigCommands({
        channel: "smub",
        sourceMode,
        sourceRange,
        compliance: 0.5,
        nplc: 50,
      }),
    ]),
  ),
].flat();

describe("TSP command lists", () => {
  it("compile as Lua, one statement per command", () => {
    expect(compile(cases)).toEqual(cases.map(() => "ok"));
  });

  it("the checker itself rejects broken text", () => {
    expect(
      compile(["smu.source.range = 1.000000e-8", "smu.source.range = = 1"])[1],
    ).toMatch(/unexpected symbol/);
  });
});
