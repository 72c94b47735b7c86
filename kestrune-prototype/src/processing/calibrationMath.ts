// Radiometric calibration: reading a standard-lamp table, carrying it onto the
// device's pixel wavelengths and deriving one response coefficient per pixel.
// Pure functions: nothing here throws, keeps state or talks to the program.

import type {
  LampPoint,
  WavelengthRange,
} from "../services/spectrumRecordTypes";

export interface ResponseCoefficientInput {
  lampData: LampPoint[];
  deviceWavelengths: number[];
  s0Intensities: number[];
  integrationTimeMs: number;
}

export interface ResponseCoefficientResult {
  coefficients: number[];
  interpolatedPowers: number[];
  warnings: string[];
  validCount: number;
  validWavelengthRange?: WavelengthRange;
  lampWavelengthRange?: WavelengthRange;
}

export interface LampTable {
  rows: LampPoint[];
  /** Lines that start with a number but gave no row: a lamp table losing them has gaps. */
  skippedDataLines: number;
}

export const WARN_LAMP_EMPTY = "灯文件数据为空";
export const WARN_DEVICE_EMPTY = "设备波长数组为空";
export const WARN_S0_LENGTH = "S0 数据长度与设备波长数组不一致";
export const WARN_BAD_INTEGRATION_TIME =
  "积分时间异常 (<= 0)，无法计算定标系数";
export const WARN_NOTHING_VALID =
  "没有计算出任何有效的定标系数，请检查输入数据";
export const INTERPOLATION_LENGTH_WARNING =
  "[interpolation] 源波长和源数值长度不一致";

// A tab separates on its own; blanks only in runs of two or more, so a
// single blank inside a column (as in "1.2 e-3" typed by hand) never splits.
const SEPARATOR = /\t|[^\S\t]\s+/;
const LEADING_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

function leadingNumber(column: string): number {
  const match = LEADING_NUMBER.exec(column.trim());
  return match ? Number(match[0]) : Number.NaN;
}

export function readLampTable(text: unknown): LampTable {
  if (typeof text !== "string") return { rows: [], skippedDataLines: 0 };
  const rows: LampPoint[] = [];
  let skippedDataLines = 0;
  // Old tools end lines with a bare CR; read as one line, such a table would
  // give a single wrong row and lose the rest without a word.
  for (const raw of text.split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#") || line.startsWith("//")) continue;
    const columns = line.split(SEPARATOR);
    const wavelength = columns.length >= 2 ? leadingNumber(columns[0]) : NaN;
    const power = columns.length >= 2 ? leadingNumber(columns[1]) : NaN;
    // "1e400" is a number to the pattern but infinite as a value.
    if (
      !Number.isFinite(wavelength) ||
      !Number.isFinite(power) ||
      wavelength <= 0
    ) {
      if (!Number.isNaN(leadingNumber(line))) skippedDataLines += 1;
      continue;
    }
    rows.push({ wavelength, power });
  }
  // Array.prototype.sort is stable: equal wavelengths keep their file order.
  rows.sort((a, b) => a.wavelength - b.wavelength);
  return { rows, skippedDataLines };
}

export function parseLampFile(text: unknown): LampPoint[] {
  return readLampTable(text).rows;
}

export function interpolateLinear(
  targets: number[],
  sourceWavelengths: number[],
  sourceValues: number[],
): number[] {
  const n = sourceWavelengths.length;
  if (n === 0 || sourceValues.length === 0) return targets.map(() => NaN);
  if (n !== sourceValues.length) {
    console.warn(INTERPOLATION_LENGTH_WARNING);
    return targets.map(() => NaN);
  }
  const xs = sourceWavelengths;
  const ys = sourceValues;
  const along = (a: number, b: number, x: number) =>
    n >= 2 && xs[b] !== xs[a]
      ? ys[a] + ((ys[b] - ys[a]) / (xs[b] - xs[a])) * (x - xs[a])
      : NaN;
  return targets.map((x) => {
    if (x < xs[0]) return along(0, 1, x);
    if (x > xs[n - 1]) return along(n - 2, n - 1, x);
    let lo = 0;
    let hi = n - 1;
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (xs[mid] <= x) lo = mid;
      else hi = mid;
    }
    if (xs[hi] === xs[lo]) return ys[lo];
    return ys[lo] + ((x - xs[lo]) / (xs[hi] - xs[lo])) * (ys[hi] - ys[lo]);
  });
}

