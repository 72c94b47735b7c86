// Where the data browser draws its labels over the chart. A label is drawn
// whole or not at all: cut at the plot's edge, "372.27nm" would read
// "72.27nm", a wavelength 300 nm off; and two labels over each other read as
// neither.

export interface PlotArea {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface LabelRequest {
  text: string;
  /** The label's width in pixels, as the canvas measures it. */
  width: number;
  /** Where the label would stand by itself: the middle of its text, px. */
  x: number;
  /** Where the label would stand by itself: the bottom of its text, px. */
  y: number;
}

/** A request as placed: the left end and the bottom of its text, px. */
export type PlacedLabel<R extends LabelRequest> = R & {
  left: number;
  bottom: number;
};

/** How many times a label may move up past labels placed before it. */
export const MAX_LIFTS = 2;

/** Space kept between two labels side by side, px, so they never read as one number. */
export const LABEL_GAP_PX = 6;

const overlaps = (a: PlotArea, b: PlotArea) =>
  a.left < b.right + LABEL_GAP_PX &&
  b.left < a.right + LABEL_GAP_PX &&
  a.top < b.bottom &&
  b.top < a.bottom;

/**
 * Places labels in the order given, the first with the first choice: each is
 * moved sideways into the plot, and up past the labels placed before it
 * that stand in its way (at most MAX_LIFTS times); one that still finds no
 * free place, or is wider than the plot, is left out (null), never drawn cut
 * or covered.
 * `lineHeight` is the height a label takes, with its spacing.
 */
export function placeLabels<R extends LabelRequest>(
  requests: R[],
  area: PlotArea,
  lineHeight: number,
): (PlacedLabel<R> | null)[] {
  const taken: PlotArea[] = [];
  return requests.map((request) => {
    const { width, x, y } = request;
    if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
    if (!(width <= area.right - area.left)) return null;
    const left = Math.min(
      Math.max(x - width / 2, area.left),
      area.right - width,
    );
    let bottom = Math.min(Math.max(y, area.top + lineHeight), area.bottom);
    for (let lift = 0; lift <= MAX_LIFTS; lift += 1) {
      const box = {
        left,
        right: left + width,
        top: bottom - lineHeight,
        bottom,
      };
      if (box.top < area.top) break;
      const below = taken.filter((t) => overlaps(t, box));
      if (below.length === 0) {
        taken.push(box);
        return { ...request, left, bottom };
      }
      // Just above the labels in the way.
      bottom = Math.min(...below.map((t) => t.top));
    }
    return null;
  });
}
