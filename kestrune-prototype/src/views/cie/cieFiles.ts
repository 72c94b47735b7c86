// What the CIE view saves: the `.cie` record (JSON) and the CIE CSV, their
// names and where they go. Pure; the view writes them.
//
// The CSV is for further calculation, so its measured figures keep their full
// precision and an absent one is an empty cell; the rounded display form
// belongs on the screen only.

import {
  colorMatchingAt,
  photopicAt,
  type ObserverKey,
  type PhotometryResult,
  type WavelengthBand,
} from "../../colorimetry/colorimetry";
import {
  fixedCell,
  fullCell,
  roundMetric,
} from "../../colorimetry/metricFormat";
import type { ChartPoint } from "../../processing/peaks";
import { compactTimestamp, csvCell } from "../../services/spectrumFiles";
import { joinPath, parentPath } from "../../utils/paths";
import type { DeviceEntry } from "./ciePower";

export type ApertureSource = "sphere" | "fiber" | "cosine";

export const APERTURE_SOURCES: {
  key: ApertureSource;
  label: string;
  diameterLabel: string;
}[] = [
  { key: "sphere", label: "积分球", diameterLabel: "积分球口径" },
  { key: "fiber", label: "光纤", diameterLabel: "光纤芯径" },
  { key: "cosine", label: "余弦校正器", diameterLabel: "校正器口径" },
];

export function apertureLabel(key: ApertureSource): string {
  return APERTURE_SOURCES.find((s) => s.key === key)?.label ?? key;
}

export function observerLabel(observer: ObserverKey): string {
  return observer === "cie1964-10" ? "10°" : "2°";
}

/** π (d/2)² in cm², d taken as 10 mm when it is not a usable diameter. */
export function apertureAreaCm2(diameterMm: number): number {
  const d = Number.isFinite(diameterMm) && diameterMm > 0 ? diameterMm : 10;
  return (Math.PI * (d / 2) ** 2) / 100;
}

