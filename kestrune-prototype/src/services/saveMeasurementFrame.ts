// Saving one acquired frame into the project: the single shot's mode file in
// "data" and the timed auto-save's CSV in "autosave".

import { processSpectrum } from "../processing/spectrumProcessing";
import { calibrationRange } from "../processing/spectrumProcessing";
import type { AppState } from "../state/appStateTypes";
import { joinPath } from "../utils/paths";
import { pathExists } from "./deviceBridge";
import {
  getDeviceSnapshot,
  getVendor,
  type SpectrumFrame,
} from "./deviceService";
import { appendLog } from "./logService";
import { writeFileOrSay } from "./saveFailure";
import {
  buildAutoSaveCsv,
  buildSpectrumDocument,
  projectFallbackName,
  reducedModeFileName,
  uniqueName,
  type AcquisitionSettings,
  type AutoSaveFrameOptions,
  type CalibrationSummary,
} from "./spectrumFiles";
import {
  buildSpectrumRecord,
  isValidRadiometricCalibration,
} from "./spectrumRecords";

export interface SaveFrameOptions extends AutoSaveFrameOptions {
  targetDir?: string;
  force?: boolean;
  csv?: boolean;
}

export interface SaveContext {
  getState: () => AppState;
  setTip: (tip: string) => void;
}

/** The parameters a frame was exposed with; the controls' when it does not say. */
export function frameSettings(
  frame: SpectrumFrame | null | undefined,
  state: AppState,
): AcquisitionSettings {
  const { integrationTime, averageCount, smoothCount } =
    frame?.params ?? state.acquisition;
  return { integrationTime, averageCount, smoothCount };
}

export function calibrationSummary(state: AppState): CalibrationSummary {
  const { storedDark, storedReference, storedCalibration } = state.spectrum;
  return {
    darkSerial: storedDark?.serial ?? "",
    referenceSerial: storedReference?.serial ?? "",
    hasResponseCalibration:
      (storedCalibration?.responseCoefficients.length ?? 0) > 0,
  };
}

// Names handed out but not yet on disk, so that two saves racing through the
// existence check cannot pick the same one. Once written, the disk answers.
const issued = new Set<string>();

async function freePath(folder: string, name: string): Promise<string> {
  const unique = await uniqueName(name, async (candidate) => {
    const path = joinPath(folder, candidate);
    return issued.has(path) || (await pathExists(path));
  });
  const path = joinPath(folder, unique);
  issued.add(path);
  return path;
}

/**
 * Saves `frame` into the current project; the file's name, or null when there
 * is no project or saving is switched off. A failed write rejects.
 */
export async function saveMeasurementFrame(
  frame: SpectrumFrame,
  source: "single" | "autosave",
  options: SaveFrameOptions,
  { getState, setTip }: SaveContext,
): Promise<string | null> {
  const state = getState();
  const { projectPath, projectName, autoSave } = state.settings.global;
  if (!projectPath) return null;
  if (!autoSave && !options.force) return null;

  const serial = getDeviceSnapshot().serialNumber || state.device.serialNumber;
  const sample = buildSpectrumRecord(frame, state, serial);
  const { mode, storedDark, storedReference, storedCalibration } =
    state.spectrum;
  // Coefficients made for another device or another axis would turn counts
  // into a power that was never measured; such a calibration counts as none.
  const calibration = isValidRadiometricCalibration(
    storedCalibration,
    serial,
    frame.wavelengths,
  )
    ? storedCalibration
    : null;
  const processed = processSpectrum({
    mode,
    sample,
    dark: storedDark,
    reference: storedReference,
    responseCoefficients: calibration?.responseCoefficients,
    responseWavelengthRange: calibrationRange(calibration),
  });
  const folder = joinPath(projectPath, options.targetDir ?? "data");
  const savedAt = new Date();

  let path: string;
  if (options.csv) {
    // The CSV has no place for a warning and nobody watches an unattended
    // step: a spectrum that could not be processed into its mode fails the
    // step with the reason, rather than leaving counts under the mode's unit.
    if (processed.warning !== null) throw new Error(processed.warning);
    const { name, text } = buildAutoSaveCsv({
      mode,
      savedAt,
      wavelengths: frame.wavelengths,
      values: processed.values,
      serial: serial || "",
      params: frameSettings(frame, state),
      options,
    });
    path = await freePath(folder, name);
    await writeFileOrSay(path, text).finally(() => issued.delete(path));
  } else {
    const name = reducedModeFileName(projectName, projectPath, mode, savedAt);
    const document = buildSpectrumDocument({
      form: "reduced",
      mode,
      savedAt,
      series: { wavelengths: frame.wavelengths, intensities: processed.values },
      warning: processed.warning,
      raw: { wavelengths: frame.wavelengths, intensities: frame.intensities },
      pixelCount: frame.wavelengths.length,
      params: frameSettings(frame, state),
      projectName: projectFallbackName(projectName, projectPath),
      projectPath,
      source,
      vendor: getVendor(),
      deviceModel: state.device.deviceType,
      deviceSerial: serial || "",
      calibration: calibrationSummary(state),
    });
    path = await freePath(folder, name);
    await writeFileOrSay(path, document).finally(() => issued.delete(path));
  }
  const fileName = path.slice(folder.length + 1);
  setTip(`自动保存成功: ${fileName}`);
  void appendLog({
    projectPath,
    category: "acquisition",
    message: `自动保存光谱: ${fileName}`,
  });
  return fileName;
}
