import { describe, expect, it } from "vitest";
import {
  LABEL_GAP_PX,
  MAX_LIFTS,
  placeLabels,
  type LabelRequest,
  type PlotArea,
} from "./labelPlacement";

const area: PlotArea = { left: 50, top: 10, right: 650, bottom: 410 };
const LINE = 14;
const label = (x: number, y: number, width = 96): LabelRequest => ({
  text: `${x}`,
  width,
  x,
  y,
});
const place = (requests: LabelRequest[]) =>
  placeLabels(requests, area, LINE).map((p) => (p ? [p.left, p.bottom] : null));

/** Every label placed lies whole inside the plot, and none touches another. */
function expectApart(requests: LabelRequest[]) {
  const boxes = placeLabels(requests, area, LINE)
    .filter((p) => p !== null)
    .map((p) => ({
      left: p.left,
      right: p.left + p.width,
      top: p.bottom - LINE,
      bottom: p.bottom,
    }));
  for (const [i, a] of boxes.entries()) {
    expect(a.left).toBeGreaterThanOrEqual(area.left);
    expect(a.right).toBeLessThanOrEqual(area.right);
    expect(a.top).toBeGreaterThanOrEqual(area.top);
    expect(a.bottom).toBeLessThanOrEqual(area.bottom);
    for (const b of boxes.slice(i + 1)) {
      const apart =
        a.right + LABEL_GAP_PX <= b.left ||
        b.right + LABEL_GAP_PX <= a.left ||
        a.bottom <= b.top ||
        b.bottom <= a.top;
      expect(apart, JSON.stringify([a, b])).toBe(true);
    }
  }
  return boxes.length;
}

describe("placeLabels", () => {
  it.each([
    ["alone in the middle", [label(300, 200)], [[252, 200]]],
    // The label of a peak by the left edge moves in, whole.
    ["by the left edge", [label(55, 200)], [[50, 200]]],
    ["by the right edge", [label(648, 200)], [[554, 200]]],
    ["above the top", [label(300, 4)], [[252, 24]]],
    ["wider than the plot", [label(300, 200, 601)], [null]],
    ["at no position", [label(Number.NaN, 200)], [null]],
    // The first keeps its place; the next one up moves a line.
    [
      "two close peaks",
      [label(300, 200), label(310, 205)],
      [
        [252, 200],
        [262, 186],
      ],
    ],
    [
      "two peaks far enough apart",
      [label(300, 200), label(402, 200)],
      [
        [252, 200],
        [354, 200],
      ],
    ],
    [
      "touching but for the gap",
      [label(300, 200), label(400, 200)],
      [
        [252, 200],
        [352, 186],
      ],
    ],
    // No line free below the top: the lower peak's label is left out whole.
    [
      "two close peaks at the top",
      [label(300, 20), label(310, 24)],
      [[252, 24], null],
    ],
  ])("places a label %s", (_, requests, expected) => {
    expect(place(requests)).toEqual(expected);
  });

  it(`moves a label at most ${MAX_LIFTS} times, then leaves it out`, () => {
    const stack = Array.from({ length: MAX_LIFTS + 2 }, () => label(300, 300));
    expect(place(stack)).toEqual([
      ...Array.from({ length: MAX_LIFTS + 1 }, (_, k) => [252, 300 - k * LINE]),
      null,
    ]);
  });

  it("keeps many peaks' labels inside the plot and off each other", () => {
    const comb = Array.from({ length: 12 }, (_, i) =>
      label(52 + i * 9, 30 + ((i * 7) % 5) * 4),
    );
    expect(expectApart(comb)).toBeGreaterThan(1);
    const spread = Array.from({ length: 12 }, (_, i) =>
      label(50 + i * 50, 100 + (i % 3) * 5, 80),
    );
    expect(expectApart(spread)).toBe(12);
  });
});
