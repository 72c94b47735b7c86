import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { vi } from "vitest";
import { failed, fileCommands, installHost, ok } from "../../test/fakeHost";
import { initialAppState, type AppState } from "../../state/appStateTypes";
import type { SpectrumRecord } from "../../services/spectrumRecordTypes";
import {
  autoYRange,
  boxAction,
  computeDisplay,
  copyPointText,
  menuPosition,
  previewPolyline,
  xAxisRange,
} from "./spectrumDisplay";
import { saveSpectrum, saveSpectrumAs } from "./spectrumSaving";
import { chosenName } from "./SaveFileDialog";
import { listSpectrumFiles, readChosenSpectra } from "./openSpectrumFiles";

function record(intensities: number[], wavelengths: number[]): SpectrumRecord {
  return {
    wavelengths,
    intensities,
    params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
    vendor: null,
    model: "",
    serial: "S1",
    capturedAt: "",
  };
}

function withFrames(mode: AppState["spectrum"]["mode"]): AppState {
  const state = initialAppState();
  state.spectrum.mode = mode;
  const frame = {
    wavelengths: [400, 401, 402],
    intensities: [100, 200, 300],
  };
  state.acquisition.latestSpectrum = frame;
  state.acquisition.latestSpectra = [frame];
  return state;
}

describe("axis ranges", () => {
  it.each([
    [
      { min: 500, max: null },
      { min: 500, max: 1020 },
    ],
    [
      { min: 1100, max: null },
      { min: 1100, max: 1101 },
    ],
    [
      { min: null, max: 300 },
      { min: 340, max: 1020 },
    ],
  ])("display range %o on a 340-1020 nm device gives %o", (display, axis) => {
    expect(xAxisRange(display, { min: 340, max: 1020 })).toEqual(axis);
  });

  it("autoscales with the top above the largest value, also when it is negative", () => {
    const x = { min: 0, max: 10 };
    const negative = autoYRange(
      [
        { x: 1, y: -10 },
        { x: 2, y: -5 },
      ],
      x,
      true,
    )!;
    expect(negative.max).toBeGreaterThan(-5);
    expect(negative.min).toBeCloseTo(-10.85, 10);
    expect(autoYRange([{ x: 1, y: 0 }], x, true)).toEqual({ min: 0, max: 1 });
    const positive = autoYRange(
      [
        { x: 1, y: 100 },
        { x: 20, y: 1e6 },
      ],
      x,
      false,
    )!;
    expect(positive.max).toBeCloseTo(110, 10);
    expect(positive.min).toBeCloseTo(-3, 10);
    expect(autoYRange([{ x: 1, y: -1 }], x, false)).toBeNull();
  });
});

describe("computeDisplay", () => {
  it("treats a dark on another axis as absent", () => {
    const state = withFrames("dark");
    state.spectrum.storedDark = record([1, 1], [400, 401]);
    expect(computeDisplay(state).warning).toBe("需要先采集暗背景");
  });

  it("smooths counts for the chart but not for saving", () => {
    const display = computeDisplay(withFrames("counts"));
    expect(display.modeSeries.values).toEqual([100, 200, 300]);
    expect(display.points[0].y).toBeCloseTo((100 * 3 + 200 * 2 + 300) / 6, 10);
  });

  it("draws one curve per device in trans and one stitched curve in power", () => {
    const state = withFrames("trans");
    state.acquisition.latestSpectra = [
      { wavelengths: [400], intensities: [1], label: "UV" },
      { wavelengths: [900], intensities: [2], serialNumber: "N2" },
    ];
    const curves = computeDisplay(state).frameCurves!;
    expect(curves.map((c) => [c.label, c.color])).toEqual([
      ["UV", "#1D4ED8"],
      ["N2", "#DC2626"],
    ]);
    state.spectrum.mode = "power";
    const power = computeDisplay(state);
    expect(power.frameCurves).toBeNull();
    expect(power.stitched).toBe(true);
    expect(power.warning).toBe("没有可用于光功率拼接的有效定标数据");
  });
});

