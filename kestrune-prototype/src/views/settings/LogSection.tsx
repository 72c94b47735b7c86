// Section "日志": the application log of the current project, 50 rows a page,
// filtered by level, category and keyword.

import { AlertCircle, AlertTriangle, Info } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { queryLogs, type AppLogEntry } from "../../services/logService";
import { LOG_PAGE_SIZE, logRangeText, logTime } from "./logPaging";

const LEVELS: [string, string][] = [
  ["", "所有级别"],
  ["info", "Info"],
  ["warn", "Warn"],
  ["error", "Error"],
];
const CATEGORIES: [string, string][] = [
  ["", "所有类别"],
  ["project", "项目"],
  ["acquisition", "采集"],
  ["calibration", "定标"],
  ["system", "系统"],
  ["ui", "界面"],
];

function LevelBadge({ level }: { level: string }) {
  const [Icon, tone] =
    level === "error"
      ? [AlertCircle, "bg-red-100 text-red-700"]
      : level === "warn"
        ? [AlertTriangle, "bg-amber-100 text-amber-700"]
        : [Info, "bg-slate-100 text-slate-600"];
  return (
    <span
      className={`inline-flex items-center gap-1 rounded px-1.5 text-xs ${tone}`}
    >
      <Icon className="h-3 w-3" />
      {level}
    </span>
  );
}

export function LogSection({ projectPath }: { projectPath: string }) {
  const [rows, setRows] = useState<AppLogEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [fetched, setFetched] = useState(false);
  const [page, setPage] = useState(0);
  const [level, setLevel] = useState("");
  const [category, setCategory] = useState("");
  const [keyword, setKeyword] = useState("");
  const request = useRef(0);

  const load = useCallback(
    async (pageIndex: number) => {
      const mine = ++request.current;
      setLoading(true);
      let found: AppLogEntry[] = [];
      try {
        found = await queryLogs({
          projectPath,
          limit: LOG_PAGE_SIZE,
          offset: pageIndex * LOG_PAGE_SIZE,
          ...(level ? { level } : {}),
          ...(category ? { category } : {}),
          ...(keyword ? { keyword } : {}),
        });
      } catch (error) {
        console.warn("[SettingsView] fetchLogs failed:", error);
      }
      if (mine !== request.current) return;
      setRows(found);
      setPage(pageIndex);
      setLoading(false);
      setFetched(true);
    },
    [projectPath, level, category, keyword],
  );

  // Entering the section, a filter or another project: back to the first page.
  useEffect(() => {
    void load(0);
  }, [load]);

  const select = "rounded border border-slate-300 px-2 py-0.5";
  return (
    <div className="text-sm">
      <div className="mb-2 flex items-center gap-2">
        <select
          aria-label="级别"
          className={select}
          value={level}
          onChange={(e) => setLevel(e.target.value)}
        >
          {LEVELS.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
        <select
          aria-label="类别"
          className={select}
          value={category}
          onChange={(e) => setCategory(e.target.value)}
        >
          {CATEGORIES.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
        <input
          aria-label="关键词"
          placeholder="搜索关键词..."
          className="rounded border border-slate-300 px-2 py-0.5"
          value={keyword}
          onChange={(e) => setKeyword(e.target.value)}
        />
        <button
          type="button"
          className="rounded border border-slate-300 px-2 py-0.5"
          onClick={() => void load(page)}
        >
          {" 刷新"}
        </button>
      </div>
      <table className="w-full table-fixed">
        <thead>
          <tr className="text-left text-slate-600">
            <th className="w-44 px-2 py-1">时间</th>
            <th className="w-24 px-2 py-1">级别</th>
            <th className="w-28 px-2 py-1">类别</th>
            <th className="px-2 py-1">消息</th>
          </tr>
        </thead>
        <tbody>
          {loading ? (
            <tr>
              <td colSpan={4} className="px-2 py-3 text-center text-slate-400">
                加载中...
              </td>
            </tr>
          ) : rows.length === 0 ? (
            <tr>
              <td colSpan={4} className="px-2 py-3 text-center text-slate-400">
                {fetched ? "暂无日志记录" : "请先选择项目目录"}
              </td>
            </tr>
          ) : (
            rows.map((row, i) => (
              <tr key={`${row.ts}-${i}`} className="border-t border-slate-100">
                <td className="px-2 py-1 font-mono text-xs">
                  {logTime(row.ts)}
                </td>
                <td className="px-2 py-1">
                  <LevelBadge level={row.level} />
                </td>
                <td className="px-2 py-1">{row.category}</td>
                <td className="truncate px-2 py-1" title={row.message}>
                  {row.message}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      <div className="mt-2 flex items-center justify-between text-xs text-slate-600">
        <span>{rows.length > 0 ? logRangeText(page, rows.length) : ""}</span>
        <span className="flex items-center gap-2">
          <button
            type="button"
            disabled={page === 0 || loading}
            onClick={() => void load(page - 1)}
            className="rounded border border-slate-300 px-2 disabled:opacity-40"
          >
            {" 上一页"}
          </button>
          <span>第 {page + 1} 页</span>
          <button
            type="button"
            disabled={rows.length < LOG_PAGE_SIZE || loading}
            onClick={() => void load(page + 1)}
            className="rounded border border-slate-300 px-2 disabled:opacity-40"
          >
            {"下一页 "}
          </button>
        </span>
      </div>
    </div>
  );
}
