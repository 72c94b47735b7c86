// The default project stands in whenever the settings name none: at the first
// start, and after the settings were reset to their defaults. The operation
// tip follows it, so the status bar never names a project no longer in force.

import {
  ensureDefaultProject,
  type StoreHandle,
} from "../projects/projectSwitch";
import { logError } from "../services/logService";

export const DEFAULT_PROJECT_TIP = "已加载默认项目: default";
export const DEFAULT_PROJECT_FAILED = "初始化默认项目失败";

export async function enterDefaultProject(
  store: StoreHandle,
  setTip: (tip: string) => void,
): Promise<void> {
  const before = store.getState().settings.global.projectPath;
  try {
    const path = await ensureDefaultProject(store);
    // Another project may have been put in force meanwhile; its tip stands.
    if (path && store.getState().settings.global.projectPath === path) {
      setTip(DEFAULT_PROJECT_TIP);
    }
  } catch (error) {
    setTip(DEFAULT_PROJECT_FAILED);
    void logError({
      projectPath: before,
      category: "project",
      message: DEFAULT_PROJECT_FAILED,
      error,
    });
  }
}
