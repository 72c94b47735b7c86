import { afterEach, describe, expect, it, vi } from "vitest";
import { computePhotometry, toMilliwatts } from "../../colorimetry/colorimetry";
import { chosenName } from "../spectrum/SaveFileDialog";
import {
  buildCieRecord,
  cieCsvName,
  defaultCieFileName,
  NO_FOLDER_MESSAGE,
  planCieSave,
  writeCieCsv,
  type CieMeasurement,
} from "./cieFiles";
import { saveCieMeasurement } from "./cieSave";
import { fileCommands, installHost } from "../../test/fakeHost";

/** Three points around 555 nm, one of them negative; µW/nm. */
function measurement(extra: Partial<CieMeasurement> = {}): CieMeasurement {
  const points = [
    { x: 550, y: 10 },
    { x: 555, y: 20 },
    { x: 560, y: -1 },
  ];
  const base = {
    apertureDiameterMm: 10,
    emittingAreaMm2: 4,
    observer: "cie1931-2" as const,
    solidAngleEnabled: false,
    solidAngleSr: 2 * Math.PI,
    band: { min: 540, max: 570 },
    ...extra,
  };
  const result = computePhotometry({
    wavelengths: points.map((p) => p.x),
    powersMwPerNm: toMilliwatts(points.map((p) => p.y)),
    ...base,
    wavelengthRange: base.band,
  });
  return {
    savedAt: new Date(Date.UTC(2026, 5, 28, 6, 30, 0, 123)),
    projectName: 'Lamp, "A"',
    projectPath: "/lab/p",
    vendor: "Tolvex",
    apertureSource: "sphere",
    result,
    warnings: result.warnings,
    traceWarnings: [],
    points,
    devices: [
      { label: "UV", model: "Q1", serial: "S1", pointCount: 3 },
      { model: "", serial: "", pointCount: 2 },
    ],
    ...base,
  };
}

describe("writeCieCsv", () => {
  it("writes the golden file", () => {
    // Hand check: flux (10+20)/2*5 + 20/2*5 = 125 µW; V(550) = 0.994950.
    expect(writeCieCsv(measurement()).split("\r\n")).toEqual([
      "Kestrune CIE csv",
      "savedAt,2026-06-28T06:30:00.123Z",
      'projectName,"Lamp, ""A"""',
      "apertureSource,积分球",
      "apertureDiameterMm,10.000",
      "emittingAreaMm2,4.000",
      "observer,cie1931-2",
      "observerLabel,2°",
      "solidAngleEnabled,false",
      "solidAngleSr,6.2832",
      "rangeMinNm,540.000",
      "rangeMaxNm,570.000",
      "sampleCount,3",
      "radiantFlux_mw,0.125",
      "irradiance_mw_cm2,0.15915494309189535",
      "radiance_w_m2_sr,9.94718394324346",
      "luminousFlux_lm,0.08528877295750001",
      "illuminance_lx,1085.9303845142797",
      "luminousIntensity_cd,",
      "luminance_cd_m2,6787.064903214248",
      "tristimulusX,0.00006204125749999999",
      "tristimulusY,0.0001248737525",
      "tristimulusZ,7.937498750000001e-7",
      "chromaticity_x,0.3305187117602547",
      "chromaticity_y,0.66525266366448",
      "chromaticity_u_prime,0.12808327323364047",
      "chromaticity_v_prime,0.5800501007354159",
      // A green this far from the Planckian locus has no colour temperature.
      "CCT_K,",
      "peakWavelengthNm,555",
      "negativePowerCount,1",
      "devices,UV:S1:3; device::2",
      "warnings,1 个负光功率点已按 0 参与光度和色度积分",
      "",
      "wavelength_nm,power_uw_per_nm,irradiance_uw_cm2,photopic_weighted_power_uw_per_nm,x_weighted_power_uw_per_nm,y_weighted_power_uw_per_nm,z_weighted_power_uw_per_nm",
      "550.000,10.0000,12.7324,9.9495,4.3345,9.9495,0.0875",
      "555.000,20.0000,25.4648,20.0000,10.2410,20.0000,0.1150",
      "560.000,-1.0000,-1.2732,0.0000,0.0000,0.0000,0.0000",
    ]);
  });

  it("keeps large figures whole rather than in display form, and the CCT whole", () => {
    const m = measurement();
    m.result = {
      ...m.result,
      luminanceCdM2: 123456,
      chromaticity: { ...m.result.chromaticity, cctK: 5540.6 },
    };
    const rows = writeCieCsv(m).split("\r\n");
    expect(rows).toContain("luminance_cd_m2,123456");
    expect(rows).toContain("CCT_K,5541");
    expect(buildCieRecord(m).metrics.chromaticity.cctK).toBe(5541);
  });

  it("weights the photopic column by V(λ) and the y column by the observer", () => {
    const row = writeCieCsv(measurement({ observer: "cie1964-10" }))
      .split("\r\n")
      .find((r) => r.startsWith("555.000,"));
    // V(555) = 1; ȳ10(555) = 0.99911.
    expect(row).toBe("555.000,20.0000,25.4648,20.0000,12.3211,19.9822,0.0218");
  });
});