function refusal(
  warning: string,
  lampWavelengthRange?: WavelengthRange,
): ResponseCoefficientResult {
  const result: ResponseCoefficientResult = {
    coefficients: [],
    interpolatedPowers: [],
    warnings: [warning],
    validCount: 0,
  };
  if (lampWavelengthRange) result.lampWavelengthRange = lampWavelengthRange;
  return result;
}

export function computeResponseCoefficients(
  input: ResponseCoefficientInput,
): ResponseCoefficientResult {
  const { lampData, deviceWavelengths, s0Intensities, integrationTimeMs } =
    input ?? ({} as ResponseCoefficientInput);
  if (!Array.isArray(lampData) || lampData.length === 0) {
    return refusal(WARN_LAMP_EMPTY);
  }
  if (!Array.isArray(deviceWavelengths) || deviceWavelengths.length === 0) {
    return refusal(WARN_DEVICE_EMPTY);
  }
  if (
    !Array.isArray(s0Intensities) ||
    s0Intensities.length !== deviceWavelengths.length
  ) {
    return refusal(WARN_S0_LENGTH);
  }
  const lmin = lampData[0].wavelength;
  const lmax = lampData[lampData.length - 1].wavelength;
  const lampRange = { min: lmin, max: lmax };
  // A guessed exposure would give coefficients off by an unknown factor that
  // still look valid and can be saved; better none at all.
  if (
    typeof integrationTimeMs !== "number" ||
    !Number.isFinite(integrationTimeMs) ||
    integrationTimeMs <= 0
  ) {
    return refusal(WARN_BAD_INTEGRATION_TIME, lampRange);
  }

  const warnings: string[] = [];
  const dfirst = deviceWavelengths[0];
  const dlast = deviceWavelengths[deviceWavelengths.length - 1];
  if (lmax < dfirst || lmin > dlast) {
    warnings.push(
      `灯文件波长范围 [${lmin}, ${lmax}] nm 与设备波长范围 [${dfirst.toFixed(1)}, ${dlast.toFixed(1)}] nm 无交集`,
    );
  }
  const interpolatedPowers = interpolateLinear(
    deviceWavelengths,
    lampData.map((p) => p.wavelength),
    lampData.map((p) => p.power),
  );
  const t = integrationTimeMs / 1000;
  const coefficients = new Array<number>(deviceWavelengths.length);
  let validCount = 0;
  let lampPowerCount = 0;
  let s0Count = 0;
  let interpolationCount = 0;
  let vmin = Infinity;
  let vmax = -Infinity;
  deviceWavelengths.forEach((w, i) => {
    const p = interpolatedPowers[i];
    const s = s0Intensities[i];
    coefficients[i] = NaN;
    if (w < lmin || w > lmax) return;
    if (Number.isNaN(p) || Number.isNaN(s)) interpolationCount += 1;
    else if (p <= 0) lampPowerCount += 1;
    else if (s <= 0) s0Count += 1;
    else {
      coefficients[i] = (p / s) * t;
      validCount += 1;
      if (w < vmin) vmin = w;
      if (w > vmax) vmax = w;
    }
  });
  if (lampPowerCount > 0) {
    warnings.push(`${lampPowerCount} 个波长点的标准灯功率 <= 0，已标记为无效`);
  }
  if (s0Count > 0) {
    warnings.push(`${s0Count} 个波长点的 S0 强度 ≤ 0，该点定标系数无效`);
  }
  if (interpolationCount > 0) {
    warnings.push(
      `${interpolationCount} 个波长点的插值光功率无效，该点定标系数无效`,
    );
  }
  if (validCount === 0) warnings.push(WARN_NOTHING_VALID);
  const result: ResponseCoefficientResult = {
    coefficients,
    interpolatedPowers,
    warnings,
    validCount,
    lampWavelengthRange: lampRange,
  };
  if (validCount > 0) result.validWavelengthRange = { min: vmin, max: vmax };
  return result;
}
