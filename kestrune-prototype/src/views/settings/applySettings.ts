// "应用" of the settings view: the working copy checked, completed and
// written, then handed to the application state.

import type { AppState, DualDevice } from "../../state/appStateTypes";
import {
  normalizeSettings,
  type SettingsRecord,
  type ValueRange,
} from "../../state/settingsModel";
import type { VendorName } from "../../services/device/vendor";
import {
  integrationClampedText,
  integrationLimitFor,
} from "../../services/device/integrationTime";
import { SettingsHeldError } from "../../services/settingsFileNotice";
import type { ParameterCalls } from "./deviceCalls";
import { applyRefused, shownWavelengthRange } from "./settingsChecks";
import type { ResetDeps } from "./resetDefaults";

export interface ApplyDeps extends ParameterCalls, ResetDeps {
  writeSettings: (record: SettingsRecord) => Promise<unknown>;
}

export type ApplyOutcome = "refused" | "applied" | "failed";

export const SAVE_FAILED = "保存失败，请检查软件安装目录写入权限";

/** Why "应用" could not write: a held settings file is not a matter of permissions. */
export function saveFailedText(error: unknown): string {
  return error instanceof SettingsHeldError
    ? `保存失败：${error.message}`
    : SAVE_FAILED;
}

function chosenVendor(settings: SettingsRecord): VendorName | null {
  const v = settings.global.spectrometerVendor;
  return v === "Tolvex" || v === "Ocean" ? v : null;
}

/** The notice for a default integration time held to the vendor's range, as the toolbar words it. */
function integrationNotice(
  typed: unknown,
  vendor: VendorName | null,
  kept: number,
): { notice?: string } {
  const { min, max } = integrationLimitFor(vendor);
  if (typeof typed !== "number" || !Number.isFinite(typed)) return {};
  if (typed >= min && typed <= max) return {};
  return { notice: integrationClampedText(typed, vendor, kept) };
}

export async function applySettings(
  working: SettingsRecord,
  state: AppState,
  device: ValueRange,
  deps: ApplyDeps,
): Promise<{
  outcome: ApplyOutcome;
  settings?: SettingsRecord;
  message?: string;
  /** What was applied other than as typed, for the operator. */
  notice?: string;
}> {
  if (applyRefused(working, device)) return { outcome: "refused" };
  const next = structuredClone(working);
  const vendor = chosenVendor(working);
  const typed = working.spectrum.defaultIntegrationTime;
  next.spectrum.defaultIntegrationTime = deps.normalizeIntegrationTimeMs(
    typed,
    state.settings.spectrum.defaultIntegrationTime,
    vendor,
  );
  if (next.spectrum.saveRangeMode === "auto") {
    next.spectrum.saveRange = shownWavelengthRange(
      next.spectrum.xRange,
      device,
    );
  }
  next.calibration.xRange = structuredClone(next.spectrum.xRange);
  const settings = normalizeSettings(next);
  const { defaultIntegrationTime, defaultAverageCount, defaultSmoothCount } =
    settings.spectrum;

  try {
    await deps.writeSettings(settings);
    const dual: DualDevice[] = state.acquisition.dualDevices;
    if (dual.length >= 2) {
      for (const d of dual) {
        await deps.saveDeviceSettings(d.serialNumber || d.id, settings, {
          integrationTime: d.integrationTime,
          averageCount: d.averageCount,
          smoothCount: d.smoothCount,
        });
      }
    } else {
      const serial = deps.snapshotSerial() || state.device.serialNumber;
      if (serial) {
        await deps.saveDeviceSettings(serial, settings, {
          integrationTime: defaultIntegrationTime,
          averageCount: defaultAverageCount,
          smoothCount: defaultSmoothCount,
        });
      }
      deps.dispatch({
        type: "SET_INTEGRATION_TIME",
        payload: defaultIntegrationTime,
      });
      deps.dispatch({
        type: "SET_AVERAGE_COUNT",
        payload: defaultAverageCount,
      });
      deps.dispatch({ type: "SET_SMOOTH_COUNT", payload: defaultSmoothCount });
      try {
        await deps.applyAcquisitionParams(
          defaultIntegrationTime,
          defaultAverageCount,
          defaultSmoothCount,
        );
      } catch (error) {
        console.warn(
          "[SettingsView] apply acquisition params after saving settings failed:",
          error,
        );
      }
    }
  } catch (error) {
    console.warn("[SettingsView] save settings failed:", error);
    return { outcome: "failed", message: saveFailedText(error) };
  }
  deps.dispatch({ type: "APPLY_SETTINGS", payload: settings });
  return {
    outcome: "applied",
    settings,
    ...integrationNotice(typed, vendor, defaultIntegrationTime),
  };
}