export interface CieMeasurement {
  savedAt: Date;
  projectName: string;
  projectPath: string;
  vendor: string | null;
  apertureSource: ApertureSource;
  apertureDiameterMm: number;
  emittingAreaMm2: number;
  observer: ObserverKey;
  solidAngleEnabled: boolean;
  solidAngleSr: number;
  band: WavelengthBand;
  result: PhotometryResult;
  /** Every warning the view shows, in its order. */
  warnings: string[];
  traceWarnings: string[];
  /** x in nm, y in µW/nm. */
  points: ChartPoint[];
  devices: DeviceEntry[];
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function buildCieRecord(m: CieMeasurement) {
  const area = apertureAreaCm2(m.apertureDiameterMm);
  const r = m.result;
  const c = r.chromaticity;
  const powers = m.points.map((p) => roundMetric(p.y, 4));
  const timestamp = m.savedAt.toISOString();
  return {
    formatVersion: 1,
    dataId: `cie-${m.savedAt.getTime()}`,
    mode: "cie",
    timestamp,
    wavelengths: m.points.map((p) => round3(p.x)),
    powersUwPerNm: powers,
    irradianceUwCm2: m.points.map((p) => roundMetric(p.y / area, 4)),
    powersMwPerNm: powers.map((p) =>
      p === null ? null : roundMetric(p / 1000, 7),
    ),
    parameters: {
      apertureSource: m.apertureSource,
      apertureSourceLabel: apertureLabel(m.apertureSource),
      apertureDiameterMm: roundMetric(m.apertureDiameterMm, 3),
      apertureAreaCm2: roundMetric(area, 6),
      emittingAreaMm2: roundMetric(m.emittingAreaMm2, 3),
      observer: m.observer,
      observerLabel: observerLabel(m.observer),
      solidAngleEnabled: m.solidAngleEnabled,
      solidAngleSr: roundMetric(m.solidAngleSr, 4),
      wavelengthRange: {
        min: roundMetric(m.band.min, 0),
        max: roundMetric(m.band.max, 0),
      },
    },
    metrics: {
      sampleCount: r.sampleCount,
      wavelengthRange: r.wavelengthRange
        ? {
            min: round3(r.wavelengthRange.min),
            max: round3(r.wavelengthRange.max),
          }
        : null,
      radiantFluxMw: roundMetric(r.totalRadiantPowerMw, 4),
      totalRadiantPowerMw: roundMetric(r.totalRadiantPowerMw, 4),
      irradianceMwCm2: roundMetric(r.irradianceMwCm2, 4),
      irradianceWm2: roundMetric(r.irradianceWm2, 4),
      radianceWm2Sr: roundMetric(r.radianceWm2Sr, 4),
      luminousFluxLm: roundMetric(r.luminousFluxLm, 4),
      illuminanceLx: roundMetric(r.illuminanceLx, 2),
      luminousIntensityCd: roundMetric(r.luminousIntensityCd, 4),
      luminanceCdM2: roundMetric(r.luminanceCdM2, 2),
      tristimulus: {
        X: roundMetric(r.tristimulus.X, 4),
        Y: roundMetric(r.tristimulus.Y, 4),
        Z: roundMetric(r.tristimulus.Z, 4),
      },
      chromaticity: {
        x: roundMetric(c.x, 4),
        y: roundMetric(c.y, 4),
        uPrime: roundMetric(c.uPrime, 4),
        vPrime: roundMetric(c.vPrime, 4),
        cctK: c.cctK === null ? null : Math.round(c.cctK),
      },
      peakWavelengthNm: roundMetric(r.peakWavelengthNm, 1),
      negativePowerCount: r.negativePowerCount,
      warnings: r.warnings.slice(),
    },
    sources: {
      devices: m.devices.map((d) => ({ ...d })),
      traceWarnings: m.traceWarnings.slice(),
    },
    metadata: {
      formatVersion: 1,
      projectName: m.projectName,
      projectPath: m.projectPath,
      source: "save",
      savedAt: timestamp,
      vendor: m.vendor,
      sampleCount: m.points.length,
    },
    warnings: m.warnings.slice(),
  };
}

export type CieRecord = ReturnType<typeof buildCieRecord>;

function deviceText(d: DeviceEntry): string {
  return `${d.label || d.model || "device"}:${d.serial}:${d.pointCount}`;
}

export function writeCieCsv(m: CieMeasurement): string {
  const r = m.result;
  const c = r.chromaticity;
  const area = apertureAreaCm2(m.apertureDiameterMm);
  const rows: string[][] = [
    ["Kestrune CIE csv"],
    ["savedAt", m.savedAt.toISOString()],
    ["projectName", m.projectName],
    ["apertureSource", apertureLabel(m.apertureSource)],
    ["apertureDiameterMm", fixedCell(m.apertureDiameterMm, 3)],
    ["emittingAreaMm2", fixedCell(m.emittingAreaMm2, 3)],
    ["observer", m.observer],
    ["observerLabel", observerLabel(m.observer)],
    ["solidAngleEnabled", m.solidAngleEnabled ? "true" : "false"],
    ["solidAngleSr", fixedCell(m.solidAngleSr, 4)],
    ["rangeMinNm", fixedCell(m.band.min, 3)],
    ["rangeMaxNm", fixedCell(m.band.max, 3)],
    ["sampleCount", String(r.sampleCount)],
    ["radiantFlux_mw", fullCell(r.totalRadiantPowerMw)],
    ["irradiance_mw_cm2", fullCell(r.irradianceMwCm2)],
    ["radiance_w_m2_sr", fullCell(r.radianceWm2Sr)],
    ["luminousFlux_lm", fullCell(r.luminousFluxLm)],
    ["illuminance_lx", fullCell(r.illuminanceLx)],
    ["luminousIntensity_cd", fullCell(r.luminousIntensityCd)],
    ["luminance_cd_m2", fullCell(r.luminanceCdM2)],
    ["tristimulusX", fullCell(r.tristimulus.X)],
    ["tristimulusY", fullCell(r.tristimulus.Y)],
    ["tristimulusZ", fullCell(r.tristimulus.Z)],
    ["chromaticity_x", fullCell(c.x)],
    ["chromaticity_y", fullCell(c.y)],
    ["chromaticity_u_prime", fullCell(c.uPrime)],
    ["chromaticity_v_prime", fullCell(c.vPrime)],
    ["CCT_K", c.cctK === null ? "" : String(Math.round(c.cctK))],
    ["peakWavelengthNm", fullCell(r.peakWavelengthNm)],
    ["negativePowerCount", String(r.negativePowerCount)],
    ["devices", m.devices.map(deviceText).join("; ")],
    ["warnings", m.warnings.join("; ")],
    [],
    [
      "wavelength_nm",
      "power_uw_per_nm",
      "irradiance_uw_cm2",
      "photopic_weighted_power_uw_per_nm",
      "x_weighted_power_uw_per_nm",
      "y_weighted_power_uw_per_nm",
      "z_weighted_power_uw_per_nm",
    ],
  ];
  for (const { x: nm, y: p } of m.points) {
    const clamped = Math.max(0, p);
    const cmf = colorMatchingAt(nm, m.observer);
    rows.push([
      fixedCell(round3(nm), 3),
      fixedCell(p, 4),
      fixedCell(p / area, 4),
      fixedCell(clamped * photopicAt(nm), 4),
      fixedCell(clamped * cmf.x, 4),
      fixedCell(clamped * cmf.y, 4),
      fixedCell(clamped * cmf.z, 4),
    ]);
  }
  return rows.map((row) => row.map(csvCell).join(",")).join("\r\n");
}

// ---------------------------------------------------------------------------
// Names and places

const UNSAFE_NAME_CHARS = /[<>:"/\\|?*\u0000-\u001f]/g;

/** "<project>_<yyyyMMdd_HHmmss>" with the project name made fit for a file name. */
export function defaultCieFileName(projectName: string, at: Date): string {
  const name =
    (projectName.trim() || "project").replace(UNSAFE_NAME_CHARS, "_") ||
    "project";
  return `${name}_${compactTimestamp(at)}`;
}

/** The CSV's name (without ".csv") for a base name from the save dialog. */
export function cieCsvName(base: string): string {
  const stem = base.replace(/\.(cie|csv)$/i, "");
  return /_cie$/i.test(stem) ? stem : `${stem}_cie`;
}

export function cieFolder(projectPath: string): string {
  return projectPath === "" ? "" : joinPath(projectPath, "CIE");
}

export const NO_FOLDER_MESSAGE =
  "未设置项目路径，请先新建或打开项目或选择保存路径";

export interface CieSavePlan {
  /** The `.cie` record's path; null in save-as mode. */
  recordPath: string | null;
  csvPath: string;
  notice: string;
}

/**
 * Where a save goes. The CSV of a save belongs in the project's CIE folder;
 * without a project it stays beside the record the operator placed. Nothing
 * is planned for a bare file name, which would land wherever the program
 * happens to run.
 */
export function planCieSave(
  mode: "save" | "saveAs",
  base: string,
  fullPath: string,
  projectPath: string,
): CieSavePlan {
  const csvName = `${cieCsvName(base)}.csv`;
  const chosenFolder = parentPath(fullPath);
  if (mode === "saveAs") {
    if (chosenFolder === "") throw new Error(NO_FOLDER_MESSAGE);
    return {
      recordPath: null,
      csvPath: joinPath(chosenFolder, csvName),
      notice: `已另存为 ${csvName}`,
    };
  }
  const csvFolder = cieFolder(projectPath) || chosenFolder;
  if (chosenFolder === "" || csvFolder === "") {
    throw new Error(NO_FOLDER_MESSAGE);
  }
  return {
    recordPath: fullPath,
    csvPath: joinPath(csvFolder, csvName),
    notice: `已保存 ${base}.cie 和 ${csvName}`,
  };
}
