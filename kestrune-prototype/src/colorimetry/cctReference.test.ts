import { describe, expect, it } from "vitest";
import { cieTables } from "./cieTables";
import { correlatedColourTemperature } from "./colorimetry";
import { planckianDuv } from "./planckian";

// A reference apart from the page's locus: Planck's law summed with the 2°
// functions at 1 nm in kelvin, the normal taken by central differences.
function planckUv(kelvin: number) {
  let X = 0;
  let Y = 0;
  let Z = 0;
  for (const { wavelength, x, y, z } of cieTables["cie1931-2"]) {
    const m = wavelength * 1e-9;
    const b = 1 / (m ** 5 * (Math.exp(1.4388e-2 / (m * kelvin)) - 1));
    X += b * x;
    Y += b * y;
    Z += b * z;
  }
  const d = X + 15 * Y + 3 * Z;
  return { u: (4 * X) / d, v: (6 * Y) / d };
}

function tangent(kelvin: number) {
  const h = kelvin * 1e-4;
  const a = planckUv(kelvin - h);
  const b = planckUv(kelvin + h);
  return { du: (b.u - a.u) / (2 * h), dv: (b.v - a.v) / (2 * h) };
}

function uvToXy(u: number, v: number) {
  const d = 2 * u - 8 * v + 4;
  return { x: (3 * u) / d, y: (2 * v) / d };
}

/** The colour `duv` off the locus at `kelvin` along its normal (+ towards green). */
function offLocus(kelvin: number, duv: number) {
  const c = planckUv(kelvin);
  const { du, dv } = tangent(kelvin);
  const n = Math.hypot(du, dv);
  // Rising temperature runs towards smaller u; the green side has larger v.
  return uvToXy(c.u + (duv * dv) / n, c.v - (duv * du) / n);
}

/** Where the locus is square to the line to (x, y): bisection on the dot product. */
function footKelvin(x: number, y: number, lo: number, hi: number) {
  const d = -2 * x + 12 * y + 3;
  const p = { u: (4 * x) / d, v: (6 * y) / d };
  const g = (k: number) => {
    const c = planckUv(k);
    const t = tangent(k);
    return (c.u - p.u) * t.du + (c.v - p.v) * t.dv;
  };
  for (let i = 0; i < 60; i += 1) {
    const mid = (lo + hi) / 2;
    if (Math.sign(g(mid)) === Math.sign(g(lo))) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

const read = (p: { x: number; y: number }) =>
  correlatedColourTemperature(p.x, p.y)!;

describe("correlated colour temperature off the locus", () => {
  it.each([
    [1001, -0.02],
    [1001, 0.02],
    [1500, 0.02],
    [2856, -0.02],
    [4000, 0.01],
    [6504, -0.02],
    [6504, 0],
    [6504, 0.02],
    [8000, -0.02],
    [10000, -0.02],
    [10000, 0],
    [10000, 0.02],
    [15000, 0.02],
    [20000, -0.02],
    [20000, 0],
    [20000, 0.02],
    [50000, -0.049],
    [99000, 0.02],
  ])("reads %d K set %f off the locus as that temperature", (kelvin, duv) => {
    const p = offLocus(kelvin, duv);
    expect(Math.abs(read(p) - kelvin)).toBeLessThan(kelvin * 1e-6);
    expect(Math.abs(planckianDuv(p.x, p.y)! - duv)).toBeLessThan(1e-6);
  });

  // D65 as two common tables give its chromaticity.
  it.each([
    [0.31271, 0.32902, 6503.65],
    [0.31272, 0.32903, 6503.03],
  ])("reads D65 at (%f, %f) as its nearest locus point", (x, y, about) => {
    const foot = footKelvin(x, y, 6000, 7000);
    expect(Math.abs(foot - about)).toBeLessThan(0.01);
    expect(Math.abs(correlatedColourTemperature(x, y)! - foot)).toBeLessThan(
      0.01,
    );
  });

  // 1 K hotter reads 1 K hotter: no plateau on the corners of a polygon, no jump.
  it.each([
    [1001, 1041, -0.02],
    [9975, 10025, 0.02],
    [9975, 10025, -0.02],
    [19950, 20050, 0.02],
    [98000, 99900, 0.02],
  ])("reads %d to %d K at %f without a step", (from, to, duv) => {
    const step = (to - from) / 50;
    let last = read(offLocus(from, duv));
    for (let kelvin = from + step; kelvin <= to; kelvin += step) {
      const now = read(offLocus(kelvin, duv));
      expect(Math.abs(now - last - step)).toBeLessThan(step * 1e-3);
      last = now;
    }
  });
});
