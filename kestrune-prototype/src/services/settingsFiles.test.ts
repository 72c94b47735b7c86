import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  deleteSettings,
  keepAsideAndReset,
  loadDeviceSettings,
  readSettings,
  releaseSettingsHold,
  saveDeviceSettings,
  writeSettings,
} from "./settingsFiles";
import {
  getSettingsFileNotice,
  subscribeSettingsFileNotice,
} from "./settingsFileNotice";
import { defaultSettings, normalizeSettings } from "../state/settingsModel";
import { failed, fileCommands, installHost, ok } from "../test/fakeHost";

beforeEach(() => {
  releaseSettingsHold();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function desktopWithSettings(
  read: () => unknown,
  files = new Map<string, string>(),
) {
  const host = installHost({
    ...fileCommands(files),
    read_settings_file: read,
    write_settings_file: ({ content }) => {
      files.set("/opt/halvora/config/settings.json", String(content));
      return ok("/opt/halvora/config/settings.json");
    },
    delete_settings_file: () => ok(true),
  });
  return { host, files };
}

describe("settings file", () => {
  it("reads a stored record and writes it back indented", async () => {
    const { files } = desktopWithSettings(() =>
      ok('{"global":{"projectName":"p"}}'),
    );
    expect(await readSettings()).toEqual({ global: { projectName: "p" } });
    await writeSettings(defaultSettings());
    expect(files.get("/opt/halvora/config/settings.json")).toContain(
      '\n  "spectrum": {',
    );
  });

  it("answers null without a file and still allows writing", async () => {
    desktopWithSettings(() => ok(null));
    expect(await readSettings()).toBeNull();
    await expect(writeSettings(defaultSettings())).resolves.toBe(
      "/opt/halvora/config/settings.json",
    );
  });

  it("copies a corrupt file aside before anything may overwrite it", async () => {
    const { files } = desktopWithSettings(() => ok("{not json"));
    expect(await readSettings()).toBeNull();
    const aside = [...files.keys()].filter((p) =>
      p.startsWith("/opt/halvora/config/settings.unreadable-"),
    );
    expect(aside).toHaveLength(1);
    expect(files.get(aside[0])).toBe("{not json");
    await expect(writeSettings(defaultSettings())).resolves.toBeTruthy();
  });

  it("refuses to write after a read that failed, until the file is deleted on purpose", async () => {
    const { host } = desktopWithSettings(() => failed("TransportError"));
    expect(await readSettings()).toBeNull();
    await expect(writeSettings(defaultSettings())).rejects.toThrow(
      /TransportError/,
    );
    expect(host.callsOf("write_settings_file")).toHaveLength(0);
    await deleteSettings();
    await expect(writeSettings(defaultSettings())).resolves.toBeTruthy();
  });

  it("refuses to write when a corrupt file cannot be kept aside", async () => {
    const { host } = desktopWithSettings(() => ok("[1,2]"));
    host.handlers.write_calibration_file = () => failed("Busy");
    expect(await readSettings()).toBeNull();
    await expect(writeSettings(defaultSettings())).rejects.toThrow();
  });

  it("keeps a corrupt browser record under a second key", async () => {
    const host = installHost();
    host.storage.setItem("kestrune_settings", "oops");
    expect(await readSettings()).toBeNull();
    expect(host.storage.getItem("kestrune_settings.unreadable")).toBe("oops");
  });
});

describe("settings file notice", () => {
  it("tells the operator where an unparsable file went, and about a hold until the file is deleted", async () => {
    const seen: unknown[] = [];
    const stop = subscribeSettingsFileNotice((n) => seen.push(n?.kind ?? null));
    desktopWithSettings(() => ok("{not json"));
    await readSettings();
    const aside = getSettingsFileNotice();
    expect(aside).toMatchObject({ kind: "kept-aside" });
    expect(aside?.message).toContain(
      aside?.kind === "kept-aside" ? aside.asidePath : "?",
    );

    desktopWithSettings(() =>
      failed(
        "InvalidParameter: stream did not contain valid UTF-8: /opt/halvora/config/settings.json",
      ),
    );
    await readSettings();
    expect(getSettingsFileNotice()).toMatchObject({
      kind: "held",
      message: expect.stringContaining("valid UTF-8"),
    });
    await deleteSettings();
    expect(getSettingsFileNotice()).toBeNull();
    stop();
    expect(seen).toEqual(["kept-aside", "held", null]);
  });
});

describe("keeping an unreadable settings file aside and resetting", () => {
  const asideFiles = (files: Map<string, string>) =>
    [...files.keys()].filter((p) => p.includes("settings.unreadable-"));

  it("removes a file already kept aside and ends the notice", async () => {
    const { host, files } = desktopWithSettings(() => ok("{not json"));
    await readSettings();
    expect(getSettingsFileNotice()?.kind).toBe("kept-aside");
    expect(await keepAsideAndReset()).toBe(asideFiles(files)[0]);
    expect(host.callsOf("delete_settings_file")).toHaveLength(1);
    expect(asideFiles(files)).toHaveLength(1);
    expect(getSettingsFileNotice()).toBeNull();
  });

  it("copies a held text aside before it deletes the file", async () => {
    const { host, files } = desktopWithSettings(() => ok("[1,2]"));
    const write = host.handlers.write_calibration_file;
    host.handlers.write_calibration_file = () => failed("Busy");
    await readSettings();
    expect(getSettingsFileNotice()?.kind).toBe("held");

    await expect(keepAsideAndReset()).rejects.toThrow(
      "设置文件另存失败，未重置",
    );
    expect(host.callsOf("delete_settings_file")).toHaveLength(0);

    host.handlers.write_calibration_file = write;
    await keepAsideAndReset();
    expect(files.get(asideFiles(files)[0])).toBe("[1,2]");
    expect(host.callsOf("delete_settings_file")).toHaveLength(1);
    expect(getSettingsFileNotice()).toBeNull();
    await expect(writeSettings(defaultSettings())).resolves.toBeTruthy();
  });

  it("deletes nothing while the file cannot be read at all", async () => {
    const { host } = desktopWithSettings(() => failed("TransportError"));
    await readSettings();
    await expect(keepAsideAndReset()).rejects.toThrow(/手动备份/);
    expect(host.callsOf("delete_settings_file")).toHaveLength(0);
    expect(getSettingsFileNotice()?.kind).toBe("held");
  });
});

describe("per-device settings", () => {
  const settings = normalizeSettings({});

  it("writes beside the program under the sanitised serial and reads it back", async () => {
    const { files } = desktopWithSettings(() => ok(null));
    const path = await saveDeviceSettings(" A/B ", settings, {
      integrationTime: 20,
      averageCount: 3,
      smoothCount: 2,
    });
    expect(path).toBe("/opt/halvora/basic/A_B/settings.json");
    expect(JSON.parse(files.get(path!)!).serialNumber).toBe("A/B");
    const loaded = await loadDeviceSettings("A/B");
    expect(loaded?.acquisition).toEqual({
      integrationTime: 20,
      averageCount: 3,
      smoothCount: 2,
    });
  });

  it("writes nothing for a blank serial", async () => {
    const host = installHost();
    expect(await saveDeviceSettings("  ", settings, {})).toBeNull();
    expect(host.storage.length).toBe(0);
  });

  it("keeps browser records under the device key", async () => {
    const host = installHost();
    expect(await saveDeviceSettings("S1", settings, {})).toBeNull();
    expect(host.storage.getItem("kestrune_device_settings_S1")).toContain(
      '"formatVersion": 1',
    );
    expect((await loadDeviceSettings("S1"))?.serialNumber).toBe("S1");
  });
});

describe("counts a device cannot take", () => {
  it.each([
    [
      "a Tolvex settings file",
      { defaultAverageCount: 1e9, defaultSmoothCount: 255 },
      "Tolvex",
      { defaultAverageCount: 255, defaultSmoothCount: 255 },
      "设置文件中的计数超出设备允许范围 1..255: 平均次数 1000000000 已改为 255",
    ],
    [
      "an Ocean settings file",
      { defaultAverageCount: 300, defaultSmoothCount: 0 },
      "Ocean",
      { defaultAverageCount: 300, defaultSmoothCount: 1 },
      "设置文件中的计数超出设备允许范围 1..1000: 平滑次数 0 已改为 1",
    ],
    [
      "a file in range",
      { defaultAverageCount: 255, defaultSmoothCount: 1 },
      "Tolvex",
      { defaultAverageCount: 255, defaultSmoothCount: 1 },
      null,
    ],
  ])(
    "are brought into range when %s is read, with a notice",
    async (_, counts, vendor, bounded, notice) => {
      desktopWithSettings(() =>
        ok(
          JSON.stringify({
            spectrum: counts,
            global: { spectrometerVendor: vendor },
          }),
        ),
      );
      const record = await readSettings();
      expect(record?.spectrum).toEqual(bounded);
      expect(getSettingsFileNotice()?.message ?? null).toBe(notice);
    },
  );

  it("are brought into range when a device's record is read, and the record's defaults follow", async () => {
    desktopWithSettings(() => ok(null));
    await saveDeviceSettings("S1", normalizeSettings({}), {
      integrationTime: 20,
      averageCount: 1e9,
      smoothCount: 300,
    });
    const loaded = await loadDeviceSettings("S1", { min: 1, max: 255 });
    expect(loaded?.acquisition).toEqual({
      integrationTime: 20,
      averageCount: 255,
      smoothCount: 255,
    });
    expect(loaded?.spectrum.defaultAverageCount).toBe(255);
    expect(getSettingsFileNotice()).toEqual({
      kind: "adjusted",
      message:
        "设备 S1 的配置中的计数超出设备允许范围 1..255: 平均次数 1000000000 已改为 255，平滑次数 300 已改为 255",
    });
  });

  it("leave a held file's notice in place", async () => {
    desktopWithSettings(() => {
      throw new Error("EIO");
    });
    await readSettings();
    await loadDeviceSettings("S1", { min: 1, max: 255 });
    const { files } = desktopWithSettings(() => ok(null));
    files.set(
      "/opt/halvora/basic/S1/settings.json",
      JSON.stringify({
        spectrum: {},
        calibration: {},
        acquisition: { averageCount: 999 },
      }),
    );
    expect(
      (await loadDeviceSettings("S1", { min: 1, max: 255 }))?.acquisition
        .averageCount,
    ).toBe(255);
    expect(getSettingsFileNotice()?.kind).toBe("held");
  });
});
