// The calibration view's working data and its steps: lamp, dark, S0, compute.
// Each step is a pure function of the data and the channels as they were when
// its button was pressed; it answers the new data (or none, for a refusal)
// and the operator messages in the order they are shown.

import {
  computeResponseCoefficients,
  readLampTable,
  type ResponseCoefficientResult,
} from "../../processing/calibrationMath";
import type {
  LampPoint,
  SpectrumParams,
} from "../../services/spectrumRecordTypes";
import type { Channel } from "./calibrationChannels";

export type ChartMode =
  "spectrum" | "darkSubtracted" | "coefficients" | "power";

export interface Lamp {
  fileName: string;
  rows: LampPoint[];
  /** Data lines of the file that could not be read, left out of `rows`. */
  skippedLines?: number;
}

export interface CalibrationWork {
  lamp: Lamp | null;
  dark: Record<string, number[]>;
  darkParams: Record<string, SpectrumParams>;
  s0Raw: Record<string, number[]>;
  s0Subtracted: Record<string, number[]>;
  s0Params: Record<string, SpectrumParams>;
  results: Record<string, ResponseCoefficientResult>;
  saved: boolean;
}

export interface Step {
  work?: CalibrationWork;
  messages: string[];
  chartMode?: ChartMode;
  /** The acquisition loop is to stop. */
  stopLoop?: boolean;
}

export function emptyWork(): CalibrationWork {
  return {
    lamp: null,
    dark: {},
    darkParams: {},
    s0Raw: {},
    s0Subtracted: {},
    s0Params: {},
    results: {},
    saved: false,
  };
}

