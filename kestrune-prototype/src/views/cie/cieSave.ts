// Writing a CIE measurement: only of a spectrum that is still current, and
// never over an earlier file without the operator's word.

import { writeDataFile } from "../../services/deviceBridge";
import { mayReplace } from "../../services/replaceConfirm";
import { refuseStaleSpectrum } from "../../state/staleSpectrum";
import {
  buildCieRecord,
  planCieSave,
  writeCieCsv,
  type CieMeasurement,
} from "./cieFiles";

/**
 * Writes the record (save) and the CSV; the notice, or null when the
 * operator would not replace an existing file. `lastFailure` is the error of
 * an acquisition that failed after the spectrum was taken: the chromaticity
 * would be an old one under the current time, so the save is refused.
 */
export async function saveCieMeasurement(
  kind: "save" | "saveAs",
  base: string,
  fullPath: string,
  measurement: CieMeasurement,
  lastFailure: string | null,
): Promise<string | null> {
  refuseStaleSpectrum(lastFailure);
  const plan = planCieSave(kind, base, fullPath, measurement.projectPath);
  const paths = plan.recordPath
    ? [plan.recordPath, plan.csvPath]
    : [plan.csvPath];
  const title = kind === "save" ? "保存 CIE 数据" : "另存为 CIE 数据";
  if (!(await mayReplace(paths, title))) return null;
  if (plan.recordPath) {
    await writeDataFile(plan.recordPath, buildCieRecord(measurement));
  }
  await writeDataFile(plan.csvPath, writeCieCsv(measurement));
  return plan.notice;
}
