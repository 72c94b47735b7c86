// The labels Chart.js's linear scale gives one axis of a chart's options, without a DOM.

import { LinearScale, type ScaleOptions } from "chart.js";

export function axisLabels(
  config: ScaleOptions<"linear">,
  axis: "x" | "y",
  range: [number, number],
  length = 600,
): string[] {
  const ticks = config.ticks as unknown as Record<string, unknown> & {
    callback: (v: number, i: number, t: { value: number }[]) => string;
  };
  // Chart.js resolves options through proxies; plain objects do for its tick maths.
  const options: Record<string, unknown> = {
    ...config,
    min: range[0],
    max: range[1],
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
  Object.assign(scale, { width: length, height: length });
  scale.determineDataLimits();
  const built = scale.buildTicks();
  return built.map((t, i) => ticks.callback(t.value, i, built));
}