describe("buildCieRecord", () => {
  it("writes the measurement with rounded figures in a fixed key order", () => {
    const record = buildCieRecord(measurement());
    expect(Object.keys(record)).toEqual([
      "formatVersion",
      "dataId",
      "mode",
      "timestamp",
      "wavelengths",
      "powersUwPerNm",
      "irradianceUwCm2",
      "powersMwPerNm",
      "parameters",
      "metrics",
      "sources",
      "metadata",
      "warnings",
    ]);
    expect(record.dataId).toBe(`cie-${Date.UTC(2026, 5, 28, 6, 30, 0, 123)}`);
    expect(record.powersMwPerNm).toEqual([0.01, 0.02, -0.001]);
    expect(record.irradianceUwCm2).toEqual([12.7324, 25.4648, -1.2732]);
    expect(record.parameters.apertureAreaCm2).toBe(0.785398);
    expect(record.metrics.luminousIntensityCd).toBeNull();
    expect(record.metrics.illuminanceLx).toBe(1085.9);
    expect(record.metrics.tristimulus.X).toBe(0.00006204);
    expect(record.metrics.chromaticity).toEqual({
      x: 0.3305,
      y: 0.6653,
      uPrime: 0.1281,
      vPrime: 0.5801,
      cctK: null,
    });
    expect(record.metadata.sampleCount).toBe(3);
  });
});

describe("file names and places", () => {
  it.each([
    [
      "save",
      "Run.CIE",
      ".cie",
      "/p/CIE/Run.cie",
      "/p/CIE/Run_cie.csv",
      "已保存 Run.cie 和 Run_cie.csv",
    ],
    [
      "saveAs",
      "Run.cie",
      ".csv",
      "/x/Run.cie.csv",
      "/x/Run_cie.csv",
      "已另存为 Run_cie.csv",
    ],
    [
      "save",
      "Run_CIE",
      ".cie",
      "/p/CIE/Run_CIE.cie",
      "/p/CIE/Run_CIE.csv",
      "已保存 Run_CIE.cie 和 Run_CIE.csv",
    ],
  ] as const)("%s of %s", (mode, typed, ext, record, csv, notice) => {
    const base = chosenName(typed, ext, "fallback");
    const folder = mode === "save" ? "/p/CIE" : "/x";
    const plan = planCieSave(mode, base, `${folder}/${base}${ext}`, "/p");
    expect(plan.recordPath).toBe(mode === "save" ? record : null);
    expect(plan.csvPath).toBe(csv);
    expect(plan.notice).toBe(notice);
  });

  it("puts the CSV of a save into the project's CIE folder whatever folder was chosen", () => {
    const plan = planCieSave("save", "a", "D:\\other\\a.cie", "D:\\lab\\p");
    expect(plan.csvPath).toBe("D:\\lab\\p\\CIE\\a_cie.csv");
  });

  it("without a project keeps the CSV beside the record, and refuses a bare name", () => {
    expect(planCieSave("save", "a", "/home/me/a.cie", "").csvPath).toBe(
      "/home/me/a_cie.csv",
    );
    expect(() => planCieSave("save", "a", "a.cie", "")).toThrow(
      NO_FOLDER_MESSAGE,
    );
    expect(() => planCieSave("saveAs", "a", "a.csv", "")).toThrow(
      NO_FOLDER_MESSAGE,
    );
  });

  it("names the default file after the project, made safe", () => {
    const at = new Date(2026, 5, 28, 9, 5, 7);
    expect(defaultCieFileName("   ", at)).toBe("project_20260628_090507");
    expect(defaultCieFileName(' a/b:c*"d"\u0001 ', at)).toBe(
      "a_b_c__d___20260628_090507",
    );
    expect(cieCsvName("x.CSV")).toBe("x_cie");
  });
});

describe("saving a measurement", () => {
  afterEach(() => vi.unstubAllGlobals());

  function host(answer: boolean) {
    const files = new Map<string, string>();
    const asked: string[] = [];
    installHost({
      ...fileCommands(files),
      "plugin:dialog|confirm": ({ message }) => (
        asked.push(String(message)),
        answer
      ),
    });
    return { files, asked };
  }
  const save = (m: CieMeasurement, lastFailure: string | null = null) =>
    saveCieMeasurement("save", "p2856", "/lab/p/CIE/p2856.cie", m, lastFailure);

  it("refuses a spectrum older than the last failed acquisition", async () => {
    const { files } = host(true);
    await expect(
      save(measurement(), "[acquire_active_spectrum] Timeout"),
    ).rejects.toThrow("最近一次采集失败（[acquire_active_spectrum] Timeout）");
    expect(files.size).toBe(0);
  });

  it("asks before replacing an earlier measurement of that name; no keeps it", async () => {
    const { files, asked } = host(false);
    expect(await save(measurement())).toBe("已保存 p2856.cie 和 p2856_cie.csv");
    expect(asked).toEqual([]);
    const first = new Map(files);
    expect(await save(measurement({ emittingAreaMm2: 9 }))).toBeNull();
    expect(asked).toEqual(["文件 p2856.cie、p2856_cie.csv 已存在，是否替换？"]);
    expect(files).toEqual(first);
  });
});
