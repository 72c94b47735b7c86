import { describe, expect, it, vi } from "vitest";
import { BasicPlatform, Chart } from "chart.js";
import { axisLabels as scaleLabels } from "../../test/axisLabels";
import type { ChartPoint } from "../../processing/peaks";
import {
  chartData,
  chartOptions,
  writeChart,
  type ChartInputs,
} from "./spectrumChartConfig";

/** The labels of one axis of the spectrum chart, 600 px long. */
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
  return scaleLabels(config as never, axis, axis === "x" ? x : y);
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

describe("the live chart", () => {
  // Chart.js without a DOM: a canvas whose 2D context draws nothing.
  function chartOn(
    input: ChartInputs,
    title = "强度 (Counts)",
    platform?: typeof BasicPlatform,
  ) {
    const canvas: Record<string, unknown> = { width: 1200, height: 600 };
    const context: Record<string | symbol, unknown> = {
      canvas,
      measureText: () => ({ width: 10 }),
    };
    canvas.getContext = () =>
      new Proxy(context, {
        get: (target, key) => (key in target ? target[key] : () => undefined),
        set: (target, key, value) => ((target[key] = value), true),
      });
    return new Chart<"line", ChartPoint[]>(canvas as never, {
      type: "line",
      data: chartData(input),
      options: chartOptions(input, title, false),
      ...(platform ? { platform } : {}),
    });
  }

  const frame = (peakAt: number): ChartPoint[] =>
    Array.from({ length: 4096 }, (_, i) => ({
      x: 200 + i * 0.2,
      y: i === peakAt ? 60000 : 2000 + 50 * Math.sin(i),
    }));
  const content = (points: ChartPoint[], extra: Partial<ChartInputs> = {}) => ({
    inputs: {
      points,
      frameCurves: null,
      overlays: [],
      x: { min: 200, max: 1020 },
      y: { min: -1000, max: 70000 },
      baseline: null,
      peaks: [],
      fwhm: null,
      ...extra,
    },
    axisTitle: "强度 (Counts)",
    legend: false,
  });

  it("draws a curve denser than the chart with about one point per pixel, peaks kept", () => {
    const first = content(frame(1000));
    const chart = chartOn(first.inputs);
    const drawn = chart.getDatasetMeta(0).data;
    expect(drawn.length).toBeLessThanOrEqual(chart.width);
    expect(drawn.length).toBeGreaterThan(chart.width / 2);
    expect(Math.max(...chart.data.datasets[0].data.map((p) => p.y))).toBe(
      60000,
    );

    writeChart(chart, first, content(frame(3000)));
    expect(chart.getDatasetMeta(0).data.length).toBeLessThanOrEqual(
      chart.width,
    );
    expect(
      chart.data.datasets[0].data.find((p) => p.y === 60000)?.x,
    ).toBeCloseTo(800);
  });

  it.each([1, 1.5, 2])(
    "draws at the screen's own pixel ratio (%s)",
    (ratio) => {
      // The browser's platform reads the ratio from the window, as here.
      class ScreenPlatform extends BasicPlatform {
        getDevicePixelRatio() {
          return globalThis.devicePixelRatio;
        }
      }
      vi.stubGlobal("devicePixelRatio", ratio);
      try {
        const chart = chartOn(
          content(frame(10)).inputs,
          "强度 (Counts)",
          ScreenPlatform,
        );
        chart.resize(800, 400);
        expect(chart.currentDevicePixelRatio).toBe(ratio);
        expect(chart.canvas.width).toBe(800 * ratio);
      } finally {
        vi.unstubAllGlobals();
      }
    },
  );

  it("takes a new frame into the same datasets and options, redrawn at once", () => {
    const first = content(frame(1000));
    const chart = chartOn(first.inputs);
    const dataset = chart.data.datasets[0];
    const options = chart.config.options;
    const update = vi.spyOn(chart, "update");

    writeChart(chart, first, content(frame(2000)));
    expect(update).toHaveBeenCalledExactlyOnceWith("none");
    expect(chart.data.datasets[0]).toBe(dataset);
    expect(chart.config.options).toBe(options);
    expect(chart.data.datasets[0].data.some((p) => p.x === 600)).toBe(true);
  });

  it("replaces what changed style or axes and drops curves no longer shown", () => {
    const plain = content(frame(1000));
    const chart = chartOn(plain.inputs);
    const withBaseline = content(plain.inputs.points, { baseline: 30000 });
    writeChart(chart, plain, withBaseline);
    expect(chart.data.datasets.map((d) => d.label)).toEqual([
      "光谱",
      "寻峰基线",
    ]);
    expect(chart.data.datasets[1].borderDash).toEqual([6, 4]);

    const zoomed = content(plain.inputs.points, {
      peaks: [{ index: 1000, x: 400, y: 60000 }],
      y: { min: 0, max: 100 },
    });
    writeChart(chart, withBaseline, zoomed);
    expect(chart.data.datasets.map((d) => d.label)).toEqual(["光谱", "峰值"]);
    expect(chart.data.datasets[1].borderDash).toBeUndefined();
    expect(chart.scales.y.max).toBe(100);
  });
});
