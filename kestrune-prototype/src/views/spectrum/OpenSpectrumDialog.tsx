// Choosing saved spectrum files of one mode to lay over the live curve.

import { useEffect, useRef, useState, type MouseEvent } from "react";
import {
  MODE_INFO,
  SPECTRUM_MODES,
  type SpectrumMode,
} from "../../processing/spectrumModes";
import {
  ProjectDialogFrame,
  primaryClass,
  secondaryClass,
} from "../../projects/ProjectDialogFrame";
import type { Series } from "../../services/spectrumFiles";
import { joinPath } from "../../utils/paths";
import {
  listSpectrumFiles,
  readChosenSpectra,
  readSpectrumCurve,
} from "./openSpectrumFiles";
import { previewPolyline } from "./spectrumDisplay";

export function OpenSpectrumDialog({
  initialMode,
  folder,
  onClose,
  onOpen,
}: {
  initialMode: SpectrumMode;
  folder: string;
  onClose: () => void;
  onOpen: (files: { name: string; data: Series }[]) => void;
}) {
  const [mode, setMode] = useState<SpectrumMode>(initialMode);
  const [files, setFiles] = useState<string[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<number | null>(null);
  const [preview, setPreview] = useState<Series | null>(null);
  // Why the list is empty when that is not "nothing there", and why chosen files were not opened.
  const [listProblem, setListProblem] = useState("");
  const [openProblem, setOpenProblem] = useState("");
  const problem = openProblem || listProblem;
  const paint = useRef<{ select: boolean } | null>(null);
  const extension = MODE_INFO[mode].extension;

  useEffect(() => {
    let live = true;
    setFiles(null);
    setSelected([]);
    setAnchor(null);
    setPreview(null);
    setListProblem("");
    setOpenProblem("");
    void listSpectrumFiles(folder, extension).then((listing) => {
      if (!live) return;
      setFiles(listing.files);
      setListProblem(listing.problem);
    });
    return () => {
      live = false;
    };
  }, [folder, extension]);

  useEffect(() => {
    let live = true;
    setPreview(null);
    if (selected.length !== 1) return;
    void readSpectrumCurve(joinPath(folder, selected[0])).then((curve) => {
      if (live) setPreview(curve);
    });
    return () => {
      live = false;
    };
  }, [folder, selected]);

  useEffect(() => {
    const end = () => (paint.current = null);
    window.addEventListener("mouseup", end);
    return () => window.removeEventListener("mouseup", end);
  }, []);

  const list = files ?? [];

  function click(event: MouseEvent, index: number) {
    const file = list[index];
    const multi = event.ctrlKey || event.metaKey;
    setOpenProblem("");
    if (event.shiftKey && anchor !== null) {
      const [a, b] = anchor < index ? [anchor, index] : [index, anchor];
      const range = list.slice(a, b + 1);
      setSelected((current) =>
        multi
          ? [...current, ...range.filter((f) => !current.includes(f))]
          : range,
      );
      return;
    }
    if (multi) {
      setSelected((current) =>
        current.includes(file)
          ? current.filter((f) => f !== file)
          : [...current, file],
      );
    } else {
      setSelected([file]);
    }
    setAnchor(index);
  }

  function pressRow(event: MouseEvent, index: number) {
    if (event.shiftKey || event.ctrlKey || event.metaKey) return;
    paint.current = { select: !selected.includes(list[index]) };
  }

  function enterRow(index: number) {
    const stroke = paint.current;
    if (!stroke) return;
    const file = list[index];
    setSelected((current) => {
      const has = current.includes(file);
      if (stroke.select && !has) return [...current, file];
      if (!stroke.select && has) return current.filter((f) => f !== file);
      return current;
    });
  }

  async function confirm() {
    const {
      opened,
      empty,
      problem: unopened,
    } = await readChosenSpectra(folder, selected);
    if (opened.length > 0) onOpen(opened);
    if (empty.length === 0) {
      onClose();
      return;
    }
    // The dialog stays with the files it could not open, and says why.
    setSelected(empty);
    setOpenProblem(unopened);
  }

  const polyline = preview
    ? previewPolyline(preview.wavelengths, preview.intensities)
    : null;
  const allSelected = list.length > 0 && selected.length === list.length;

  return (
    <ProjectDialogFrame
      title="打开光谱文件"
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
            disabled={selected.length === 0}
            onClick={() => void confirm()}
          >
            确认 ({selected.length})
          </button>
        </>
      }
    >
      <div className="flex flex-wrap items-center gap-1">
        {SPECTRUM_MODES.map((key) => (
          <button
            key={key}
            type="button"
            onClick={() => setMode(key)}
            className={`rounded px-2 py-0.5 text-xs ${key === mode ? "bg-blue-600 text-white" : "border border-slate-300"}`}
          >
            {MODE_INFO[key].label} {MODE_INFO[key].extension}
          </button>
        ))}
      </div>
      <div className="text-xs text-slate-600">
        路径 <span className="font-mono">{folder}</span>
      </div>
      <div className="flex gap-3">
        <div className="min-w-0 flex-1">
          <div className="mb-1 flex items-center justify-between text-xs text-slate-500">
            <span>
              {selected.length} | {list.length}
            </span>
            <button
              type="button"
              className="text-blue-600"
              onClick={() => {
                setOpenProblem("");
                setSelected(allSelected ? [] : list.slice());
              }}
            >
              {allSelected ? "取消全选" : "全选"}
            </button>
          </div>
          <ul className="h-40 select-none overflow-auto rounded border border-slate-200 text-xs">
            {files === null && (
              <li className="p-2 text-slate-400">加载中...</li>
            )}
            {files !== null && list.length === 0 && !listProblem && (
              <li className="p-2 text-slate-400">该目录下无匹配文件</li>
            )}
            {list.map((file, i) => (
              <li
                key={file}
                onClick={(e) => click(e, i)}
                onMouseDown={(e) => pressRow(e, i)}
                onMouseEnter={() => enterRow(i)}
                className={`cursor-pointer truncate px-2 py-0.5 font-mono ${selected.includes(file) ? "bg-blue-100" : "hover:bg-slate-50"}`}
              >
                {file}
              </li>
            ))}
          </ul>
        </div>
        <div className="w-[260px] shrink-0">
          <div className="mb-1 text-xs text-slate-500">预览</div>
          <div className="flex h-[150px] items-center justify-center rounded border border-slate-200 text-xs text-slate-400">
            {selected.length !== 1 ? (
              "单选文件后显示曲线"
            ) : polyline ? (
              <svg width={260} height={150} aria-label="预览">
                <polyline
                  points={polyline}
                  fill="none"
                  stroke="#1D4ED8"
                  strokeWidth={1}
                />
              </svg>
            ) : (
              "暂无预览"
            )}
          </div>
        </div>
      </div>
      {/* Under both columns: on a narrow window the file column is only a few
          words wide, and a folder's path breaks nowhere on its own. */}
      {problem && (
        <p role="alert" className="break-words text-xs text-red-600">
          {problem}
        </p>
      )}
    </ProjectDialogFrame>
  );
}
