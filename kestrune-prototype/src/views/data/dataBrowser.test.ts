import { afterEach, describe, expect, it, vi } from "vitest";
import { PROCESSING_OFF } from "../../processing/dataProcessing";
import { fileCommands, installHost, ok } from "../../test/fakeHost";
import { axisLabels } from "../../test/axisLabels";
import {
  chartOptions,
  curveDatasets,
  dataRange,
  defaultBaseline,
  displayedRange,
  labelledPeaks,
  peakLabel,
  valueText,
  peaksOf,
  processedCurves,
  rangeMessage,
  rawCurve,
  typedRange,
} from "./dataChart";
import {
  autoSaveMode,
  entryDate,
  latestRequest,
  loadFolder,
  NO_PROJECT_MESSAGE,
  type DataFileEntry,
} from "./dataLoading";

afterEach(() => vi.unstubAllGlobals());

const modeFile = (intensities: number[], extra: object = {}) =>
  JSON.stringify({
    wavelengths: intensities.map((_, i) => 500 + i),
    intensities,
    timestamp: "2026-06-28T06:30:00.000Z",
    processed: { wavelengths: [], intensities: [] },
    raw: {
      wavelengths: intensities.map((_, i) => 500 + i),
      intensities,
    },
    ...extra,
  });

const autoSave = (rows: string) =>
  [
    "Kestrune auto-save csv",
    "mode,power",
    "",
    "wavelength_nm,power_value",
    rows,
  ].join("\r\n");

/** The project's files behind the program's commands, listed as the file store lists them. */
function project(files: Record<string, string>) {
  const store = new Map(Object.entries(files));
  return installHost({
    ...fileCommands(store),
    list_files_by_extension: ({ rootPath, extension }) => {
      const prefix = `${rootPath}/`;
      return ok(
        [...store.keys()]
          .filter((p) => p.startsWith(prefix) && p.endsWith(String(extension)))
          .map((p) => p.slice(prefix.length))
          .sort(),
      );
    },
  });
}

describe("loadFolder", () => {
  it("lists the mode files it can read, newest layout first, a BOM file left out", async () => {
    project({
      "/lab/p/data/a.raw": modeFile([1, 2, 3]),
      "/lab/p/data/sub/b.raw": JSON.stringify({
        processed: { wavelengths: [], intensities: [] },
        raw: { wavelengths: [600, 601], intensities: [7, 8] },
      }),
      "/lab/p/data/bom.raw": "\uFEFF" + modeFile([4]),
      "/lab/p/data/broken.raw": "{",
      "/lab/p/data/c.trs": modeFile([9]),
    });
    const listing = await loadFolder("/lab/p/data", "counts", "modeFiles");
    expect(listing.entries.map((e) => e.path)).toEqual([
      "/lab/p/data/a.raw",
      "/lab/p/data/sub/b.raw",
    ]);
    expect(listing.entries[1]).toMatchObject({
      name: "b.raw",
      mode: "counts",
      date: "-",
      data: { wavelengths: [600, 601], intensities: [7, 8] },
    });
    expect(listing.message).toBe("已加载 2 个光谱文件");
    expect((await loadFolder("/lab/p/data", "abs", "modeFiles")).message).toBe(
      "未找到 .abs 文件",
    );
  });

  it("takes an auto-save CSV's mode from its name", async () => {
    project({
      "/lab/p/autosave/A1-260628-143000-123-pwr.csv":
        autoSave("500,1.5\r\n501,2.5"),
      "/lab/p/autosave/data.csv": autoSave("500,9"),
      "/lab/p/autosave/x-260628-143000-123-PWR.csv": autoSave("no rows"),
    });
    const power = await loadFolder("/lab/p/autosave", "power", "autoSave");
    expect(power.entries.map((e) => e.name)).toEqual([
      "A1-260628-143000-123-pwr.csv",
    ]);
    expect(power.entries[0].data.intensities).toEqual([1.5, 2.5]);
    expect(power.message).toBe("已加载 1 个光功率文件（自动保存）");
    const counts = await loadFolder("/lab/p/autosave", "counts", "autoSave");
    expect(counts.entries.map((e) => e.name)).toEqual(["data.csv"]);
    expect(
      (await loadFolder("/lab/p/autosave", "abs", "autoSave")).message,
    ).toBe("未找到匹配的自动保存文件");
  });

  it("lets only the newest of overlapping loads fill the list", async () => {
    const host = project({
      "/old/data/o.raw": modeFile([1]),
      "/new/data/n.raw": modeFile([2]),
    });
    const list = host.handlers.list_files_by_extension;
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    host.handlers.list_files_by_extension = async (args) => {
      if (args.rootPath === "/old/data") await held;
      return list(args);
    };

    const start = latestRequest();
    const shown: string[][] = [];
    const load = async (folder: string) => {
      const current = start();
      const listing = await loadFolder(folder, "counts", "modeFiles");
      if (current()) shown.push(listing.entries.map((e) => e.name));
    };
    const first = load("/old/data");
    await load("/new/data");
    release();
    await first;
    expect(shown).toEqual([["n.raw"]]);
  });

  it("asks for a project without a folder", async () => {
    expect(await loadFolder("", "counts", "modeFiles")).toEqual({
      entries: [],
      message: NO_PROJECT_MESSAGE,
    });
  });

  it.each([
    ["a-1-raw.csv", "counts"],
    ["a-1-SRAW.csv", "dark"],
    ["a-1-trs.csv", "trans"],
    ["a-1-rfc.csv", "ref"],
    ["a-1-abs.csv", "abs"],
    ["a-1-xyz.csv", "counts"],
    ["pwr.csv", "counts"],
  ])("%s is %s", (name, mode) => {
    expect(autoSaveMode(name)).toBe(mode);
  });

  it("shows a date only when the file has one", () => {
    expect(entryDate({})).toBe("-");
    expect(entryDate({ metadata: { savedAt: "yesterday" } })).toBe("yesterday");
    expect(entryDate({ capturedAt: "2026-06-28T06:30:00.000Z" })).toMatch(
      /^2026-06-2\d /,
    );
  });
});

