import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { projectIdFor } from "./projectId";
import {
  loadProjectRegistry,
  markProjectOpened,
  ProjectRegistryUnreadable,
  refreshProjectRegistry,
  registerCurrentProject,
} from "./projectRegistry";
import {
  ensureDefaultProject,
  switchProject,
  type StoreHandle,
} from "./projectSwitch";
import {
  DEFAULT_PROJECT_TIP,
  enterDefaultProject,
} from "../shell/defaultProject";
import { createProject } from "./createProject";
import { readSettings, releaseSettingsHold } from "../services/settingsFiles";
import { initialParentFolder } from "./NewProjectDialog";
import { openedTimeText } from "./OpenProjectDialog";
import { appReducer, type AppAction } from "../state/appReducer";
import { initialAppState } from "../state/appStateTypes";
import { failed, fileCommands, installHost, ok } from "../test/fakeHost";

const REGISTRY = "/opt/halvora/config/devices/SN1/projects.json";

let files: Map<string, string>;
function desktop() {
  files = new Map();
  return installHost({
    ...fileCommands(files),
    write_settings_file: () => ok("/opt/halvora/config/settings.json"),
  });
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("projectIdFor", () => {
  it.each([
    ["demo", "D:\\Lab\\demo", "project-vbz4gp"],
    ["demo", "D:/Lab/demo/", "project-vbz4gp"],
    ["a", "b", "project-21e1"],
    ["default", "D:\\data\\default", "project-1mzfxg"],
  ])("%s at %s is %s", (name, path, id) => {
    expect(projectIdFor(name, path)).toBe(id);
  });
});

describe("project registry", () => {
  it("registers with collapsed separators and moves a re-registered folder to the front", async () => {
    desktop();
    await registerCurrentProject("SN1", "demo", "D:/Lab//demo");
    await registerCurrentProject("SN1", "other", "/srv/other");
    const first = (await loadProjectRegistry("SN1")).projects[1];
    expect(first.path).toBe("D:\\Lab\\demo");
    const again = await registerCurrentProject(
      "SN1",
      "renamed",
      "d:\\LAB\\Demo\\",
    );
    expect(again.projects).toHaveLength(2);
    expect(again.projects[0]).toMatchObject({
      id: first.id,
      name: "renamed",
      createdAt: first.createdAt,
    });
    expect(again.currentProjectId).toBe(first.id);
    expect(again.projects[1].path).toBe("/srv/other");
    expect(files.get(REGISTRY)).toContain('\n  "formatVersion": 1');
  });

  it("drops entries without a path on the next write and fills missing fields", async () => {
    desktop();
    files.set(
      REGISTRY,
      JSON.stringify({
        projects: [{ name: "x" }, { name: "y", path: "/p/y" }],
      }),
    );
    const registry = await refreshProjectRegistry("SN1");
    expect(registry.projects).toHaveLength(1);
    expect(registry.projects[0]).toMatchObject({
      id: projectIdFor("y", "/p/y"),
      status: "active",
    });
    expect(JSON.parse(files.get(REGISTRY)!).projects).toHaveLength(1);
  });

  it("writes nothing when marking an unknown id", async () => {
    const host = desktop();
    expect(await markProjectOpened("SN1", "project-zz")).toBeNull();
    expect(host.callsOf("write_calibration_file")).toHaveLength(0);
  });

  it.each([["{broken"], ["[]"]])(
    "leaves an unreadable registry (%s) untouched and reports it",
    async (content) => {
      const host = desktop();
      files.set(REGISTRY, content);
      await expect(refreshProjectRegistry("SN1")).rejects.toBeInstanceOf(
        ProjectRegistryUnreadable,
      );
      await expect(registerCurrentProject("SN1", "a", "/a")).rejects.toThrow(
        "项目列表文件无法读取",
      );
      expect(host.callsOf("write_calibration_file")).toHaveLength(0);
      expect(files.get(REGISTRY)).toBe(content);
    },
  );

  it("keeps a blank serial's projects under unknown-device, in local storage outside the program", async () => {
    const host = installHost();
    await registerCurrentProject("  ", "p", "C:\\p");
    expect(host.storage.keys()).toEqual([
      "spectrum_data_config/devices/unknown-device/projects.json",
    ]);
  });
});

function store(): StoreHandle & { actions: AppAction[] } {
  let state = initialAppState();
  const actions: AppAction[] = [];
  return {
    actions,
    getState: () => state,
    dispatch: (action) => {
      actions.push(action);
      state = appReducer(state, action);
    },
  };
}

describe("new project", () => {
  afterEach(() => releaseSettingsHold());

  it("registers the project once the settings name it", async () => {
    const host = desktop();
    const s = store();
    await createProject(s, "SN1", "/lab/p1", "p1");
    expect(host.callsOf("create_project_scaffold")).toEqual([
      { rootPath: "/lab/p1" },
    ]);
    expect(s.getState().settings.global.projectPath).toBe("/lab/p1");
    const registry = await loadProjectRegistry("SN1");
    expect(registry.projects[0]).toMatchObject({
      id: registry.currentProjectId,
      path: "/lab/p1",
    });
  });

  it.each([
    [
      "a settings file that could not be read",
      () => failed("InvalidParameter: stream did not contain valid UTF-8"),
      () => ok("/opt/halvora/config/settings.json"),
      0,
    ],
    [
      "a settings write that fails",
      () => ok(null),
      () => failed("TransportError: disk full"),
      1,
    ],
  ])(
    "leaves the registry alone after %s",
    async (_, read, write, scaffolds) => {
      const host = desktop();
      host.handlers.read_settings_file = read;
      host.handlers.write_settings_file = write;
      await readSettings();
      const s = store();
      await expect(createProject(s, "SN1", "/lab/p1", "p1")).rejects.toThrow();
      expect(files.has(REGISTRY)).toBe(false);
      expect(host.callsOf("create_project_scaffold")).toHaveLength(scaffolds);
      expect(s.actions).toEqual([]);
    },
  );
});

describe("default project", () => {
  it("creates the default folder beside the program, registers it and puts it in force", async () => {
    const host = desktop();
    const s = store();
    expect(await ensureDefaultProject(s, "SN1")).toBe("/opt/halvora/default");
    expect(host.callsOf("create_project_scaffold")).toEqual([
      { rootPath: "/opt/halvora/default" },
    ]);
    expect((await loadProjectRegistry("SN1")).projects[0].name).toBe("default");
    const { global, spectrum } = s.getState().settings;
    expect(global).toMatchObject({
      projectName: "default",
      projectPath: "/opt/halvora/default",
      serialNumber: "SN1",
    });
    expect(spectrum.dataPath).toBe("/opt/halvora/default/data");
  });

  it("after a reset stands in for the project that was open, and the tip says so", async () => {
    desktop();
    const s = store();
    switchProject(s, "/lab/p1", "p1", "SN1");
    s.dispatch({ type: "RESET_SETTINGS" });
    const tips: string[] = [];
    await enterDefaultProject(s, (tip) => tips.push(tip));
    expect(s.getState().settings.global.projectPath).toBe(
      "/opt/halvora/default",
    );
    expect(tips).toEqual([DEFAULT_PROJECT_TIP]);
  });

  it("does nothing outside the program", async () => {
    installHost();
    const s = store();
    expect(await ensureDefaultProject(s)).toBeNull();
    expect(s.actions).toEqual([]);
  });
});

describe("new-project parent folder", () => {
  it.each([
    ["D:\\Lab\\exp1", "EXP1", "D:\\Lab"],
    ["D:\\Lab\\exp1", "other", "D:\\Lab\\exp1"],
    ["/srv/lab/p/", "p", "/srv/lab"],
    ["", "default", ""],
  ])("%s with project %s starts at %s", (path, name, parent) => {
    expect(initialParentFolder(path, name)).toBe(parent);
  });
});

describe("open-project times", () => {
  it("are written in one fixed local form whatever the locale", () => {
    const at = new Date(2026, 0, 5, 7, 8, 9);
    expect(openedTimeText(at.toISOString())).toBe("2026-01-05 07:08:09");
    expect(openedTimeText("")).toBe("-");
    expect(openedTimeText("yesterday")).toBe("yesterday");
  });
});
