// Each device keeps a registry of its projects beside the program. The
// registry is read anew for every operation and written after every change.

import {
  callDesktopCommand,
  getExecutableDir,
  isDesktopHost,
  writeDataFile,
} from "../services/deviceBridge";
import { DATA_FILE_STORAGE_PREFIX } from "../services/storageKeys";
import { sanitizeSerial } from "../services/serial";
import { joinPath, normalizeSeparators } from "../utils/paths";
import { comparablePath, projectIdFor } from "./projectId";

export interface ProjectEntry {
  id: string;
  name: string;
  path: string;
  createdAt: string;
  lastOpenedAt: string;
  status: string;
}

export interface ProjectRegistry {
  formatVersion: number;
  deviceSerial: string;
  currentProjectId: string;
  projects: ProjectEntry[];
}

/**
 * The registry file exists but cannot be read. Treating it as empty would
 * let the next save erase every project of the device, so nothing is written.
 */
export class ProjectRegistryUnreadable extends Error {
  constructor(path: string, cause: unknown) {
    const reason = (cause as { message?: unknown } | null)?.message;
    super(
      `项目列表文件无法读取，未作改动: ${path}${typeof reason === "string" && reason ? ` (${reason})` : ""}`,
    );
    this.name = "ProjectRegistryUnreadable";
  }
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function registrySerial(serial: string): string {
  return sanitizeSerial(serial) || "unknown-device";
}

export async function projectRegistryPath(serial: string): Promise<string> {
  const dir = await getExecutableDir();
  return joinPath(
    dir ?? "",
    "config",
    "devices",
    registrySerial(serial),
    "projects.json",
  );
}

function emptyRegistry(serial: string): ProjectRegistry {
  return {
    formatVersion: 1,
    deviceSerial: registrySerial(serial),
    currentProjectId: "",
    projects: [],
  };
}

export function normalizeProjectRegistry(
  value: unknown,
  serial: string,
): ProjectRegistry {
  if (!isObject(value)) return emptyRegistry(serial);
  const now = new Date().toISOString();
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : "");
  const version = Number(value.formatVersion);
  const projects = (Array.isArray(value.projects) ? value.projects : [])
    .filter(
      (p): p is Loose =>
        isObject(p) && typeof p.name === "string" && typeof p.path === "string",
    )
    .map((p) => {
      const name = p.name as string;
      const path = p.path as string;
      const createdAt = text(p.createdAt) || now;
      return {
        id: text(p.id) || projectIdFor(name, path),
        name,
        path,
        createdAt,
        lastOpenedAt: text(p.lastOpenedAt) || createdAt,
        status: text(p.status) || "active",
      };
    });
  return {
    formatVersion: Number.isFinite(version) && version !== 0 ? version : 1,
    deviceSerial: text(value.deviceSerial) || registrySerial(serial),
    currentProjectId: text(value.currentProjectId),
    projects,
  };
}

/** The parsed file, null when there is none; throws when it is there but unreadable. */
async function readRegistryFile(path: string): Promise<unknown> {
  let text: string | null;
  try {
    if (isDesktopHost()) {
      const exists = await callDesktopCommand("file_exists", { path });
      if (exists !== true) return null;
      text = await callDesktopCommand<string>("read_calibration_file", {
        path,
      });
    } else {
      text = window.localStorage.getItem(DATA_FILE_STORAGE_PREFIX + path);
      if (text === null) return null;
    }
    const value: unknown = JSON.parse(String(text));
    if (!isObject(value)) throw new Error("项目登记文件的内容不是 JSON 对象");
    return value;
  } catch (error) {
    throw new ProjectRegistryUnreadable(path, error);
  }
}

export async function loadProjectRegistry(
  serial: string,
): Promise<ProjectRegistry> {
  const path = await projectRegistryPath(serial);
  return normalizeProjectRegistry(await readRegistryFile(path), serial);
}

export async function saveProjectRegistry(
  serial: string,
  registry: unknown,
): Promise<ProjectRegistry> {
  const normalized = normalizeProjectRegistry(registry, serial);
  await writeDataFile(
    await projectRegistryPath(serial),
    JSON.stringify(normalized, null, 2),
  );
  return normalized;
}

/** Loads and writes back normalised, so the file exists from the first connection on. */
export async function refreshProjectRegistry(
  serial: string,
): Promise<ProjectRegistry> {
  const registry = await loadProjectRegistry(serial);
  await saveProjectRegistry(serial, registry);
  return registry;
}

function samePath(a: string, b: string): boolean {
  return comparablePath(a).toLowerCase() === comparablePath(b).toLowerCase();
}

export async function registerCurrentProject(
  serial: string,
  name: string,
  path: string,
): Promise<ProjectRegistry> {
  const registry = await loadProjectRegistry(serial);
  const now = new Date().toISOString();
  const registered = normalizeSeparators(path);
  const candidateId = projectIdFor(name, registered);
  const existing = registry.projects.find(
    (p) => p.id === candidateId || samePath(p.path, registered),
  );
  const id = existing?.id ?? candidateId;
  const entry: ProjectEntry = {
    id,
    name,
    path: registered,
    createdAt: existing?.createdAt ?? now,
    lastOpenedAt: now,
    status: "active",
  };
  return saveProjectRegistry(serial, {
    ...registry,
    currentProjectId: id,
    projects: [entry, ...registry.projects.filter((p) => p.id !== id)],
  });
}

export async function markProjectOpened(
  serial: string,
  id: string,
): Promise<ProjectEntry | null> {
  const registry = await loadProjectRegistry(serial);
  const entry = registry.projects.find((p) => p.id === id);
  if (!entry) return null;
  entry.lastOpenedAt = new Date().toISOString();
  entry.status = "active";
  await saveProjectRegistry(serial, { ...registry, currentProjectId: id });
  return entry;
}

export function currentProject(registry: ProjectRegistry): ProjectEntry | null {
  if (!registry.currentProjectId) return null;
  return (
    registry.projects.find((p) => p.id === registry.currentProjectId) ?? null
  );
}
