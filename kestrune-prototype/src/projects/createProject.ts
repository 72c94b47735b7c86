// Making a new project folder the one in force. The device's registry names
// a project only once the settings do: the next start opens the registry's
// current project, so one whose settings write failed must not be found there.

import { createProjectFolders } from "../services/deviceBridge";
import { settingsWriteHold, writeSettings } from "../services/settingsFiles";
import { registerCurrentProject } from "./projectRegistry";
import { settingsWithProject, type StoreHandle } from "./projectSwitch";

export async function createProject(
  store: StoreHandle,
  serial: string,
  path: string,
  name: string,
): Promise<void> {
  // A held settings file refuses the write below; fail before any folder is made.
  const held = settingsWriteHold();
  if (held) throw new Error(held);
  await createProjectFolders(path, name);
  const settings = settingsWithProject(
    store.getState().settings,
    path,
    name,
    serial,
  );
  await writeSettings(settings);
  store.dispatch({ type: "APPLY_SETTINGS", payload: settings });
  await registerCurrentProject(serial, name, path);
}
