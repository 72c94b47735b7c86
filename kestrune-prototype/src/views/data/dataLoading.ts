// What the data browser lists: the mode files under a project's `data`
// folder or the auto-save CSVs under its `autosave` folder, read one by one.
// Nothing here reports an error: an unreadable file is simply not listed.

import {
  MODE_INFO,
  SPECTRUM_MODES,
  type SpectrumMode,
} from "../../processing/spectrumModes";
import {
  listFilesByExtension,
  readJsonFile,
  readTextFile,
} from "../../services/deviceBridge";
import {
  localDateTime,
  parseAutoSaveCsv,
  readBrowserSeries,
  type Series,
} from "../../services/spectrumFiles";
import { baseName, joinPath } from "../../utils/paths";

export type DataSource = "modeFiles" | "autoSave";

export interface DataFileEntry {
  id: string;
  path: string;
  name: string;
  mode: SpectrumMode;
  /** Display text; "-" when the file carries no date. */
  date: string;
  data: Series;
}

export interface FolderListing {
  entries: DataFileEntry[];
  message: string;
}

export const NO_PROJECT_MESSAGE = "请先新建或打开项目";

export interface FileReaders {
  list: (root: string, extension: string) => Promise<string[]>;
  readJson: (path: string) => Promise<unknown>;
  readText: (path: string) => Promise<string | null>;
}

const desktopReaders: FileReaders = {
  list: listFilesByExtension,
  readJson: readJsonFile,
  readText: readTextFile,
};

/** The folder a load reads below the browse root; "" without a root. */
export function sourceFolder(root: string, source: DataSource): string {
  if (root === "") return "";
  return joinPath(root, source === "modeFiles" ? "data" : "autosave");
}

/** The mode an auto-save CSV's name ends with ("...-pwr.csv"); counts otherwise. */
export function autoSaveMode(name: string): SpectrumMode {
  const match = /-([A-Za-z]+)\.csv$/i.exec(name);
  const letters = match?.[1].toLowerCase();
  const mode = SPECTRUM_MODES.find(
    (m) => m !== "counts" && MODE_INFO[m].abbreviation === letters,
  );
  return mode ?? "counts";
}

type Loose = Record<string, unknown>;

const field = (value: unknown, key: string): unknown =>
  typeof value === "object" && value !== null
    ? (value as Loose)[key]
    : undefined;

/** The document's own time stamp as local date and time; "-" without one. */
export function entryDate(document: unknown): string {
  const stamp = [
    field(document, "timestamp"),
    field(document, "capturedAt"),
    field(field(document, "metadata"), "savedAt"),
  ].find((v) => v !== undefined && v !== null && v !== "");
  if (stamp === undefined) return "-";
  const text = String(stamp);
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : localDateTime(date);
}

function entry(
  path: string,
  mode: SpectrumMode,
  date: string,
  data: Series,
): DataFileEntry {
  return { id: path, path, name: baseName(path), mode, date, data };
}

/**
 * Loads are not cancelled; each start hands out a check that stays true only
 * while no later load has started, so an overtaken answer is dropped.
 */
export function latestRequest() {
  let newest = 0;
  return () => {
    const mine = ++newest;
    return () => mine === newest;
  };
}

export async function loadFolder(
  folder: string,
  mode: SpectrumMode,
  source: DataSource,
  readers: FileReaders = desktopReaders,
): Promise<FolderListing> {
  if (folder === "") return { entries: [], message: NO_PROJECT_MESSAGE };
  const info = MODE_INFO[mode];
  const entries: DataFileEntry[] = [];
  if (source === "modeFiles") {
    for (const relative of await readers.list(folder, info.extension)) {
      const path = joinPath(folder, relative);
      const document = await readers.readJson(path);
      const series = document === null ? null : readBrowserSeries(document);
      if (series) entries.push(entry(path, mode, entryDate(document), series));
    }
    return {
      entries,
      message:
        entries.length > 0
          ? `已加载 ${entries.length} 个${info.label}文件`
          : `未找到 ${info.extension} 文件`,
    };
  }
  for (const relative of await readers.list(folder, ".csv")) {
    if (autoSaveMode(relative) !== mode) continue;
    const path = joinPath(folder, relative);
    const text = await readers.readText(path);
    const series = text ? parseAutoSaveCsv(text) : null;
    if (series) entries.push(entry(path, mode, "-", series));
  }
  return {
    entries,
    message:
      entries.length > 0
        ? `已加载 ${entries.length} 个${info.label}文件（自动保存）`
        : "未找到匹配的自动保存文件",
  };
}
