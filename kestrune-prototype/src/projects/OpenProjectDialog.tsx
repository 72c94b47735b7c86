import { useEffect, useState } from "react";
import {
  createProjectFolders,
  pathExists,
  pickDirectory,
} from "../services/deviceBridge";
import { baseName } from "../utils/paths";
import { localDateTime } from "../services/spectrumFiles";
import {
  ProjectDialogFrame,
  errorMessage,
  primaryClass,
  secondaryClass,
} from "./ProjectDialogFrame";
import {
  currentProject,
  loadProjectRegistry,
  markProjectOpened,
  registerCurrentProject,
  type ProjectEntry,
} from "./projectRegistry";

export interface OpenProjectDialogProps {
  deviceSerial: string;
  onClose: () => void;
  onProjectOpened: (path: string, name: string) => void;
}

/** One fixed local form, whatever the browser's language. */
export function openedTimeText(text: string): string {
  if (!text) return "-";
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? text : localDateTime(time);
}

export function OpenProjectDialog({
  deviceSerial,
  onClose,
  onProjectOpened,
}: OpenProjectDialogProps) {
  const serial = deviceSerial.trim();
  const [projects, setProjects] = useState<ProjectEntry[]>([]);
  const [available, setAvailable] = useState<Record<string, boolean>>({});
  const [selected, setSelected] = useState("");
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!serial) {
      setError("未读取到设备序列号，无法加载项目列表");
      return;
    }
    let live = true;
    setLoading(true);
    setError("");
    void (async () => {
      try {
        const registry = await loadProjectRegistry(serial);
        if (!live) return;
        setProjects(registry.projects);
        setSelected(
          (currentProject(registry) ?? registry.projects[0])?.id ?? "",
        );
        const checks = await Promise.all(
          registry.projects.map((p) => pathExists(p.path)),
        );
        if (live)
          setAvailable(
            Object.fromEntries(
              registry.projects.map((p, i) => [p.id, checks[i]]),
            ),
          );
      } catch (e) {
        if (live) setError(errorMessage(e, "项目列表加载失败"));
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [serial]);

  async function confirm() {
    const chosen = projects.find((p) => p.id === selected);
    if (!chosen) return;
    setBusy(true);
    try {
      const entry = (await markProjectOpened(serial, chosen.id)) ?? chosen;
      onProjectOpened(entry.path, entry.name);
      onClose();
    } catch (e) {
      setError(errorMessage(e, "打开项目失败"));
    } finally {
      setBusy(false);
    }
  }

  async function browse() {
    if (!serial) {
      setError("未读取到设备序列号，无法登记项目");
      return;
    }
    setBusy(true);
    try {
      const folder = await pickDirectory();
      if (!folder) return;
      const name = baseName(folder) || "default";
      await createProjectFolders(folder, name);
      await registerCurrentProject(serial, name, folder);
      onProjectOpened(folder, name);
      onClose();
    } catch (e) {
      setError(errorMessage(e, "浏览打开项目失败"));
    } finally {
      setBusy(false);
    }
  }

  return (
    <ProjectDialogFrame
      title="打开项目"
      onClose={onClose}
      footer={
        <>
          <button
            type="button"
            className={secondaryClass}
            disabled={busy}
            onClick={() => void browse()}
          >
            浏览...
          </button>
          <div className="flex-1" />
          <button type="button" className={secondaryClass} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={primaryClass}
            disabled={!selected || busy}
            onClick={() => void confirm()}
          >
            {busy ? "打开中..." : "确认"}
          </button>
        </>
      }
    >
      <p className="text-xs text-slate-500">设备: {serial || "-"}</p>
      {error && <p className="text-xs text-red-600">{error}</p>}
      {loading ? (
        <p className="text-xs text-slate-500">加载中...</p>
      ) : (
        <div>
          <p className="text-xs font-semibold text-slate-600">
            已有项目 ({projects.length})
          </p>
          {projects.length === 0 ? (
            <p className="mt-2 text-xs text-slate-400">
              当前设备还没有项目记录
            </p>
          ) : (
            <ul className="mt-2 max-h-64 space-y-1 overflow-auto">
              {projects.map((p) => {
                const ok = available[p.id] !== false;
                return (
                  <li key={p.id}>
                    <label className="flex cursor-pointer items-start gap-2 rounded px-2 py-1 hover:bg-slate-50">
                      <input
                        type="radio"
                        name="project"
                        checked={selected === p.id}
                        onChange={() => setSelected(p.id)}
                        className="mt-1"
                      />
                      <span className="flex-1">
                        <span
                          className={ok ? "text-slate-800" : "text-slate-400"}
                        >
                          {p.name}
                        </span>
                        <span className="block font-mono text-[0.7rem] text-slate-500">
                          {p.path}
                        </span>
                      </span>
                      <span
                        className={`text-xs ${ok ? "text-emerald-600" : "text-red-600"}`}
                      >
                        {ok ? "可用" : "路径失效"}
                      </span>
                      <span className="text-xs text-slate-400">
                        {openedTimeText(p.lastOpenedAt)}
                      </span>
                    </label>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </ProjectDialogFrame>
  );
}
