// The processing of one 4096-pixel frame, at up to ten frames per second: the
// mode values, display smoothing, peak tracking and the chart data. It times
// the page's own arithmetic only; what a whole frame costs the main thread in
// the browser (chart drawing, rendering, reading the answers) is measured by
// bench/page_frame.mjs.
//
//   npx vitest bench --run src/bench/processing.bench.ts

import { bench, describe } from "vitest";
import {
  computeFwhm,
  findLocalPeak,
  findPeaksAboveBaseline,
} from "../processing/peaks";
import {
  processSpectrum,
  stitchPowerTraces,
} from "../processing/spectrumProcessing";
import type { SpectrumRecord } from "../services/spectrumRecordTypes";
import { initialAppState } from "../state/appStateTypes";
import { chartData } from "../views/spectrum/spectrumChartConfig";
import { computeDisplay, toPoints } from "../views/spectrum/spectrumDisplay";

const N = 4096;
const wavelengths = Array.from({ length: N }, (_, i) => 200 + i * 0.22);
const counts = wavelengths.map(
  (w) => 2000 + 40000 * Math.exp(-((w - 650) ** 2) / 800) + Math.random() * 50,
);
const record = (intensities: number[]): SpectrumRecord => ({
  wavelengths,
  intensities,
  params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
  vendor: null,
  model: "",
  serial: "B1",
  capturedAt: "",
});
const dark = record(wavelengths.map(() => 1900));
const white = record(wavelengths.map(() => 50000));

const state = initialAppState();
state.acquisition.latestSpectrum = { wavelengths, intensities: counts };
state.acquisition.latestSpectra = [state.acquisition.latestSpectrum];
state.spectrum.storedDark = dark;
state.spectrum.storedReference = white;

const trace = (from: number) => ({
  serial: "",
  label: "",
  wavelengths: wavelengths.map((w) => w + from),
  values: counts,
});

describe("one 4096-pixel frame", () => {
  for (const mode of ["counts", "abs"] as const) {
    bench(`view model and chart data, mode ${mode}`, () => {
      state.spectrum = { ...state.spectrum, mode };
      const display = computeDisplay(state);
      chartData({
        points: display.points,
        frameCurves: display.frameCurves,
        overlays: [],
        x: { min: 200, max: 1100 },
        y: { min: 0, max: 70000 },
        baseline: null,
        peaks: [],
        fwhm: null,
      });
    });
  }

  bench("transmittance values alone", () => {
    processSpectrum({
      mode: "trans",
      sample: record(counts),
      dark,
      reference: white,
    });
  });

  bench("peak tracking with FWHM", () => {
    const points = toPoints(wavelengths, counts);
    const peak = findLocalPeak(points, 2045, 20)!;
    computeFwhm(points, peak);
    findPeaksAboveBaseline(points, 20000);
  });
});

// Power mode with two spectrometers joins both traces on every frame. The
// figure is the median of the timed calls after warm-up: on a shared machine
// the mean is carried by the odd call that loses the processor.
const STITCH_GOAL_MS = 0.5;

describe("two-device power stitching, 2 x 4096 pixels", () => {
  const traces = [trace(0), trace(700)];
  const times: number[] = [];

  bench(
    "stitching two power traces",
    () => {
      const start = performance.now();
      stitchPowerTraces(traces);
      times.push(performance.now() - start);
    },
    {
      teardown: (_task, mode) => {
        if (mode === "run") reportStitching(times);
        times.length = 0;
      },
    },
  );
});

function reportStitching(times: number[]) {
  times.sort((a, b) => a - b);
  const median = times[times.length >> 1];
  const verdict = median <= STITCH_GOAL_MS ? "met" : "NOT met";
  console.log(
    `figure two-device power stitching, 2 x 4096 pixels: ${median.toFixed(3)} ms median, ` +
      `${times[0].toFixed(3)} ms best (goal <= ${STITCH_GOAL_MS} ms) ${verdict}`,
  );
}
