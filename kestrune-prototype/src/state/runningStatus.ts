import type { AcquisitionState } from "./appStateTypes";

/**
 * The spectrum status while continuous acquisition runs: what its latest
 * acquisition did, not what the latest action did beside it.
 */
export function runningStatus(
  acquisition: Pick<AcquisitionState, "lastFailure">,
): "monitoring" | "error" {
  return acquisition.lastFailure === null ? "monitoring" : "error";
}