describe("pointer helpers", () => {
  it.each([
    [{ x: 107, y: 120 }, "none"],
    [{ x: 120, y: 120 }, "zoom"],
    [{ x: 80, y: 80 }, "reset"],
    [{ x: 120, y: 80 }, "none"],
  ])("a box from (100,100) to %o does %s", (end, action) => {
    expect(boxAction({ x: 100, y: 100 }, end)).toBe(action);
  });

  it("keeps the context menu inside the container", () => {
    expect(
      menuPosition({ x: 790, y: 590 }, { width: 800, height: 600 }, false),
    ).toEqual({
      left: 800 - 170 - 8,
      top: 600 - 200 - 8,
    });
    expect(
      menuPosition({ x: 2, y: 2 }, { width: 800, height: 600 }, true),
    ).toEqual({
      left: 8,
      top: 8,
    });
  });

  it("copies a point with the mode's precision", () => {
    expect(copyPointText("counts", { x: 500.12346, y: 1234.6 })).toBe(
      "模式: 光谱\n波长: 500.1235 nm\n数值: 1235 Counts",
    );
    expect(copyPointText("abs", { x: 500, y: 0.5 })).toContain(
      "数值: 0.5000 Abs",
    );
  });

  it("draws the preview polyline over finite values", () => {
    expect(previewPolyline([1, 2, 3], [0, 10, NaN])).toBe(
      "0.0,150.0 130.0,0.0",
    );
    expect(previewPolyline([1], [1])).toBeNull();
    expect(previewPolyline([1, 2], [5, 5])).toBe("0.0,150.0 260.0,150.0");
  });
});

describe("saving from the view", () => {
  let files: Map<string, string>;
  beforeEach(() => {
    files = new Map();
    installHost(fileCommands(files));
  });
  afterEach(() => vi.unstubAllGlobals());

  const analysis = { peakMarkers: [], fwhm: null, baseline: null };

  it("writes the mode file and its CSV beside the data folder", async () => {
    const state = withFrames("trans");
    state.settings.global.projectPath = "/lab/P1";
    state.settings.spectrum.xRange = { min: 401, max: null };
    const display = computeDisplay(state);
    const toast = await saveSpectrum(
      state,
      display,
      analysis,
      "A1",
      "/lab/P1/data/A1.trs",
    );
    expect(toast).toBe("已保存 A1.trs 和 csv/A1_trs.csv");
    const doc = JSON.parse(files.get("/lab/P1/data/A1.trs")!);
    expect(doc.metadata.saveRange).toEqual({ min: 401, max: 402 });
    expect(doc.raw.intensities).toEqual([200, 300]);
    expect(doc.metadata.pixelCount).toBe(3);
    expect(files.get("/lab/P1/csv/A1_trs.csv")).toContain(
      "warning,需要先采集暗背景和白参考",
    );
  });

  it("names the CSV with the separator of the path it was written to", async () => {
    const state = withFrames("counts");
    const display = computeDisplay(state);
    const save = (path: string) =>
      saveSpectrum(state, display, analysis, "x1", path);
    expect(await save("D:\\lab\\data\\x1.raw")).toBe(
      "已保存 x1.raw 和 csv\\x1_raw.csv",
    );
    expect(files.has("D:\\lab\\csv\\x1_raw.csv")).toBe(true);
    expect(await save("/lab/data/x1.raw")).toBe(
      "已保存 x1.raw 和 csv/x1_raw.csv",
    );
  });

  it("writes no CSV when the mode file fails", async () => {
    installHost({
      ...fileCommands(files),
      write_calibration_file: () => ({
        vendor: "Tolvex",
        supported: true,
        success: false,
        data: null,
        error: "TransportError",
        meta: null,
      }),
    });
    const state = withFrames("counts");
    await expect(
      saveSpectrum(
        state,
        computeDisplay(state),
        analysis,
        "x",
        "/p/data/x.raw",
      ),
    ).rejects.toThrow();
    expect(files.size).toBe(0);
  });

  it("asks before replacing a file of the same name, naming it; no keeps it", async () => {
    const asked: string[] = [];
    let answer = false;
    installHost({
      ...fileCommands(files),
      "plugin:dialog|confirm": ({ message }) => (
        asked.push(String(message)),
        answer
      ),
    });
    const save = (state: AppState) =>
      saveSpectrum(
        state,
        computeDisplay(state),
        analysis,
        "x1",
        "/lab/data/x1.raw",
      );
    expect(await save(withFrames("counts"))).toBe(
      "已保存 x1.raw 和 csv/x1_raw.csv",
    );
    expect(asked).toEqual([]);
    const first = new Map(files);

    const later = withFrames("counts");
    later.acquisition.latestSpectrum!.intensities = [7, 8, 9];
    expect(await save(later)).toBeNull();
    expect(asked).toEqual(["文件 x1.raw、x1_raw.csv 已存在，是否替换？"]);
    expect(files).toEqual(first);

    expect(
      await saveSpectrumAs(later, computeDisplay(later), "x1", "/lab/csv"),
    ).toBeNull();
    expect(asked.at(-1)).toBe("文件 x1_raw.csv 已存在，是否替换？");
    expect(files).toEqual(first);

    answer = true;
    await save(later);
    expect(JSON.parse(files.get("/lab/data/x1.raw")!).raw.intensities).toEqual([
      7, 8, 9,
    ]);
  });

  it("refuses a curve from before the last failed acquisition, asking nothing", async () => {
    const asked: string[] = [];
    installHost({
      ...fileCommands(files),
      "plugin:dialog|confirm": ({ message }) => (
        asked.push(String(message)),
        true
      ),
    });
    const state = withFrames("counts");
    state.acquisition.lastFailure = "[acquire_active_spectrum] Timeout";
    const display = computeDisplay(state);
    const refusal =
      "最近一次采集失败（[acquire_active_spectrum] Timeout），当前光谱是失败前的数据，不能作为新的测量保存";
    await expect(
      saveSpectrum(state, display, analysis, "x1", "/lab/data/x1.raw"),
    ).rejects.toThrow(refusal);
    await expect(
      saveSpectrumAs(state, display, "x1", "/lab/csv"),
    ).rejects.toThrow(refusal);
    expect(files.size).toBe(0);
    expect(asked).toEqual([]);
  });

  it("saves as the CSV alone without doubling the suffix", async () => {
    const state = withFrames("counts");
    const toast = await saveSpectrumAs(
      state,
      computeDisplay(state),
      "raw_1_raw",
      "/p/csv",
    );
    expect(toast).toBe("已另存为 raw_1_raw.csv");
    expect([...files.keys()]).toEqual(["/p/csv/raw_1_raw.csv"]);
  });
});

