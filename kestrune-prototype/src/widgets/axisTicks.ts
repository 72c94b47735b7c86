// Tick labels shared by the page's line charts.

/** The decimals a tick step needs to be written exactly (0 for whole steps). */
function stepDecimals(step: number): number {
  for (let d = 0; d < 6; d += 1) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * Math.max(1, scaled))
      return d;
  }
  return 6;
}

/**
 * A tick label with as many decimals as the step between ticks needs: whole
 * numbers for the usual ranges, fractions where the range is small (an
 * absorbance of -0.2 to 3), so that no two ticks read the same.
 */
export function tickLabel(
  value: number | string,
  _index: number,
  ticks: { value: number }[],
): string {
  let step = Infinity;
  for (let i = 1; i < ticks.length; i += 1) {
    const gap = Math.abs(ticks[i].value - ticks[i - 1].value);
    if (gap > 0 && gap < step) step = gap;
  }
  const decimals = Number.isFinite(step) ? stepDecimals(step) : 0;
  return String(Number(Number(value).toFixed(decimals)) || 0);
}
