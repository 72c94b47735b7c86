import { useEffect, useState } from "react";
import { getExecutableDir, pickDirectory } from "../services/deviceBridge";
import { appendLog, logError } from "../services/logService";
import { useAppState } from "../state/AppState";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import { baseName, joinPath, parentPath } from "../utils/paths";
import {
  ProjectDialogFrame,
  errorMessage,
  primaryClass,
  secondaryClass,
} from "./ProjectDialogFrame";
import { createProject } from "./createProject";

export interface NewProjectDialogProps {
  deviceSerial?: string;
  onClose: () => void;
  onProjectCreated: (path: string, name: string) => void;
}

/** A new project goes next to the current one when the current one is a folder of its own name. */
export function initialParentFolder(
  projectPath: string,
  projectName: string,
): string {
  if (!projectPath) return "";
  return baseName(projectPath).toLowerCase() === projectName.toLowerCase()
    ? parentPath(projectPath)
    : projectPath;
}

export function NewProjectDialog({
  deviceSerial,
  onClose,
  onProjectCreated,
}: NewProjectDialogProps) {
  const { state, dispatch, getState } = useAppState();
  const { global } = state.settings;
  const serial =
    deviceSerial ||
    currentDeviceSerial(state) ||
    global.serialNumber ||
    "unknown-device";
  const [name, setName] = useState("");
  const [parent, setParent] = useState(() =>
    initialParentFolder(
      global.projectPath || global.dataRootPath,
      global.projectName,
    ),
  );
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    if (parent) return;
    let live = true;
    void getExecutableDir().then((dir) => {
      if (live && dir) setParent((p) => p || dir);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function browse() {
    const chosen = await pickDirectory();
    if (chosen) setParent(chosen);
  }

  async function create() {
    const trimmed = name.trim();
    const path = joinPath(parent.trim(), trimmed);
    setCreating(true);
    try {
      await createProject({ getState, dispatch }, serial, path, trimmed);
      void appendLog({
        projectPath: path,
        category: "project",
        message: `新建项目成功: ${trimmed}`,
      });
      onProjectCreated(path, trimmed);
      onClose();
    } catch (error) {
      void logError({
        projectPath: path,
        category: "project",
        message: "新建项目失败",
        error,
      });
      window.alert(`新建项目失败: ${errorMessage(error, "未知错误")}`);
    } finally {
      setCreating(false);
    }
  }

  const ready = name.trim() !== "" && parent.trim() !== "" && !creating;
  return (
    <ProjectDialogFrame
      title="新建项目"
      onClose={onClose}
      footer={
        <>
          <div className="flex-1" />
          <button type="button" className={secondaryClass} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={primaryClass}
            disabled={!ready}
            onClick={() => void create()}
          >
            {creating ? "创建中..." : "确认"}
          </button>
        </>
      }
    >
      <label className="block">
        <span className="text-xs text-slate-500">设备序列号</span>
        <input
          readOnly
          value={serial}
          className="mt-1 w-full rounded border border-slate-200 bg-slate-50 px-2 py-1 font-mono"
        />
      </label>
      <label className="block">
        <span className="text-xs text-slate-500">项目名称</span>
        <input
          autoFocus
          value={name}
          placeholder="请输入项目名称"
          onChange={(e) => setName(e.target.value)}
          className="mt-1 w-full rounded border border-slate-300 px-2 py-1"
        />
      </label>
      <div>
        <span className="text-xs text-slate-500">项目路径</span>
        <div className="mt-1 flex gap-2">
          <input
            value={parent}
            onChange={(e) => setParent(e.target.value)}
            className="flex-1 rounded border border-slate-300 px-2 py-1 font-mono text-xs"
          />
          <button
            type="button"
            className={secondaryClass}
            onClick={() => void browse()}
          >
            {" 浏览"}
          </button>
        </div>
      </div>
    </ProjectDialogFrame>
  );
}