describe("the open dialog's files", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("tells a folder it could not list, with the store's reason, from an empty one", async () => {
    const host = installHost({
      list_files_by_extension: ({ rootPath }) =>
        rootPath === "/lab/P1/data"
          ? ok([])
          : {
              ...failed("PermissionDenied"),
              meta: {
                vendor_error_message:
                  "无法读取文件夹 /lab/locked：没有访问权限",
              },
            },
    });
    expect(await listSpectrumFiles("/lab/P1/data", ".raw")).toEqual({
      files: [],
      problem: "",
    });
    expect(await listSpectrumFiles("/lab/locked", ".raw")).toEqual({
      files: [],
      problem: "该目录无法读取: 无法读取文件夹 /lab/locked：没有访问权限",
    });
    expect(host.callsOf("list_files_by_extension")).toHaveLength(2);
  });

  it("opens the chosen files that hold a curve and names those that do not", async () => {
    const curve = { wavelengths: [400, 401], intensities: [1, 2] };
    const files = new Map([
      ["/d/a.raw", JSON.stringify({ raw: curve })],
      ["/d/notes.raw", JSON.stringify({ note: "no curve" })],
      ["/d/blank.raw", JSON.stringify({ wavelengths: [], intensities: [] })],
      ["/d/broken.raw", "{"],
    ]);
    installHost(fileCommands(files));
    const all = await readChosenSpectra("/d", [
      "notes.raw",
      "a.raw",
      "blank.raw",
      "broken.raw",
    ]);
    expect(all.opened).toEqual([{ name: "a.raw", data: curve }]);
    expect(all.empty).toEqual(["notes.raw", "blank.raw", "broken.raw"]);
    expect(all.problem).toBe(
      "所选文件不含光谱数据: notes.raw、blank.raw、broken.raw",
    );
    expect((await readChosenSpectra("/d", ["a.raw"])).problem).toBe("");
  });
});

describe("save dialog names", () => {
  it.each([
    ["  abc.RAW ", ".raw", "abc"],
    ["", ".raw", "raw_20240305_090703"],
    ["a.trs", ".raw", "a.trs"],
    ["x.csv", ".csv", "x"],
  ])("%j with %s is saved as %s", (typed, ext, name) => {
    expect(chosenName(typed, ext, "raw_20240305_090703")).toBe(name);
  });
});
