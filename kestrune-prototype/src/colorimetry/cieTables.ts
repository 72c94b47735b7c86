// The CIE colour-matching functions of both standard observers at 1 nm, parsed
// once when the page loads. After parsing, row k of each table holds 360 + k nm,
// which lets the look-up index a row directly.

import table2deg from "./data/cie1931_2deg.csv?raw";
import table10deg from "./data/cie1964_10deg.csv?raw";

export type ObserverKey = "cie1931-2" | "cie1964-10";

export interface CmfRow {
  wavelength: number;
  x: number;
  y: number;
  z: number;
}

/** A field as a number; an empty field is no number (Number("") would read it as 0). */
function field(text: string | undefined): number {
  const t = text?.trim() ?? "";
  return t === "" ? Number.NaN : Number(t);
}

/** Rows with four finite numbers, sorted by wavelength; anything else (the header) is skipped. */
export function parseCmfTable(text: string): CmfRow[] {
  const rows: CmfRow[] = [];
  for (const line of text.split("\n")) {
    const cells = line.split(",");
    const [wavelength, x, y, z] = cells.slice(0, 4).map(field);
    if (![wavelength, x, y, z].every(Number.isFinite)) continue;
    rows.push({ wavelength, x, y, z });
  }
  return rows.sort((a, b) => a.wavelength - b.wavelength);
}

export const cieTables: Readonly<Record<ObserverKey, readonly CmfRow[]>> = {
  "cie1931-2": parseCmfTable(table2deg),
  "cie1964-10": parseCmfTable(table10deg),
};
