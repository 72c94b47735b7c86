// The measurement set-ups the workbench sends, kept in a file the program's
// tests send to the simulated instruments and read back: this holds the file
// to what the builders make, so those tests always see the page's own lists
// (a change to a builder shows here as the lists to put into the file).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { measurementCommandsFor } from "./workbenchSettings";
import { initialWorkbenchState } from "./workbenchState";

const FIXTURE = fileURLToPath(
  new URL(
    "../../../../halvora/tests/fixtures/workbench_setups.json",
    import.meta.url,
  ),
);

interface Fixture {
  settings: Record<string, unknown>;
  setups: { protocolId: string; channel: string; commands: string[] }[];
}

const fixture = JSON.parse(readFileSync(FIXTURE, "utf8")) as Fixture;

const built = () =>
  fixture.setups.map(({ protocolId, channel }) => ({
    protocolId,
    channel,
    commands: measurementCommandsFor({
      ...initialWorkbenchState(),
      ...fixture.settings,
      protocolId,
      channel,
    }),
  }));

describe("the set-ups the program's tests send", () => {
  it("are the lists the workbench builds", () => {
    expect(built()).toEqual(fixture.setups);
  });
});
