import { describe, expect, it } from "vitest";
import { planckianDuv, xyToUv } from "./planckian";

/** Krystek's published rational approximation of the locus in (u, v), 1000-15000 K. */
function krystekUv(T: number) {
  return {
    u:
      (0.860117757 + 1.54118254e-4 * T + 1.28641212e-7 * T * T) /
      (1 + 8.42420235e-4 * T + 7.08145163e-7 * T * T),
    v:
      (0.317398726 + 4.22806245e-5 * T + 4.20481691e-8 * T * T) /
      (1 - 2.89741816e-5 * T + 1.61456053e-7 * T * T),
  };
}

function uvToXy({ u, v }: { u: number; v: number }) {
  const d = 2 * u - 8 * v + 4;
  return { x: (3 * u) / d, y: (2 * v) / d };
}

const krystek = (kelvin: number) => uvToXy(krystekUv(kelvin));

/** The point `duv` away from the locus at `kelvin`, square to it (+ towards green). */
function offLocus(kelvin: number, duv: number) {
  const a = krystekUv(kelvin - 1);
  const b = krystekUv(kelvin + 1);
  const length = Math.hypot(b.u - a.u, b.v - a.v);
  // Rising temperature runs towards smaller u; its left normal points to larger v.
  const nu = (b.v - a.v) / length;
  const nv = -(b.u - a.u) / length;
  const c = krystekUv(kelvin);
  return uvToXy({ u: c.u + duv * nu, v: c.v + duv * nv });
}

describe("planckianDuv", () => {
  it.each([1000, 1500, 2000, 2856, 4000, 6500, 10000, 15000])(
    "puts the approximated locus point at %d K on the locus",
    (kelvin) => {
      const { x, y } = krystek(kelvin);
      expect(Math.abs(planckianDuv(x, y)!)).toBeLessThan(2e-4);
    },
  );

  it.each([
    ["illuminant A", 0.44757, 0.40745, 0, 2e-4],
    ["D65", 0.31271, 0.32902, 0.0032, 2e-4],
    ["D50", 0.34567, 0.3585, 0.0033, 2e-4],
    // Past the locus's 1000 K end: measured to that end, far away.
    ["the spectrum's red end", 0.7347, 0.2653, -0.176, 1e-3],
  ])("gives %s its published or expected Duv", (_, x, y, duv, tolerance) => {
    expect(Math.abs(planckianDuv(x, y)! - duv)).toBeLessThan(tolerance);
  });

  it.each([
    [2500, 0.02],
    [2500, -0.04],
    [6500, 0.06],
    [6500, -0.01],
  ])("measures a point at %d K set %f off the locus", (kelvin, duv) => {
    const { x, y } = offLocus(kelvin, duv);
    expect(Math.abs(planckianDuv(x, y)! - duv)).toBeLessThan(3e-4);
  });

  it("has no answer without a chromaticity", () => {
    expect(planckianDuv(null, 0.3)).toBeNull();
    expect(planckianDuv(0.3, Number.NaN)).toBeNull();
    expect(xyToUv(1.5, 0)).toBeNull();
  });
});