const off = PROCESSING_OFF;

function entry(
  i: number,
  wavelengths: number[],
  intensities: number[],
): DataFileEntry {
  const name = `f${i}.raw`;
  return {
    id: name,
    path: name,
    name,
    mode: "counts",
    date: "-",
    data: { wavelengths, intensities },
  };
}

describe("the chart", () => {
  it.each([
    ["y", [0, 1], ["0", "0.2", "0.4", "0.6", "0.8", "1"]],
    [
      "y",
      [-0.004, 0.006],
      ["-0.004", "-0.002", "0", "0.002", "0.004", "0.006"],
    ],
    [
      "y",
      [0, 60000],
      ["0", "10000", "20000", "30000", "40000", "50000", "60000"],
    ],
    [
      "x",
      [500.1, 500.5],
      [
        "500.1",
        "500.15",
        "500.2",
        "500.25",
        "500.3",
        "500.35",
        "500.4",
        "500.45",
        "500.5",
      ],
    ],
  ] as const)("%s axis over %j reads %j", (axis, range, labels) => {
    const config = chartOptions({ min: 400, max: 700 }).scales![axis]!;
    expect(axisLabels(config as never, axis, [...range])).toEqual(labels);
  });

  const eight = Array.from({ length: 8 }, (_, i) =>
    entry(i, [400 + 10 * i, 450 + 10 * i], [1, 2]),
  );

  it("draws seven of eight files while the range covers all eight", () => {
    for (const settings of [off, { ...off, normalize: true }]) {
      const processed = processedCurves(eight, settings);
      const sets = curveDatasets(eight, settings, processed);
      expect(sets).toHaveLength(7);
      const curves = settings === off ? eight.map(rawCurve) : processed;
      expect(displayedRange(null, undefined, dataRange(curves))).toEqual({
        min: 400,
        max: 520,
      });
    }
  });

  it("leaves a gap where a value is missing", () => {
    const withGap = [entry(0, [500, 501, 502, 503], [1, Number.NaN, 3, 4])];
    const [raw] = curveDatasets(withGap, off, []);
    expect(raw.data.map((p) => p.y)).toEqual([1, null, 3, 4]);
    // Normalising a series with a hole yields no values at all, not a flat zero line.
    const settings = { ...off, normalize: true };
    const [normalised] = curveDatasets(
      withGap,
      settings,
      processedCurves(withGap, settings),
    );
    expect(normalised.data.every((p) => p.y === null)).toBe(true);
  });

  it("styles processed and saved curves apart", () => {
    const two = eight.slice(0, 2);
    const [first, second] = curveDatasets(two, off, []);
    expect(first).toMatchObject({
      borderColor: "#64748B",
      borderDash: [4, 4],
      label: "f0.raw",
    });
    expect(second).toMatchObject({
      borderColor: "#0EA5E9",
      borderDash: [2, 3],
    });
    const smooth = { ...off, smoothing: true, smoothingWidth: 3 };
    const [one] = curveDatasets(
      two.slice(0, 1),
      smooth,
      processedCurves(two.slice(0, 1), smooth),
    );
    expect(one).toMatchObject({
      label: "处理后",
      fill: "origin",
      borderWidth: 1.6,
    });
  });

  it("takes the operator's range first, then the setting, then the data", () => {
    const data = { min: 400, max: 700 };
    expect(
      displayedRange({ min: 1, max: 2 }, { min: 300, max: 800 }, data),
    ).toEqual({ min: 1, max: 2 });
    expect(displayedRange(null, { min: 450, max: null }, data)).toEqual({
      min: 450,
      max: 700,
    });
    expect(displayedRange(null, { min: 800, max: 500 }, data)).toEqual({
      min: 800,
      max: 801,
    });
    expect(displayedRange(null, undefined, null)).toEqual({
      min: 200,
      max: 1100,
    });
  });

  // As the page's other wavelength fields: no bound from an empty field, none
  // outside the wavelengths a range may name.
  it.each([
    ["500", "500", null, "请输入有效的波长范围"],
    ["600", "500", null, "请输入有效的波长范围"],
    ["", "500", null, "请输入有效的波长范围"],
    ["400", " ", null, "请输入有效的波长范围"],
    ["-1e9", "400", null, "波长须在 0 ~ 10000 nm 之间，输入未采用。"],
    ["400", "1e12", null, "波长须在 0 ~ 10000 nm 之间，输入未采用。"],
    ["400", "700.5", { min: 400, max: 700.5 }, "波长范围 400 ~ 700.5 nm"],
    ["0", "10000", { min: 0, max: 10000 }, "波长范围 0 ~ 10000 nm"],
  ])("confirms %s to %s as %o", (min, max, range, message) => {
    expect(typedRange(min, max)).toEqual({ range, message });
  });

  it("says what the range confirmation did", () => {
    expect(rangeMessage(null)).toBe("请输入有效的波长范围");
    expect(rangeMessage({ min: 400, max: 700.5 })).toBe(
      "波长范围 400 ~ 700.5 nm",
    );
  });

  it("finds peaks above a baseline 8 % up the curve", () => {
    const points = [0, 50, 100, 20, 0, 80, 80, 10].map((y, i) => ({
      x: 500 + i,
      y,
    }));
    const baseline = defaultBaseline(points);
    expect(baseline).toBe(8);
    expect(peaksOf(points, baseline).map((p) => p.x)).toEqual([502, 505]);
    expect(peaksOf(points, null)).toEqual([]);
    expect(defaultBaseline([{ x: 1, y: Number.NaN }])).toBeNull();
  });

  it.each([
    ["counts", 60000, { x: 502.125, y: 99.6 }, "502.13nm | 100"],
    ["a normalised curve", 1, { x: 600, y: 0.8537 }, "600.00nm | 0.85"],
    ["a derivative", 4e-4, { x: 600, y: -1.234e-4 }, "600.00nm | -0.000123"],
  ])("labels a peak of %s with the digits it needs", (_, span, peak, text) => {
    expect(peakLabel(peak, span)).toBe(text);
  });

  it("puts a derivative's default baseline inside its own height, not at 0", () => {
    const points = [0, 2e-4, 5e-4, 1e-4].map((y, i) => ({ x: 500 + i, y }));
    expect(defaultBaseline(points)).toBe(0.00004);
    expect(valueText(defaultBaseline(points)!, 5e-4)).toBe("0.000040");
  });

  it("labels only the peaks inside the shown range, twelve at most", () => {
    const peaks = [350, 400, 450, 700, 701].map((x) => ({ x, y: 1 }));
    const shown = (min: number, max: number) =>
      labelledPeaks(peaks, { min, max }).map((p) => p.x);
    expect(shown(400, 700)).toEqual([400, 450, 700]);
    expect(shown(460, 690)).toEqual([]);
    const many = Array.from({ length: 30 }, (_, i) => ({ x: 300 + i, y: 1 }));
    expect(labelledPeaks(many, { min: 310, max: 400 }).map((p) => p.x)).toEqual(
      Array.from({ length: 12 }, (_, i) => 310 + i),
    );
  });
});
