// What the analysis views compute on each change: the CIE view on every new
// frame (colorimetry of a full spectrum), the data browser on every click of a
// processing option (the whole chain, Fourier low-pass included, over each
// selected file). Frames come ten a second, so colorimetry should take a small
// part of 100 ms; the chain over seven files should feel immediate.
//
//   npx vitest bench --run

import { bench, describe } from "vitest";
import { computePhotometry } from "../colorimetry/colorimetry";
import { fourierDenoise, processChain } from "../processing/dataProcessing";

const spectrum = (n: number) =>
  Array.from(
    { length: n },
    (_, i) =>
      2000 + 40000 * Math.exp(-(((i - n / 2) / 60) ** 2)) + 50 * Math.sin(i),
  );

describe("analysis of one spectrum", () => {
  // A power of two and a pixel count that is not one take different paths.
  for (const n of [2048, 3648]) {
    const values = spectrum(n);
    bench(`Fourier low-pass, ${n} pixels`, () => {
      fourierDenoise(values);
    });
  }

  const values = spectrum(2048);
  bench("the whole chain, 2048 pixels", () => {
    processChain(values, {
      smoothing: true,
      smoothingWidth: 5,
      fourier: true,
      normalize: true,
      derivative: true,
      derivativeOrder: 2,
    });
  });

  const wavelengths = values.map((_, i) => 200 + i * 0.44);
  const powers = values.map((v) => v / 1e6);
  for (const observer of ["cie1931-2", "cie1964-10"]) {
    bench(`colorimetry, 2048 samples, ${observer}`, () => {
      computePhotometry({
        wavelengths,
        powersMwPerNm: powers,
        observer,
        solidAngleEnabled: true,
        wavelengthRange: { min: 380, max: 780 },
      });
    });
  }
});
