import { describe, expect, it } from "vitest";
import { WARN_NEED_CALIBRATION } from "../../processing/spectrumProcessing";
import type { SpectrumFrame } from "../../services/deviceService";
import type { RadiometricCalibration } from "../../services/spectrumRecordTypes";
import { initialAppState, type AppState } from "../../state/appStateTypes";
import { spectralLocus, diagramPoint, labelPosition } from "./cieChart";
import { powerDistribution, WARN_NO_INPUT } from "./ciePower";
import { trackYRange, type TrackerState } from "./yRangeTracker";

const axis = (from: number, n: number) =>
  Array.from({ length: n }, (_, i) => from + i * 10);

function calibration(
  serial: string,
  wavelengths: number[],
  k: number,
): RadiometricCalibration {
  return {
    deviceSerial: serial,
    deviceModel: "",
    wavelengths,
    responseCoefficients: wavelengths.map(() => k),
    standardLampFile: "",
    capturedAt: "",
    params: { integrationTimeMs: 100, averageCount: 1, smoothingCount: 1 },
  };
}

function frame(
  serial: string,
  wavelengths: number[],
  counts: number,
  label = "",
): SpectrumFrame {
  return {
    wavelengths,
    intensities: wavelengths.map(() => counts),
    serialNumber: serial,
    label,
    params: { integrationTime: 100, averageCount: 1, smoothCount: 1 },
  };
}

function stateWith(
  frames: SpectrumFrame[],
  patch: Partial<AppState["spectrum"]> = {},
) {
  const state = initialAppState();
  state.acquisition.latestSpectra = frames;
  state.acquisition.latestSpectrum = frames[0] ?? null;
  state.spectrum = { ...state.spectrum, ...patch };
  return state;
}

const ctx = { deviceSerial: "ACTIVE", vendor: "Tolvex", now: new Date(0) };

describe("powerDistribution", () => {
  const uv = axis(400, 5); // 400..440
  const nir = axis(430, 5); // 430..470

  it("stitches the traces of two calibrated devices", () => {
    const d = powerDistribution(
      stateWith([frame("S1", uv, 100, "UV"), frame("S2", nir, 100, "NIR")], {
        storedCalibrations: {
          S1: calibration("S1", uv, 0.001),
          S2: calibration("S2", nir, 0.002),
        },
      }),
      ctx,
    );
    expect(d.wavelengths[0]).toBe(400);
    expect(d.wavelengths[d.wavelengths.length - 1]).toBe(470);
    // 100 counts * k / 0.1 s
    expect(d.values[0]).toBeCloseTo(1, 12);
    expect(d.values[d.values.length - 1]).toBeCloseTo(2, 12);
    expect(d.traceWarnings).toEqual([]);
    expect(d.devices.map((e) => e.serial)).toEqual(["S1", "S2"]);
  });

  it("leaves out a device without calibration and names it", () => {
    const d = powerDistribution(
      stateWith([frame("S1", uv, 100, "UV"), frame("S2", nir, 100)], {
        storedCalibrations: { S1: calibration("S1", uv, 0.001) },
        // Not used with two spectra: it cannot be told whose it is.
        storedCalibration: calibration("S2", nir, 0.5),
      }),
      ctx,
    );
    expect(d.wavelengths).toEqual(uv);
    expect(d.traceWarnings).toEqual([`S2: ${WARN_NEED_CALIBRATION}`]);
  });

  it("uses the general calibration for a single spectrum", () => {
    const d = powerDistribution(
      stateWith([frame("", uv, 50)], {
        storedCalibration: calibration("ACTIVE", uv, 0.004),
      }),
      ctx,
    );
    expect(d.values).toEqual(uv.map(() => 2));
    expect(d.devices[0].serial).toBe("ACTIVE");
  });

  it("warns when there is no spectrum", () => {
    const d = powerDistribution(stateWith([]), ctx);
    expect(d.warning).toBe(WARN_NO_INPUT);
    expect(d.inputCount).toBe(0);
  });
});

describe("trackYRange", () => {
  const context = {
    band: { min: 400, max: 700 },
    observer: "cie1931-2",
    areaCm2: 1,
  };
  const step = (
    prev: TrackerState | null,
    values: number[],
    now: number,
    c = context,
  ) => trackYRange("power", prev, values, c, now);

  it("grows at once and shrinks only after a second inside 60 %", () => {
    const first = step(null, [0, 100], 0)!;
    expect(first.current).toEqual({ min: -15, max: 115 });
    const grown = step(first, [0, 110], 10)!;
    expect(grown.current.max).toBeCloseTo(126.5, 9);

    const small = [0, 20];
    const waiting = step(grown, small, 100)!;
    expect(waiting.current).toEqual(grown.current);
    const stillWaiting = step(waiting, small, 1099)!;
    expect(stillWaiting.current).toEqual(grown.current);
    const shrunk = step(stillWaiting, small, 1100)!;
    expect(shrunk.current).toEqual({ min: -3, max: 23 });
  });

  it("starts over when the band changes and forgets data without values", () => {
    const first = step(null, [0, 100], 0)!;
    const moved = step(first, [0, 10], 5, {
      ...context,
      band: { min: 380, max: 700 },
    })!;
    expect(moved.current.max).toBeCloseTo(11.5, 9);
    expect(step(first, [Number.NaN], 10)).toBeNull();
  });
});

describe("chromaticity diagram", () => {
  it("draws the locus through the spectral colours and places the label inside", () => {
    const locus = spectralLocus("cie1931-2");
    expect(locus).toHaveLength(81);
    // 520 nm lies at the top of the horseshoe, 700 nm at its red corner.
    expect(locus[28].y).toBeCloseTo(0.8338, 3);
    expect(locus[64].x).toBeCloseTo(0.7347, 3);
    expect(diagramPoint(0.8, 0.9)).toEqual({ px: 236, py: 24 });
    expect(labelPosition(200, 5)).toEqual({ lx: 114, ly: 16 });
    expect(labelPosition(100, 100)).toEqual({ lx: 108, ly: 92 });
  });
});
