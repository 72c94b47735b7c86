// Making a project the one in force, and the default project beside the
// program that stands in while the operator has chosen none.

import {
  createProjectFolders,
  getExecutableDir,
} from "../services/deviceBridge";
import { writeSettings } from "../services/settingsFiles";
import type { AppAction } from "../state/appReducer";
import type { AppState } from "../state/appStateTypes";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import {
  normalizeSettings,
  projectDataPath,
  type SettingsRecord,
} from "../state/settingsModel";
import { joinPath } from "../utils/paths";
import { registerCurrentProject } from "./projectRegistry";

export const DEFAULT_PROJECT_NAME = "default";
export const LEGACY_DEFAULT_PROJECT_PATH = "C:\\Program Files\\Kestrune\\data";

export interface StoreHandle {
  getState: () => AppState;
  dispatch: (action: AppAction) => void;
}

/** The settings with a project in force; the derived paths follow in the normaliser. */
export function settingsWithProject(
  settings: SettingsRecord,
  path: string,
  name: string,
  serial: string,
): SettingsRecord {
  const data = projectDataPath(path);
  return normalizeSettings({
    ...settings,
    spectrum: { ...settings.spectrum, dataPath: data },
    global: {
      ...settings.global,
      projectPath: path,
      dataRootPath: path,
      autoSavePath: data,
      projectName: name,
      serialNumber: serial,
    },
  });
}

export function switchProject(
  store: StoreHandle,
  path: string,
  name = "",
  serial = "",
): SettingsRecord {
  const state = store.getState();
  const owner =
    serial || currentDeviceSerial(state) || state.settings.global.serialNumber;
  const settings = settingsWithProject(state.settings, path, name, owner);
  store.dispatch({ type: "APPLY_SETTINGS", payload: settings });
  writeSettings(settings).catch((error) => {
    console.warn("[App] save project settings failed:", error);
  });
  return settings;
}

/** Whether the settings name a project of the operator's, rather than none or the old default. */
export function settingsNameNoProject(settings: SettingsRecord): boolean {
  const { projectName, projectPath } = settings.global;
  return (
    (projectName === "" || projectName === DEFAULT_PROJECT_NAME) &&
    (projectPath === "" || projectPath === LEGACY_DEFAULT_PROJECT_PATH)
  );
}

export async function ensureDefaultProject(
  store: StoreHandle,
  serial = "",
): Promise<string | null> {
  const dir = await getExecutableDir();
  if (!dir) return null;
  const path = joinPath(dir, DEFAULT_PROJECT_NAME);
  await createProjectFolders(path, DEFAULT_PROJECT_NAME);
  if (serial) await registerCurrentProject(serial, DEFAULT_PROJECT_NAME, path);
  switchProject(store, path, DEFAULT_PROJECT_NAME, serial);
  return path;
}
