// "保存" and "另存为" of the spectrum view: the curve on display, cut to the
// save range, as a mode file with its spectrum CSV, or as the CSV alone.

import { MODE_INFO } from "../../processing/spectrumModes";
import { getVendor } from "../../services/deviceService";
import { mayReplace } from "../../services/replaceConfirm";
import { writeFileOrSay } from "../../services/saveFailure";
import {
  calibrationSummary,
  frameSettings,
} from "../../services/saveMeasurementFrame";
import {
  buildSpectrumCsv,
  buildSpectrumDocument,
  cutToRange,
  resolveSaveRange,
  spectrumCsvPath,
  withModeSuffix,
  type SpectrumAnalysis,
} from "../../services/spectrumFiles";
import type { AppState } from "../../state/appStateTypes";
import { refuseStaleSpectrum } from "../../state/staleSpectrum";
import { baseName, joinPath, parentPath, separatorOf } from "../../utils/paths";
import type { SpectrumDisplay } from "./spectrumDisplay";

function savedPoints(state: AppState, display: SpectrumDisplay) {
  const range = resolveSaveRange(
    state.settings.spectrum,
    display.modeSeries.wavelengths,
  );
  const series = cutToRange(
    display.modeSeries.wavelengths,
    display.modeSeries.values,
    range,
  );
  const raw = display.stitched
    ? { wavelengths: [], intensities: [] }
    : cutToRange(display.raw.wavelengths, display.raw.values, range);
  return { range, series, raw };
}

function csvText(
  state: AppState,
  display: SpectrumDisplay,
  savedAt: Date,
  points: ReturnType<typeof savedPoints>,
) {
  return buildSpectrumCsv({
    mode: state.spectrum.mode,
    savedAt,
    wavelengths: points.series.wavelengths,
    raw: points.raw.intensities,
    values: points.series.intensities,
    params: frameSettings(state.acquisition.latestSpectrum, state),
    projectName: state.settings.global.projectName,
    deviceModel: state.device.deviceType,
    deviceSerial: state.device.serialNumber,
    saveRange: points.range,
    warning: display.warning,
  });
}

/**
 * Writes the mode file, then its CSV; the toast text, or null when the
 * operator would not replace a file of that name. A failed write rejects, and
 * so does a curve from before the last failed acquisition.
 */
export async function saveSpectrum(
  state: AppState,
  display: SpectrumDisplay,
  analysis: SpectrumAnalysis,
  name: string,
  path: string,
): Promise<string | null> {
  const { mode } = state.spectrum;
  const { extension } = MODE_INFO[mode];
  const csvPath = spectrumCsvPath(path, name, extension);
  refuseStaleSpectrum(state.acquisition.lastFailure);
  if (!(await mayReplace([path, csvPath], "保存数据"))) return null;
  const savedAt = new Date();
  const points = savedPoints(state, display);
  const document = buildSpectrumDocument({
    form: "full",
    mode,
    savedAt,
    series: points.series,
    warning: display.warning,
    raw: points.raw,
    pixelCount: state.acquisition.latestSpectrum?.wavelengths.length ?? 0,
    params: frameSettings(state.acquisition.latestSpectrum, state),
    projectName: state.settings.global.projectName,
    projectPath: state.settings.global.projectPath,
    source: "save",
    vendor: getVendor(),
    deviceModel: state.device.deviceType,
    deviceSerial: state.device.serialNumber,
    calibration: calibrationSummary(state),
    saveRange: points.range,
    analysis,
  });
  await writeFileOrSay(path, document);
  await writeFileOrSay(csvPath, csvText(state, display, savedAt, points));
  // The CSV's folder and name, joined as the path itself joins them.
  const csvShown = `${baseName(parentPath(csvPath))}${separatorOf(csvPath)}${baseName(csvPath)}`;
  return `已保存 ${name}${extension} 和 ${csvShown}`;
}

/** Writes the spectrum CSV alone into `folder`; the toast text, or null as above. */
export async function saveSpectrumAs(
  state: AppState,
  display: SpectrumDisplay,
  name: string,
  folder: string,
): Promise<string | null> {
  const stem = withModeSuffix(name, MODE_INFO[state.spectrum.mode].extension);
  const path = joinPath(folder, `${stem}.csv`);
  refuseStaleSpectrum(state.acquisition.lastFailure);
  if (!(await mayReplace([path], "另存为数据"))) return null;
  const points = savedPoints(state, display);
  await writeFileOrSay(path, csvText(state, display, new Date(), points));
  return `已另存为 ${stem}.csv`;
}
