// The name and folder of a file about to be saved.

import { useState } from "react";
import { pickDirectory } from "../../services/deviceBridge";
import { saveFailureText } from "../../services/saveFailure";
import { joinPath } from "../../utils/paths";
import {
  ProjectDialogFrame,
  primaryClass,
  secondaryClass,
} from "../../projects/ProjectDialogFrame";

export interface SaveFileDialogProps {
  title: string;
  mode: "save" | "saveAs";
  defaultName: string;
  /** The extension shown after the name field. */
  extension: string;
  /** The extension the saved path gets. */
  outputExtension: string;
  folder: string;
  placeholderDefault: boolean;
  onClose: () => void;
  /** Rejecting keeps the dialog open, with the rejection's message shown in it. */
  onSave: (name: string, path: string, folder: string) => Promise<void>;
}

/** The typed name trimmed, its output extension dropped; the default when blank. */
export function chosenName(
  typed: string,
  outputExtension: string,
  defaultName: string,
): string {
  let name = typed.trim();
  if (
    outputExtension &&
    name.toLowerCase().endsWith(outputExtension.toLowerCase())
  ) {
    name = name.slice(0, name.length - outputExtension.length).trim();
  }
  return name || defaultName;
}

export function SaveFileDialog(props: SaveFileDialogProps) {
  const [name, setName] = useState(
    props.placeholderDefault ? "" : props.defaultName,
  );
  const [folder, setFolder] = useState(props.folder);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const blank = name.trim() === "";

  async function browse() {
    const chosen = await pickDirectory();
    if (chosen) setFolder(chosen);
  }

  async function save() {
    const fileName = chosenName(name, props.outputExtension, props.defaultName);
    setBusy(true);
    setError("");
    try {
      await props.onSave(
        fileName,
        joinPath(folder, fileName + props.outputExtension),
        folder,
      );
    } catch (e) {
      // The dialog stays open so the operator can pick another name or folder.
      setError(`保存失败: ${saveFailureText(e, folder)}`);
    } finally {
      setBusy(false);
    }
  }

  return (
    <ProjectDialogFrame
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <div className="flex-1" />
          <button
            type="button"
            className={secondaryClass}
            onClick={props.onClose}
          >
            取消
          </button>
          <button
            type="button"
            className={primaryClass}
            disabled={busy || (blank && !props.placeholderDefault)}
            onClick={() => void save()}
          >
            保存
          </button>
        </>
      }
    >
      <label className="block">
        <span className="text-xs text-slate-600">文件名</span>
        <div className="mt-1 flex items-center gap-2">
          <input
            aria-label="文件名"
            value={name}
            placeholder={
              props.placeholderDefault ? props.defaultName : "请输入文件名..."
            }
            onChange={(e) => setName(e.target.value)}
            className="min-w-0 flex-1 rounded border border-slate-300 px-2 py-1 font-mono text-sm"
          />
          <span className="font-mono text-xs text-slate-500">
            {props.extension}
          </span>
        </div>
      </label>
      <div>
        <span className="text-xs text-slate-600">
          {props.mode === "save" ? "保存路径" : "目标路径"}
        </span>
        <div className="mt-1 flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate rounded bg-slate-50 px-2 py-1 font-mono text-xs">
            {folder}
          </span>
          <button
            type="button"
            className={secondaryClass}
            onClick={() => void browse()}
          >
            浏览
          </button>
        </div>
      </div>
      {error && (
        <div role="alert" className="text-sm text-red-600">
          {error}
        </div>
      )}
    </ProjectDialogFrame>
  );
}