export function errorText(error: unknown): string {
  const message =
    typeof error === "string"
      ? error
      : (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message !== "" ? message : "未知错误";
}

// ---------------------------------------------------------------------------
// Lamp file

export function skippedLinesMessage(count: number): string[] {
  return count > 0
    ? [
        `灯文件中有 ${count} 行数据未能识别，已跳过（列之间需用制表符或至少两个空格分隔）`,
      ]
    : [];
}

export function loadLamp(
  work: CalibrationWork,
  fileName: string,
  text: string,
): Step {
  const { rows, skippedDataLines } = readLampTable(text);
  if (rows.length === 0) {
    // One message: the view shows the last one it is given, and a line about
    // skipped rows after the refusal would read as a file that loaded.
    const why =
      skippedDataLines > 0
        ? `（${skippedDataLines} 行数据未能识别，列之间需用制表符或至少两个空格分隔）`
        : "";
    return { messages: [`灯文件解析失败：未找到有效数据${why}`] };
  }
  return {
    work: {
      ...work,
      lamp: { fileName, rows, skippedLines: skippedDataLines },
      results: {},
      saved: false,
    },
    messages: [
      `灯文件已加载：${fileName}（${rows.length} 个数据点）`,
      ...skippedLinesMessage(skippedDataLines),
    ],
  };
}

// ---------------------------------------------------------------------------
// Dark and S0

function bySerial<T>(channels: Channel[], value: (c: Channel) => T) {
  const map: Record<string, T> = {};
  for (const channel of channels) map[channel.serial] = value(channel);
  return map;
}

export function takeDark(work: CalibrationWork, channels: Channel[]): Step {
  if (channels.length === 0) {
    return { messages: ["暂无光谱数据，请确认设备已连接"] };
  }
  return {
    work: {
      ...work,
      dark: bySerial(channels, (c) => c.intensities.slice()),
      darkParams: bySerial(channels, (c) => ({ ...c.params })),
      s0Raw: {},
      s0Subtracted: {},
      s0Params: {},
      results: {},
      saved: false,
    },
    messages: [
      channels.length >= 2
        ? `暗背景已采集 ${channels.length} 台设备`
        : "暗背景已采集",
    ],
  };
}

export function subtractDark(intensities: number[], dark: number[]): number[] {
  return intensities.map((v, i) => Math.max(0, v - (Number(dark[i]) || 0)));
}

export function takeS0(work: CalibrationWork, channels: Channel[]): Step {
  if (channels.length === 0) return { messages: ["暂无光谱数据"] };
  if (channels.some((c) => !work.dark[c.serial])) {
    return { messages: ["请先采集暗背景"] };
  }
  // Counts grow with exposure: a dark of another time would be subtracted
  // from S0 at the wrong level and bend every coefficient.
  const multi = channels.length >= 2;
  for (const channel of channels) {
    const darkMs = work.darkParams[channel.serial]?.integrationTimeMs;
    const s0Ms = channel.params.integrationTimeMs;
    if (darkMs !== undefined && darkMs !== s0Ms) {
      const prefix = multi ? `${channel.label} ` : "";
      return {
        messages: [
          `${prefix}暗背景积分时间 ${darkMs}ms 与 S0 积分时间 ${s0Ms}ms 不一致，请以相同积分时间重新采集暗背景`,
        ],
      };
    }
  }
  return {
    work: {
      ...work,
      s0Raw: bySerial(channels, (c) => c.intensities.slice()),
      s0Subtracted: bySerial(channels, (c) =>
        subtractDark(c.intensities, work.dark[c.serial]),
      ),
      s0Params: bySerial(channels, (c) => ({ ...c.params })),
      results: {},
      saved: false,
    },
    chartMode: "spectrum",
    messages: [
      multi
        ? `S0 光谱已采集 ${channels.length} 台设备（已自动扣除暗背景）`
        : "S0 光谱已采集（已自动扣除暗背景）",
    ],
  };
}

// ---------------------------------------------------------------------------
// Compute

export interface ComputeContext {
  channels: Channel[];
  keySerial: string;
  deviceWavelengths: number[];
  settings: SpectrumParams;
}

function finished(
  work: CalibrationWork,
  results: Record<string, ResponseCoefficientResult>,
  messages: string[],
): Step {
  return {
    work: { ...work, results: { ...work.results, ...results }, saved: false },
    messages,
    chartMode: "coefficients",
    stopLoop: true,
  };
}

function computeSingle(work: CalibrationWork, ctx: ComputeContext): Step {
  const { lamp } = work;
  const key = ctx.keySerial;
  const dark = work.dark[key];
  const s0 = work.s0Subtracted[key];
  if (!lamp || !dark || !s0) return { messages: [] };
  const n = ctx.deviceWavelengths.length;
  if (dark.length !== n || s0.length !== n) {
    return { messages: ["暗背景、S0 与设备波长点数不一致，无法定标"] };
  }
  const result = computeResponseCoefficients({
    lampData: lamp.rows,
    deviceWavelengths: ctx.deviceWavelengths,
    s0Intensities: s0,
    integrationTimeMs:
      work.s0Params[key]?.integrationTimeMs ?? ctx.settings.integrationTimeMs,
  });
  const messages =
    result.warnings.length === 0
      ? [`定标系数计算完成（${result.validCount} 个有效点）`]
      : [
          `计算完成，${result.validCount} 个有效点，${result.warnings.length} 条警告`,
          ...result.warnings,
        ];
  return finished(work, { [key]: result }, messages);
}

function computeMulti(work: CalibrationWork, ctx: ComputeContext): Step {
  const { lamp } = work;
  if (
    !lamp ||
    Object.keys(work.dark).length === 0 ||
    Object.keys(work.s0Subtracted).length === 0
  ) {
    return { messages: [] };
  }
  const taking = ctx.channels.filter((c) => work.s0Subtracted[c.serial]);
  if (taking.length === 0) return { messages: [] };
  for (const channel of taking) {
    const dark = work.dark[channel.serial];
    const n = channel.wavelengths.length;
    if (
      !dark ||
      dark.length !== n ||
      work.s0Subtracted[channel.serial].length !== n
    ) {
      return {
        messages: [
          `${channel.label} 暗背景、S0 与设备波长点数不一致，无法定标`,
        ],
      };
    }
  }
  const results: Record<string, ResponseCoefficientResult> = {};
  let valid = 0;
  const warnings: string[] = [];
  for (const channel of taking) {
    const result = computeResponseCoefficients({
      lampData: lamp.rows,
      deviceWavelengths: channel.wavelengths,
      s0Intensities: work.s0Subtracted[channel.serial],
      integrationTimeMs:
        work.s0Params[channel.serial]?.integrationTimeMs ??
        channel.params.integrationTimeMs,
    });
    results[channel.serial] = result;
    valid += result.validCount;
    for (const w of result.warnings) warnings.push(`${channel.serial}: ${w}`);
  }
  const messages =
    warnings.length === 0
      ? [`定标系数计算完成，${taking.length} 台设备，${valid} 个有效点`]
      : [`计算完成，${valid} 个有效点，${warnings.length} 条警告`, ...warnings];
  return finished(work, results, messages);
}

export function compute(work: CalibrationWork, ctx: ComputeContext): Step {
  try {
    return ctx.channels.length >= 2
      ? computeMulti(work, ctx)
      : computeSingle(work, ctx);
  } catch (error) {
    return { messages: [`计算失败：${errorText(error)}`] };
  }
}

export function canCompute(work: CalibrationWork): boolean {
  return (
    !!work.lamp &&
    Object.keys(work.dark).length > 0 &&
    Object.keys(work.s0Subtracted).length > 0
  );
}
