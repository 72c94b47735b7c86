// Writing a CIE measurement: only of a spectrum that is still current, and
// never over an earlier file without the operator's word.

import { writeDataFile } from "../../services/deviceBridge";
import { mayReplace } from "../../services/replaceConfirm";
import {
  buildCieRecord,
  planCieSave,
  writeCieCsv,
  type CieMeasurement,
} from "./cieFiles";

export function staleSpectrumText(failure: string): string {
  return `最近一次采集失败（${failure}），当前光谱是失败前的数据，不能作为新的测量保存`;
}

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
  if (lastFailure !== null) throw new Error(staleSpectrumText(lastFailure));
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
