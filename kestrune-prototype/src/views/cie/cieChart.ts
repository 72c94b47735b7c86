// The CIE view's chart: four ways to look at the measured distribution, and
// the chromaticity diagram's geometry.

import type { ChartData, ChartDataset, ChartOptions } from "chart.js";
import {
  colorMatchingAt,
  photopicAt,
  type ObserverKey,
} from "../../colorimetry/colorimetry";
import type { ChartPoint } from "../../processing/peaks";
import type { ValueRange } from "../../state/settingsModel";
import type { ChartMode } from "./yRangeTracker";

export const CHART_MODES: { key: ChartMode; button: string; axis: string }[] = [
  { key: "power", button: "光功率", axis: "光功率 (uw/nm)" },
  { key: "irradiance", button: "辐照度", axis: "辐照度 (uw/cm2)" },
  { key: "photopic", button: "V(λ)", axis: "加权光功率 (uw/nm)" },
  { key: "xyz", button: "XYZ", axis: "加权光功率 (uw/nm)" },
];

type Line = ChartDataset<"line", ChartPoint[]>;

function line(
  label: string,
  data: ChartPoint[],
  color: string,
  fill: string | null,
  width = 1.4,
): Line {
  return {
    label,
    data,
    borderColor: color,
    backgroundColor: fill ?? color,
    borderWidth: width,
    pointRadius: 0,
    tension: 0,
    fill: fill ? "origin" : false,
  };
}

const weighted = (points: ChartPoint[], weight: (nm: number) => number) =>
  points.map((p) => ({ x: p.x, y: Math.max(0, p.y) * weight(p.x) }));

/** The data sets of a mode over points of (nm, µW/nm). */
export function chartDatasets(
  mode: ChartMode,
  points: ChartPoint[],
  observer: ObserverKey,
  areaCm2: number,
): Line[] {
  switch (mode) {
    case "irradiance":
      return [
        line(
          "辐照度",
          points.map((p) => ({ x: p.x, y: p.y / areaCm2 })),
          "#7C3AED",
          "rgba(124, 58, 237, 0.08)",
        ),
      ];
    case "photopic":
      return [
        line(
          "V(λ) 加权光功率",
          weighted(points, photopicAt),
          "#0891B2",
          "rgba(8, 145, 178, 0.08)",
        ),
      ];
    case "xyz": {
      const cmf = (pick: "x" | "y" | "z") => (nm: number) =>
        colorMatchingAt(nm, observer)[pick];
      return [
        line("X 加权", weighted(points, cmf("x")), "#DC2626", null, 1.2),
        line("Y 加权", weighted(points, cmf("y")), "#059669", null, 1.2),
        line("Z 加权", weighted(points, cmf("z")), "#2563EB", null, 1.2),
      ];
    }
    default:
      return [line("光功率", points, "#0F766E", "rgba(15, 118, 110, 0.08)")];
  }
}

export function chartData(datasets: Line[]): ChartData<"line", ChartPoint[]> {
  return { datasets };
}

export function chartOptions(
  mode: ChartMode,
  band: ValueRange,
  y: ValueRange | null,
): ChartOptions<"line"> {
  const axis = CHART_MODES.find((m) => m.key === mode)?.axis ?? "";
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: false,
    parsing: false,
    interaction: { mode: "nearest", intersect: false },
    plugins: {
      legend: { display: mode === "xyz" },
      tooltip: { enabled: true, mode: "nearest", intersect: false },
    },
    scales: {
      x: {
        type: "linear",
        min: band.min,
        max: band.max,
        title: { display: true, text: "波长 (nm)" },
      },
      y: {
        type: "linear",
        ...(y ? { min: y.min, max: y.max } : {}),
        title: { display: true, text: axis },
      },
    },
  };
}

// ---------------------------------------------------------------------------
// Chromaticity diagram: 260 x 220 units, x 0..0.8, y 0..0.9 inside a margin of 24.

export const DIAGRAM = { width: 260, height: 220, margin: 24 } as const;

export function diagramPoint(x: number, y: number): { px: number; py: number } {
  return { px: 24 + (x / 0.8) * 212, py: 196 - (y / 0.9) * 172 };
}

/** The spectral locus at 380, 385, ... 780 nm; wavelengths where x̄ + ȳ + z̄ is 0 are left out. */
export function spectralLocus(
  observer: ObserverKey,
): { x: number; y: number }[] {
  const locus: { x: number; y: number }[] = [];
  for (let nm = 380; nm <= 780; nm += 5) {
    const t = colorMatchingAt(nm, observer);
    const sum = t.x + t.y + t.z;
    if (sum === 0) continue;
    locus.push({ x: t.x / sum, y: t.y / sum });
  }
  return locus;
}

/** Where the point's label goes: right of the dot, or left when the dot is far right. */
export function labelPosition(
  px: number,
  py: number,
): { lx: number; ly: number } {
  const lx = px > 0.62 * DIAGRAM.width ? px - 86 : px + 8;
  const ly = Math.min(210, Math.max(16, py - 8));
  return { lx, ly };
}
