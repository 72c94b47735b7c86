// What the open dialog reads: the folder's files of one mode and the chosen
// files' curves, with what to tell the operator when either comes up empty
// for a reason other than there being nothing there.

import {
  listFilesByExtensionOrFail,
  readJsonFile,
} from "../../services/deviceBridge";
import { readOverlaySeries, type Series } from "../../services/spectrumFiles";
import { baseName, joinPath } from "../../utils/paths";

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== ""
    ? message
    : String(error);
}

/** The store's reason without the kind of failure in front of it, when it gives one. */
function storeReason(error: unknown): string {
  const pieces = messageOf(error).split(" | ");
  return pieces.length > 1 ? pieces.slice(1).join(" | ") : pieces[0];
}

export async function listSpectrumFiles(
  folder: string,
  extension: string,
): Promise<{ files: string[]; problem: string }> {
  try {
    return {
      files: await listFilesByExtensionOrFail(folder, extension),
      problem: "",
    };
  } catch (error) {
    return { files: [], problem: `该目录无法读取: ${storeReason(error)}` };
  }
}

/** A file's curve, or null when it holds no spectrum (or could not be read). */
export async function readSpectrumCurve(path: string): Promise<Series | null> {
  const curve = readOverlaySeries(await readJsonFile(path));
  return curve &&
    curve.wavelengths.length > 0 &&
    curve.intensities.some(Number.isFinite)
    ? curve
    : null;
}

/** The chosen files that hold a curve, in the order chosen, and those that do not. */
export async function readChosenSpectra(
  folder: string,
  chosen: string[],
): Promise<{
  opened: { name: string; data: Series }[];
  empty: string[];
  problem: string;
}> {
  const opened: { name: string; data: Series }[] = [];
  const empty: string[] = [];
  for (const file of chosen) {
    const data = await readSpectrumCurve(joinPath(folder, file));
    if (data) opened.push({ name: baseName(file), data });
    else empty.push(file);
  }
  const problem =
    empty.length === 0
      ? ""
      : `所选文件不含光谱数据: ${empty.map(baseName).join("、")}`;
  return { opened, empty, problem };
}
