// The device service calls that the settings view's actions take as arguments.

import type { VendorName } from "../../services/device/vendor";

export interface ParameterCalls {
  normalizeIntegrationTimeMs: (
    value: unknown,
    fallback: unknown,
    vendor?: VendorName | null,
  ) => number;
  applyAcquisitionParams: (
    ms: number,
    avg: number,
    smooth: number,
  ) => Promise<void>;
}
