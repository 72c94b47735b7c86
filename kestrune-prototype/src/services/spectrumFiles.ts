// Measurement files arrive with the live-spectrum work; the shell already
// calls through this entry point.

import type { SpectrumFrame } from "./deviceService";

export interface SaveFrameOptions {
  targetDir?: string;
  force?: boolean;
  csv?: boolean;
  [option: string]: unknown;
}

/** The saved file's name, or null when nothing was saved. */
export async function saveMeasurementFrame(
  _frame: SpectrumFrame,
  _source: "single" | "autosave",
  _options: SaveFrameOptions = {},
): Promise<string | null> {
  return null;
}
