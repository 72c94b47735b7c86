export const MAKER_NAME = "Kestrune";

export interface StatusBarProps {
  connected: boolean;
  deviceType: string;
  serialNumber: string;
  tip: string;
  onOpenWebsite: () => void;
}

export function StatusBar({
  connected,
  deviceType,
  serialNumber,
  tip,
  onOpenWebsite,
}: StatusBarProps) {
  return (
    <footer className="flex h-7 shrink-0 items-center gap-4 border-t border-slate-200 bg-white px-3 text-xs text-slate-600">
      <span className="flex items-center gap-1.5">
        <span
          className={`h-2 w-2 rounded-full ${connected ? "bg-emerald-500" : "bg-amber-500"}`}
        />
        <span className={connected ? "text-emerald-700" : "text-amber-700"}>
          {connected ? "光谱仪已连接" : "光谱仪未连接"}
        </span>
      </span>
      <span>
        型号 <span className="font-mono">{deviceType || "-"}</span>
      </span>
      <span>
        序列号 <span className="font-mono">{serialNumber || "-"}</span>
      </span>
      <span
        className="flex-1 truncate text-slate-400"
        data-testid="operation-tip"
      >
        {tip}
      </span>
      <button
        type="button"
        title="打开官方网站"
        onClick={onOpenWebsite}
        className="hover:text-blue-600"
      >
        {MAKER_NAME}
      </button>
    </footer>
  );
}
