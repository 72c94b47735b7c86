import { describe, expect, it } from "vitest";
import { LinearScale } from "chart.js";
import { chartOptions, type ChartInputs } from "./spectrumChartConfig";

/** The labels Chart.js's linear scale gives an axis of these options, 600 px long. */
function axisLabels(axis: "x" | "y", x: [number, number], y: [number, number]) {
  const input: ChartInputs = {
    points: [],
    frameCurves: null,
    overlays: [],
    x: { min: x[0], max: x[1] },
    y: { min: y[0], max: y[1] },
    baseline: null,
    peaks: [],
    fwhm: null,
  };
  const config = chartOptions(input, "吸光度 (Abs)", false).scales![axis]!;
  const ticks = config.ticks as Record<string, unknown> & {
    callback: (v: number, i: number, t: { value: number }[]) => string;
  };
  // Chart.js resolves options through proxies; plain objects do for its tick maths.
  const options: Record<string, unknown> = {
    ...config,
    position: axis === "x" ? "bottom" : "left",
    bounds: "ticks",
    grace: 0,
    beginAtZero: false,
    ticks: { minRotation: 0, font: { size: 12, lineHeight: 1.2 }, ...ticks },
  };
  const tickOptions = options.ticks as Record<string, unknown>;
  options.setContext = () => options;
  tickOptions.setContext = () => tickOptions;
  const scale = new LinearScale({
    id: axis,
    type: "linear",
    ctx: null,
    chart: { options: {}, getContext: () => ({}) },
  } as never);
  scale.init(options as never);
  Object.assign(scale, { width: 600, height: 600 });
  scale.determineDataLimits();
  const built = scale.buildTicks();
  return built.map((t, i) => ticks.callback(t.value, i, built));
}

describe("spectrum chart axes", () => {
  it.each([
    ["y", [300, 1100], [-0.2, 3], ["0", "0.5", "1", "1.5", "2", "2.5", "3"]],
    ["y", [300, 1100], [0.02, 0.06], ["0.02", "0.03", "0.04", "0.05", "0.06"]],
    [
      "y",
      [300, 1100],
      [-1380, 50000],
      ["0", "10000", "20000", "30000", "40000", "50000"],
    ],
    [
      "x",
      [200, 1100],
      [0, 1],
      ["200", "300", "400", "500", "600", "700", "800", "900", "1000", "1100"],
    ],
    [
      "x",
      [500.1, 500.5],
      [0, 1],
      [
        "500.1",
        "500.15",
        "500.2",
        "500.25",
        "500.3",
        "500.35",
        "500.4",
        "500.45",
        "500.5",
      ],
    ],
  ] as const)("%s axis over %j / %j reads %j", (axis, x, y, labels) => {
    const shown = axisLabels(axis, [...x], [...y]);
    expect(shown).toEqual(labels);
    expect(new Set(shown).size).toBe(shown.length);
  });
});
