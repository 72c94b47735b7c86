// Saving a computed calibration: the records of each device, written under
// scratch names for every device first and renamed into place only once all
// of them are written, then handed to the application state.

import type { ResponseCoefficientResult } from "../../processing/calibrationMath";
import type { CalibrationFileName } from "../../services/calibrationStore";
import type {
  RadiometricCalibration,
  SpectrumParams,
  SpectrumRecord,
} from "../../services/spectrumRecordTypes";
import type { AppAction } from "../../state/AppState";
import type { Channel } from "./calibrationChannels";
import { errorText, type CalibrationWork } from "./calibrationWorkflow";

export interface SaveEntry {
  serial: string;
  label: string;
  files: [CalibrationFileName, SpectrumRecord | RadiometricCalibration][];
  calibration: RadiometricCalibration;
}

export interface SavePlan {
  multi: boolean;
  entries: SaveEntry[];
}

export interface SaveContext {
  channels: Channel[];
  keySerial: string;
  deviceSerial: string;
  deviceType: string;
  deviceWavelengths: number[];
  vendor: string;
  settings: SpectrumParams;
  now: string;
}

export interface SaveIo {
  stage(
    serial: string,
    name: CalibrationFileName,
    record: SpectrumRecord | RadiometricCalibration,
  ): Promise<void>;
  commit(serial: string, name: CalibrationFileName): Promise<void>;
}

interface Device {
  serial: string;
  label: string;
  model: string;
  wavelengths: number[];
  params: SpectrumParams;
  result: ResponseCoefficientResult;
}

function entryFor(
  work: CalibrationWork,
  device: Device,
  ctx: SaveContext,
  key: string,
): SaveEntry {
  const record = (values: number[]): SpectrumRecord => ({
    wavelengths: device.wavelengths.slice(),
    intensities: values.slice(),
    params: { ...device.params },
    vendor: ctx.vendor,
    model: device.model,
    serial: device.serial,
    capturedAt: ctx.now,
  });
  const dark = work.dark[key] ? record(work.dark[key]) : undefined;
  const s0Raw = work.s0Raw[key] ? record(work.s0Raw[key]) : undefined;
  const s0Subtracted = work.s0Subtracted[key]
    ? record(work.s0Subtracted[key])
    : undefined;
  const { result } = device;
  const calibration: RadiometricCalibration = {
    deviceSerial: device.serial,
    deviceModel: device.model,
    wavelengths: device.wavelengths.slice(),
    responseCoefficients: result.coefficients.slice(),
    standardLampFile: work.lamp?.fileName ?? "",
    lampWavelengthRange: result.lampWavelengthRange,
    lampData: work.lamp?.rows.slice() ?? [],
    interpolatedPowers: result.interpolatedPowers.slice(),
    darkSpectrum: dark,
    s0RawSpectrum: s0Raw,
    s0SubtractedSpectrum: s0Subtracted,
    validWavelengthRange: result.validWavelengthRange,
    capturedAt: ctx.now,
    params: { ...device.params },
  };
  for (const k of Object.keys(
    calibration,
  ) as (keyof RadiometricCalibration)[]) {
    if (calibration[k] === undefined) delete calibration[k];
  }
  const files: SaveEntry["files"] = [
    ["calibration", record(result.coefficients)],
  ];
  if (dark) files.push(["dark", dark]);
  if (s0Raw) files.push(["s0Raw", s0Raw]);
  if (s0Subtracted) files.push(["s0Subtracted", s0Subtracted]);
  files.push(["radiometric", calibration]);
  return { serial: device.serial, label: device.label, files, calibration };
}

const unusable = (r: ResponseCoefficientResult) =>
  !r.validWavelengthRange || r.validCount === 0;

/** The files to write, or the refusal; null when there is nothing to save. */
export function planSave(
  work: CalibrationWork,
  ctx: SaveContext,
): { plan: SavePlan } | { message: string } | null {
  if (ctx.channels.length >= 2) {
    const taking = ctx.channels.filter((c) => work.results[c.serial]);
    if (taking.length === 0) return null;
    const bad = taking.find((c) => unusable(work.results[c.serial]));
    if (bad)
      return { message: `${bad.label} 没有有效的辐射定标系数，不能保存` };
    const entries = taking.map((c) =>
      entryFor(
        work,
        {
          serial: c.serial,
          label: c.label,
          model: c.deviceType,
          wavelengths: c.wavelengths,
          params: work.s0Params[c.serial] ?? c.params,
          result: work.results[c.serial],
        },
        ctx,
        c.serial,
      ),
    );
    return { plan: { multi: true, entries } };
  }
  const key = ctx.keySerial;
  const result = work.results[key];
  if (!result || !ctx.deviceSerial) return null;
  if (unusable(result)) return { message: "没有有效的辐射定标系数，不能保存" };
  const entry = entryFor(
    work,
    {
      serial: ctx.deviceSerial,
      label: ctx.channels[0]?.label ?? ctx.deviceSerial,
      model: ctx.deviceType,
      wavelengths: ctx.deviceWavelengths,
      params: work.s0Params[key] ?? ctx.settings,
      result,
    },
    ctx,
    key,
  );
  return { plan: { multi: false, entries: [entry] } };
}

export interface SaveOutcome {
  /** Every device's set is in place and in the application state. */
  complete: boolean;
  messages: string[];
}

/**
 * Writes every device's set under scratch names, then renames device by
 * device. Whatever was renamed is also handed to the application state, so
 * the state never disagrees with the files; each failed device is named.
 */
export async function runSave(
  plan: SavePlan,
  io: SaveIo,
  dispatch: (action: AppAction) => void,
): Promise<SaveOutcome> {
  const failures: string[] = [];
  const failed = (entry: SaveEntry, error: unknown) =>
    failures.push(
      plan.multi
        ? `保存失败：${entry.label}：${errorText(error)}`
        : `保存失败：${errorText(error)}`,
    );
  for (const entry of plan.entries) {
    try {
      for (const [name, record] of entry.files) {
        await io.stage(entry.serial, name, record);
      }
    } catch (error) {
      failed(entry, error);
    }
  }
  if (failures.length > 0) return { complete: false, messages: failures };

  const committed: SaveEntry[] = [];
  for (const entry of plan.entries) {
    try {
      for (const [name] of entry.files) await io.commit(entry.serial, name);
      committed.push(entry);
    } catch (error) {
      failed(entry, error);
    }
  }
  const messages: string[] = [];
  if (!plan.multi && committed.length === 1) {
    const { calibration, serial } = committed[0];
    dispatch({ type: "STORE_CALIBRATION", payload: calibration });
    messages.push(
      `定标系数已保存到 basic/${serial}/calibration/calibration.json`,
      "全局定标系数已更新，光功率模式可用",
    );
  } else if (committed.length > 0) {
    const map: Record<string, RadiometricCalibration> = {};
    for (const entry of committed) map[entry.serial] = entry.calibration;
    dispatch({ type: "STORE_CALIBRATIONS", payload: map });
    messages.push(
      `定标系数已保存到 ${committed.length} 台设备的 basic/{序列号}/calibration/radiometric_cal.json`,
    );
  }
  return {
    complete: failures.length === 0,
    messages: [...failures, ...messages],
  };
}
