// Placeholder: the timed auto-save panel is built with the measurement files.
import type { SpectrumFrame } from "../services/deviceService";
import type { SaveFrameOptions } from "../services/saveMeasurementFrame";

export interface AutoSavePanelProps {
  onSaveFrame: (
    frame: SpectrumFrame,
    options: SaveFrameOptions,
  ) => Promise<string | null>;
  onClose: () => void;
}

export default function AutoSavePanel({ onClose }: AutoSavePanelProps) {
  return (
    <div className="flex items-center justify-between border-b border-slate-200 bg-white px-4 py-2 text-sm text-slate-500">
      <span>自动保存</span>
      <button
        type="button"
        onClick={onClose}
        className="text-xs hover:text-slate-800"
      >
        关闭
      </button>
    </div>
  );
}
