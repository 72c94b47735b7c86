// How the CIE and EQE views show measured values, and the rounded numbers the
// saved records carry. Very small and very large values switch to exponential
// form so that a column of figures keeps its width.

const present = (v: unknown): v is number =>
  typeof v === "number" && Number.isFinite(v);

export function formatMetric(
  value: number | null | undefined,
  digits = 3,
): string {
  if (!present(value)) return "--";
  const size = Math.abs(value);
  // JavaScript's exponential form already writes the sign and no leading zeros.
  if ((size > 0 && size < 0.001) || size >= 100000) {
    return value.toExponential(3);
  }
  if (size >= 1000) return value.toFixed(1);
  if (size >= 100) return value.toFixed(2);
  return value.toFixed(digits);
}

/** The number that `formatMetric` shows; null when there is none. */
export function roundMetric(
  value: number | null | undefined,
  digits = 3,
): number | null {
  return present(value) ? Number(formatMetric(value, digits)) : null;
}

/** Exactly `decimals` decimals; empty when there is no value. */
export function fixedCell(
  value: number | null | undefined,
  decimals: number,
): string {
  return present(value) ? value.toFixed(decimals) : "";
}

/** The full stored value, read back exactly; empty when there is none. */
export function fullCell(value: number | null | undefined): string {
  return present(value) ? String(value) : "";
}
