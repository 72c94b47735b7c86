import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileCommands, installHost, ok } from "../test/fakeHost";
import { initialAppState, type AppState } from "../state/appStateTypes";
import { saveMeasurementFrame } from "./saveMeasurementFrame";
import {
  autoSaveRowWavelengths,
  buildAutoSaveCsv,
  buildSpectrumCsv,
  buildSpectrumDocument,
  cutToRange,
  fixed3,
  parseAutoSaveCsv,
  readBrowserSeries,
  readOverlaySeries,
  resolveSaveRange,
  sanitizeFileStem,
  spectrumCsvPath,
  withModeSuffix,
  type DocumentInput,
} from "./spectrumFiles";

/** RFC 4180 reading: quoted cells with doubled quotes, rows ending in CR LF. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        cell += '"';
        i += 1;
      } else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(cell);
      cell = "";
    } else if (c === "\r" && text[i + 1] === "\n") {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = "";
      i += 1;
    } else cell += c;
  }
  row.push(cell);
  rows.push(row);
  return rows;
}

const SAVED_AT = new Date(2024, 2, 5, 9, 7, 3, 45);

describe("names", () => {
  it.each([
    ["A1.trs", ".trs", "A1_trs"],
    ["A1_TRS", ".trs", "A1_TRS"],
    ["abc.RAW", ".raw", "abc_raw"],
    ["x.draw", ".sraw", "x_sraw"],
    ["trs_20240305_090703_trs", ".trs", "trs_20240305_090703_trs"],
  ])("withModeSuffix(%s, %s) is %s", (name, ext, stem) => {
    expect(withModeSuffix(name, ext)).toBe(stem);
  });

  it("puts the spectrum CSV in a csv folder beside the mode file's folder", () => {
    expect(spectrumCsvPath("/lab/p1/data/abc.raw", "abc", ".raw")).toBe(
      "/lab/p1/csv/abc_raw.csv",
    );
    expect(spectrumCsvPath("D:\\lab\\data\\A1.trs", "A1", ".trs")).toBe(
      "D:\\lab\\csv\\A1_trs.csv",
    );
    // A root folder keeps the CSV below itself rather than at a relative path.
    expect(spectrumCsvPath("D:\\abc.raw", "abc", ".raw")).toBe(
      "D:\\csv\\abc_raw.csv",
    );
    expect(spectrumCsvPath("/abc.raw", "abc", ".raw")).toBe("/csv/abc_raw.csv");
  });

  it("sanitises stems: listed characters only, blanks kept", () => {
    expect(sanitizeFileStem(' A 1<>:"/\\|?*\u0001 ')).toBe("A 1__________");
    expect(sanitizeFileStem("   ")).toBe("project");
    expect(sanitizeFileStem("..")).not.toBe("..");
  });
});

describe("save range", () => {
  const spectrum = {
    xRange: { min: null, max: 402 },
    saveRange: { min: 500, max: 400 },
    saveRangeMode: "auto",
  };

  it("fills an open bound from the data and swaps reversed bounds", () => {
    expect(resolveSaveRange(spectrum, [401, NaN, 399, 405])).toEqual({
      min: 399,
      max: 402,
    });
    expect(
      resolveSaveRange({ ...spectrum, saveRangeMode: "manual" }, []),
    ).toEqual({
      min: 400,
      max: 500,
    });
    expect(
      resolveSaveRange({ ...spectrum, xRange: { min: null, max: null } }, []),
    ).toEqual({
      min: 0,
      max: 0,
    });
  });

  it("keeps pairs inside the bounds with wavelengths rounded", () => {
    expect(
      cutToRange([399.9994, 400.0005, 401, 402.5], [1, 2, 3], {
        min: 400,
        max: 402,
      }),
    ).toEqual({
      wavelengths: [400.001, 401],
      intensities: [2, 3],
    });
  });
});

function documentInput(extra: Partial<DocumentInput> = {}): DocumentInput {
  return {
    form: "full",
    mode: "trans",
    savedAt: SAVED_AT,
    series: { wavelengths: [400.12345, 401], intensities: [50, NaN] },
    warning: null,
    raw: { wavelengths: [400.12345, 401], intensities: [600, 700] },
    pixelCount: 2048,
    params: { integrationTime: 12.5, averageCount: 3, smoothCount: 1 },
    projectName: "P1",
    projectPath: "/lab/P1",
    source: "save",
    vendor: "Tolvex",
    deviceModel: "UV-VIS",
    deviceSerial: "S1",
    calibration: {
      darkSerial: "S1",
      referenceSerial: "S1",
      hasResponseCalibration: false,
    },
    saveRange: { min: 400, max: 401 },
    ...extra,
  };
}

describe("mode file", () => {
  it("round-trips through JSON with its members in order and NaN as null", () => {
    const text = JSON.stringify(
      buildSpectrumDocument(documentInput()),
      null,
      2,
    );
    const back = JSON.parse(text);
    expect(Object.keys(back)).toEqual([
      "formatVersion",
      "dataId",
      "wavelengths",
      "intensities",
      "mode",
      "timestamp",
      "params",
      "metadata",
      "raw",
      "processed",
      "calibration",
      "analysis",
      "warnings",
    ]);
    expect(back.wavelengths).toEqual([400.123, 401]);
    expect(back.intensities).toEqual([50, null]);
    expect(back.dataId).toBe(`trans-${SAVED_AT.getTime()}`);
    expect(back.metadata).toMatchObject({
      unit: "%",
      modeLabel: "透射率",
      savedPointCount: 2,
      saveRange: { min: 400, max: 401 },
    });
    expect(back.processed).toEqual({
      wavelengths: [400.123, 401],
      intensities: [50, null],
      unit: "%",
      warning: "",
    });
    expect(back.warnings).toEqual([]);
  });

  it("leaves the view's members out of the reduced form", () => {
    const doc = buildSpectrumDocument(
      documentInput({ form: "reduced", warning: "需要先采集暗背景" }),
    );
    expect(Object.keys(doc)).not.toContain("analysis");
    expect(Object.keys(doc.metadata)).not.toContain("unit");
    expect(Object.keys(doc.metadata)).not.toContain("saveRange");
    expect(Object.keys(doc.processed)).toEqual([
      "wavelengths",
      "intensities",
      "warning",
    ]);
    expect(doc.warnings).toEqual(["需要先采集暗背景"]);
  });
});

describe("readers", () => {
  it("read missing values as missing and drop whole pairs", () => {
    const doc = JSON.parse(
      JSON.stringify({
        processed: {
          wavelengths: [400, 401, 402, 403],
          intensities: [1, NaN, 3, ""],
        },
      }),
    );
    expect(readBrowserSeries(doc)).toEqual({
      wavelengths: [400, 402],
      intensities: [1, 3],
    });
    const overlay = readOverlaySeries(doc)!;
    expect(overlay.wavelengths).toEqual([400, 401, 402, 403]);
    expect(overlay.intensities.map(Number.isNaN)).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });

  it("read only decimal text as a number", () => {
    const cells = [
      " 400.5 ",
      "+.5",
      "1e3",
      "0x1A",
      "0b11",
      "0o17",
      "Infinity",
      "1_0",
    ];
    const read = readOverlaySeries({ wavelengths: cells, intensities: [] });
    expect(read?.wavelengths).toEqual([
      400.5,
      0.5,
      1000,
      NaN,
      NaN,
      NaN,
      NaN,
      NaN,
    ]);
    const csv = "wavelength_nm,v\n0x1A,1\n400,0b1\n401,2";
    expect(parseAutoSaveCsv(csv)).toEqual({
      wavelengths: [401],
      intensities: [2],
    });
  });

  it("falls through empty processed and raw lists to the document", () => {
    const empty = { wavelengths: [], intensities: [] };
    expect(
      readBrowserSeries({ ...empty, processed: empty, raw: empty }),
    ).toBeNull();
    expect(
      readBrowserSeries({
        processed: empty,
        raw: { wavelengths: ["400", true], intensities: [5, 6, 7] },
      }),
    ).toEqual({ wavelengths: [400, 1], intensities: [5, 6] });
  });

  it("takes the overlay's intensities from processed, the document, then raw", () => {
    expect(
      readOverlaySeries({
        raw: { wavelengths: [1], intensities: [9] },
        intensities: [4],
      }),
    ).toEqual({ wavelengths: [1], intensities: [4] });
    expect(readOverlaySeries({ wavelengths: [1] })).toBeNull();
  });
});

describe("spectrum CSV", () => {
  const base = {
    mode: "trans" as const,
    savedAt: SAVED_AT,
    wavelengths: [400.123, 401],
    raw: [600, 700],
    values: [50.25, NaN],
    params: { integrationTime: 12.5, averageCount: 3, smoothCount: 1 },
    projectName: 'my "lab", 1',
    deviceModel: "UV-VIS",
    deviceSerial: "S1",
    saveRange: { min: 400, max: 401.0006 },
    warning: null,
  };

  it("reads back through a standard CSV parser", () => {
    const text = buildSpectrumCsv(base);
    expect(text.endsWith("\r\n")).toBe(false);
    const rows = parseCsv(text);
    expect(rows[0]).toEqual(["Kestrune spectrum csv"]);
    expect(rows[5]).toEqual(["projectName", 'my "lab", 1']);
    expect(rows[9]).toEqual(["saveRangeMaxNm", "401.001"]);
    expect(rows[10]).toEqual(["integrationTimeMs", "12.5"]);
    expect(rows[14]).toEqual([""]);
    expect(rows.slice(15)).toEqual([
      ["wavelength_nm", "raw_counts", "trans_value", "unit"],
      ["400.123", "600", "50.25", "%"],
      ["401.000", "700", "NaN", "%"],
    ]);
  });

  it("writes power with two fixed columns and ends at its header when empty", () => {
    const rows = parseCsv(
      buildSpectrumCsv({
        ...base,
        mode: "power",
        raw: [],
        values: [1.23456, NaN],
      }),
    );
    expect(rows.slice(15)).toEqual([
      ["wavelength_nm", "power_value"],
      ["400.123", "1.235"],
      ["401.000", ""],
    ]);
    const empty = parseCsv(
      buildSpectrumCsv({ ...base, wavelengths: [], raw: [], values: [] }),
    );
    expect(empty.at(-1)).toEqual([
      "wavelength_nm",
      "raw_counts",
      "trans_value",
      "unit",
    ]);
  });

  it("rounds exact ties away from zero", () => {
    expect([fixed3(1.0625), fixed3(-1.0625), fixed3(NaN)]).toEqual([
      "1.063",
      "-1.063",
      "",
    ]);
  });
});

describe("auto-save CSV", () => {
  const spectrum = {
    wavelengths: [400, 400.4, 401, 401.6, 402],
    values: [1, 2, 3, 4, 5],
  };
  const input = {
    mode: "abs" as const,
    savedAt: SAVED_AT,
    ...spectrum,
    serial: "S1",
    params: { integrationTime: 10, averageCount: 1, smoothCount: 1 },
  };

  it.each([
    [{ wlRangeMin: 400, wlRangeMax: 405, wlInterval: 2 }, [400, 402, 404, 406]],
    [
      { wlRangeMin: 400, wlRangeMax: 402, wlInterval: 0.5 },
      [400, 400.5, 401, 401.5, 402],
    ],
    [
      { wlRangeMin: 400, wlRangeMax: 402, wlInterval: 0.5, wlRound: true },
      [400, 401, 401, 402, 402],
    ],
    [{ wlRangeMin: 400.3, wlRangeMax: 401.7 }, [400.4, 401, 401.6]],
  ])("rows for %o", (options, rows) => {
    expect(
      autoSaveRowWavelengths([400, 400.4, 401, 401.6, 402], options)!.rows,
    ).toEqual(rows);
  });

  it("refuses an interval that would make an unbounded number of rows", () => {
    expect(
      autoSaveRowWavelengths([], {
        wlRangeMin: 200,
        wlRangeMax: 1100,
        wlInterval: 1e-9,
      }),
    ).toBeNull();
    expect(() =>
      buildAutoSaveCsv({ ...input, options: { wlInterval: 1e-9 } }),
    ).toThrow(/波长间隔过小/);
  });

  it.each([
    [
      { wlRangeMin: 402, wlRangeMax: 400, wlInterval: 1 },
      /起始波长大于结束波长/,
    ],
    [{ wlRangeMin: 402, wlRangeMax: 400 }, /起始波长大于结束波长/],
    [{ wlRangeMin: 500, wlRangeMax: 600 }, /没有光谱数据点/],
  ])("writes no file of header lines alone for %o", (options, message) => {
    expect(() => buildAutoSaveCsv({ ...input, options })).toThrow(message);
  });

  it("writes its header and nearest-pixel values, and reads back", () => {
    const { name, text } = buildAutoSaveCsv({
      ...input,
      values: [1, 2, NaN, 4, 5],
      options: {
        prefix: "A 1",
        sessionStart: "2024-03-05 09:00:00",
        intervalMs: 5000,
        index: 2,
        total: 10,
        wlRangeMin: 400,
        wlRangeMax: 402,
        wlInterval: 0.5,
        wlRound: false,
      },
    });
    expect(name).toBe("A 1-240305-090703-045-abs.csv");
    const rows = parseCsv(text);
    expect(rows.slice(0, 16)).toEqual([
      ["Kestrune auto-save csv"],
      ["serial", "S1"],
      ["mode", "abs"],
      ["modeLabel", "吸光度"],
      ["unit", "Abs"],
      ["integrationTimeMs", "10"],
      ["averageCount", "1"],
      ["smoothCount", "1"],
      ["wavelengthRangeNm", "400~402"],
      ["wavelengthIntervalNm", "0.5"],
      ["startTime", "2024-03-05 09:00:00"],
      ["endTime", "2024-03-05 09:07:03"],
      ["intervalMs", "5000"],
      ["measurement", "2/10"],
      [""],
      ["wavelength_nm", "abs_value"],
    ]);
    // 400.5 lies nearest to 400.4; 401 has no value and stays empty.
    expect(rows.slice(16)).toEqual([
      ["400", "1.000"],
      ["400.5", "2.000"],
      ["401", ""],
      ["401.5", "4.000"],
      ["402", "5.000"],
    ]);
    // Reading back leaves the empty row out instead of making it a zero.
    expect(parseAutoSaveCsv("\uFEFF" + text)).toEqual({
      wavelengths: [400, 400.5, 401.5, 402],
      intensities: [1, 2, 4, 5],
    });
    // Line ends of a bare CR, as an old editor saves them.
    expect(parseAutoSaveCsv(text.replace(/\r\n/g, "\r"))).toEqual({
      wavelengths: [400, 400.5, 401.5, 402],
      intensities: [1, 2, 4, 5],
    });
  });
});

describe("saveMeasurementFrame", () => {
  let files: Map<string, string>;
  let state: AppState;
  const tips: string[] = [];
  const ctx = {
    getState: () => state,
    setTip: (t: string) => void tips.push(t),
  };
  const frame = { wavelengths: [400, 401], intensities: [10, 20] };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2024, 2, 5, 9, 7, 3, 45));
    files = new Map();
    installHost({
      ...fileCommands(files),
      append_log_entry: () => ok(true),
    });
    state = initialAppState();
    state.settings.global.projectPath = "/lab/P 1";
    state.settings.global.projectName = "";
    tips.length = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("gives two single saves in the same second two files", async () => {
    const first = await saveMeasurementFrame(frame, "single", {}, ctx);
    const second = await saveMeasurementFrame(frame, "single", {}, ctx);
    expect(first).toBe("P 1_20240305_090703.raw");
    expect(second).toBe("P 1_20240305_090703_2.raw");
    expect(files.size).toBe(2);
    const doc = JSON.parse(files.get("/lab/P 1/data/" + first)!);
    expect(doc.metadata).toMatchObject({
      projectName: "P 1",
      source: "single",
      pixelCount: 2,
    });
    expect(doc.raw.intensities).toEqual([10, 20]);
    expect(tips.at(-1)).toBe(`自动保存成功: ${second}`);
  });

  it("saves nothing without a project or with saving off, unless forced", async () => {
    state.settings.global.autoSave = false;
    expect(await saveMeasurementFrame(frame, "single", {}, ctx)).toBeNull();
    const name = await saveMeasurementFrame(
      frame,
      "autosave",
      { targetDir: "autosave", force: true, csv: true },
      ctx,
    );
    expect(name).toBe("240305-090703-045-raw.csv");
    expect(files.has("/lab/P 1/autosave/" + name)).toBe(true);
    state.settings.global.projectPath = "";
    expect(
      await saveMeasurementFrame(frame, "autosave", { force: true }, ctx),
    ).toBeNull();
  });

  describe("a spectrum its mode cannot be made of", () => {
    const onAxis = (intensities: number[], wavelengths = [400, 401]) => ({
      wavelengths,
      intensities,
      params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
      vendor: null,
      model: "",
      serial: "S1",
      capturedAt: "",
    });
    const dark = onAxis([2, 4]);
    const reference = onAxis([110, 220]);
    const calibration = (serial: string, wavelengths = [400, 401]) => ({
      deviceSerial: serial,
      deviceModel: "",
      wavelengths,
      responseCoefficients: [0.5, 0.25],
      standardLampFile: "",
      capturedAt: "",
      params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
    });
    type Stored = Partial<
      Pick<
        AppState["spectrum"],
        "storedDark" | "storedReference" | "storedCalibration"
      >
    >;
    const autoSave = () =>
      saveMeasurementFrame(
        frame,
        "autosave",
        { targetDir: "autosave", force: true, csv: true },
        ctx,
      );
    function bench(mode: AppState["spectrum"]["mode"], stored: Stored) {
      state.device.serialNumber = "S1";
      state.spectrum = { ...state.spectrum, mode, ...stored };
    }

    it.each<[string, AppState["spectrum"]["mode"], Stored, string]>([
      ["no dark", "dark", {}, "需要先采集暗背景"],
      [
        "no reference",
        "trans",
        { storedDark: dark },
        "需要先采集暗背景和白参考",
      ],
      [
        "no dark",
        "ref",
        { storedReference: reference },
        "需要先采集暗背景和白参考",
      ],
      ["neither", "abs", {}, "需要先采集暗背景和白参考"],
      [
        "a dark on another axis",
        "trans",
        { storedDark: onAxis([2, 4], [500, 501]), storedReference: reference },
        "暗背景波长数组与当前光谱不一致",
      ],
      [
        "no dark",
        "power",
        { storedCalibration: calibration("S1") },
        "需要先采集暗背景",
      ],
      [
        "no calibration",
        "power",
        { storedDark: dark },
        "光功率需要先完成辐射定标",
      ],
      [
        "another device's calibration",
        "power",
        { storedDark: dark, storedCalibration: calibration("OTHER") },
        "光功率需要先完成辐射定标",
      ],
      [
        "a calibration on another axis",
        "power",
        { storedDark: dark, storedCalibration: calibration("S1", [500, 501]) },
        "光功率需要先完成辐射定标",
      ],
    ])(
      "fails an auto-save step with %s in %s, writing nothing",
      async (_, mode, stored, reason) => {
        bench(mode, stored);
        await expect(autoSave()).rejects.toThrow(reason);
        expect(files.size).toBe(0);
        expect(tips).toEqual([]);
      },
    );

    it("saves the modes it can make, in their units", async () => {
      const rows = async () => {
        const name = (await autoSave())!;
        return files.get("/lab/P 1/autosave/" + name)!.split("\r\n");
      };
      bench("power", {
        storedDark: dark,
        storedCalibration: calibration("S1"),
      });
      // (10 - 2) x 0.5 / 0.01 s and (20 - 4) x 0.25 / 0.01 s
      expect(await rows()).toEqual(
        expect.arrayContaining(["unit,μW/nm", "400,400.000", "401,400.000"]),
      );
      bench("trans", { storedDark: dark, storedReference: reference });
      expect(await rows()).toEqual(
        expect.arrayContaining(["unit,%", "400,7.407", "401,7.407"]),
      );
    });

    it("keeps a single shot's counts beside its warning, not a power from another axis", async () => {
      bench("power", {
        storedDark: dark,
        storedCalibration: calibration("S1", [500, 501]),
      });
      const name = await saveMeasurementFrame(frame, "single", {}, ctx);
      const doc = JSON.parse(files.get("/lab/P 1/data/" + name)!);
      expect(doc.intensities).toEqual([10, 20]);
      expect(doc.warnings).toEqual(["光功率需要先完成辐射定标"]);
    });
  });

  it("rejects when the write fails", async () => {
    installHost({
      ...fileCommands(files),
      write_calibration_file: () => ({
        ...ok(null),
        success: false,
        error: "TransportError",
      }),
    });
    await expect(
      saveMeasurementFrame(frame, "single", {}, ctx),
    ).rejects.toThrow("[write_calibration_file] TransportError");
  });
});
