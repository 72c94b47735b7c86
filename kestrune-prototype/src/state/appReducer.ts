// The one reducer of the main window's state. It writes nothing to disk:
// whoever applies settings also writes them.

import { sendDebugEvent } from "../services/deviceBridge";
import type { SpectrumFrame } from "../services/deviceService";
import type {
  RadiometricCalibration,
  SpectrumRecord,
} from "../services/spectrumRecordTypes";
import type {
  AcquisitionState,
  AppState,
  DeviceTelemetry,
  DualDevice,
} from "./appStateTypes";
import {
  defaultSettings,
  normalizeSettings,
  type SpectrumMode,
} from "./settingsModel";

export type AppAction =
  | { type: "SET_ACTIVE_TAB"; payload: string }
  | { type: "TOGGLE_RUNNING"; payload?: undefined }
  | { type: "SET_RUNNING"; payload: boolean }
  | { type: "SET_INTEGRATION_TIME"; payload: number }
  | { type: "SET_AVERAGE_COUNT"; payload: number }
  | { type: "SET_SMOOTH_COUNT"; payload: number }
  | { type: "SET_DUAL_DEVICES"; payload: DualDevice[] }
  | {
      type: "SET_DUAL_DEVICE_PARAMS";
      payload: { id: string } & Partial<
        Pick<DualDevice, "integrationTime" | "averageCount" | "smoothCount">
      >;
    }
  | {
      type: "SET_ACQUISITION_WAVELENGTH_RANGE";
      payload: { min: number; max: number };
    }
  | { type: "INCREMENT_SCAN_COUNT"; payload?: undefined }
  | { type: "SET_LATEST_SPECTRUM"; payload: SpectrumFrame }
  | { type: "SET_LATEST_SPECTRA"; payload: SpectrumFrame[] }
  | { type: "SET_ACQUISITION_ERROR"; payload: string | null }
  | { type: "SET_LAST_FAILURE"; payload: string | null }
  | { type: "SET_SPECTRUM_MODE"; payload: SpectrumMode }
  | { type: "SET_SPECTRUM_STATUS"; payload: string }
  | { type: "SET_DEVICE_CONNECTED"; payload: boolean }
  | { type: "SET_GONE_DEVICE"; payload: AcquisitionState["goneDevice"] }
  | { type: "STORE_DARK"; payload: SpectrumRecord }
  | { type: "STORE_REFERENCE"; payload: SpectrumRecord }
  | { type: "STORE_CALIBRATION"; payload: RadiometricCalibration }
  | {
      type: "STORE_CALIBRATION_FOR_DEVICE";
      payload: { serial: string; calibration: RadiometricCalibration };
    }
  | {
      type: "STORE_CALIBRATIONS";
      payload: Record<string, RadiometricCalibration>;
    }
  | { type: "CLEAR_CALIBRATION_REFERENCES"; payload?: undefined }
  | { type: "UPDATE_TELEMETRY"; payload: Partial<DeviceTelemetry> }
  | { type: "APPLY_SETTINGS"; payload: unknown }
  | { type: "LOAD_SETTINGS"; payload: unknown }
  | { type: "RESET_SETTINGS"; payload?: undefined };

const DUAL_DEVICE_FIELDS = [
  "id",
  "label",
  "serialNumber",
  "deviceType",
  "integrationTime",
  "averageCount",
  "smoothCount",
] as const;

export function sameDualDevices(a: DualDevice[], b: DualDevice[]): boolean {
  return (
    a.length === b.length &&
    a.every((device, i) =>
      DUAL_DEVICE_FIELDS.every((field) => device[field] === b[i][field]),
    )
  );
}

function withAcquisition(
  state: AppState,
  change: Partial<AcquisitionState>,
): AppState {
  return { ...state, acquisition: { ...state.acquisition, ...change } };
}

function withSpectrumDefault(
  state: AppState,
  key: "integrationTime" | "averageCount" | "smoothCount",
  value: number,
): AppState {
  const settingKey = {
    integrationTime: "defaultIntegrationTime",
    averageCount: "defaultAverageCount",
    smoothCount: "defaultSmoothCount",
  }[key];
  return {
    ...state,
    acquisition: { ...state.acquisition, [key]: value },
    settings: {
      ...state.settings,
      spectrum: { ...state.settings.spectrum, [settingKey]: value },
    },
  };
}

function clearedReferences(state: AppState): AppState {
  return {
    ...state,
    spectrum: {
      ...state.spectrum,
      storedDark: null,
      storedReference: null,
      storedCalibration: null,
      storedCalibrations: {},
    },
  };
}

function replaceSettings(state: AppState, record: unknown): AppState {
  const settings = normalizeSettings(record);
  return {
    ...state,
    settings,
    acquisition: {
      ...state.acquisition,
      integrationTime: settings.spectrum.defaultIntegrationTime,
      averageCount: settings.spectrum.defaultAverageCount,
      smoothCount: settings.spectrum.defaultSmoothCount,
    },
  };
}

function sameTelemetry(
  device: DeviceTelemetry,
  update: Partial<DeviceTelemetry>,
): boolean {
  return (Object.keys(update) as (keyof DeviceTelemetry)[]).every((key) => {
    const now = device[key];
    const next = update[key];
    if (Array.isArray(now) && Array.isArray(next)) {
      return now.length === next.length && now.every((v, i) => v === next[i]);
    }
    return now === next;
  });
}

export function appReducer(state: AppState, action: AppAction): AppState {
  const { acquisition, spectrum } = state;
  switch (action.type) {
    case "SET_ACTIVE_TAB":
      return { ...state, activeTab: action.payload };
    case "TOGGLE_RUNNING":
      return withAcquisition(state, {
        isRunning: !acquisition.isRunning,
        scanCount: acquisition.isRunning ? acquisition.scanCount : 0,
      });
    case "SET_RUNNING": {
      const starting = action.payload && !acquisition.isRunning;
      return withAcquisition(state, {
        isRunning: action.payload,
        scanCount: starting ? 0 : acquisition.scanCount,
      });
    }
    case "SET_INTEGRATION_TIME":
      return withSpectrumDefault(state, "integrationTime", action.payload);
    case "SET_AVERAGE_COUNT":
      return withSpectrumDefault(state, "averageCount", action.payload);
    case "SET_SMOOTH_COUNT":
      return withSpectrumDefault(state, "smoothCount", action.payload);
    case "SET_DUAL_DEVICES":
      if (sameDualDevices(acquisition.dualDevices, action.payload)) {
        return state;
      }
      return withAcquisition(state, { dualDevices: action.payload });
    case "SET_DUAL_DEVICE_PARAMS": {
      const { id, ...values } = action.payload;
      const defined = Object.fromEntries(
        Object.entries(values).filter(([, v]) => v !== undefined),
      );
      return withAcquisition(state, {
        dualDevices: acquisition.dualDevices.map((device) =>
          device.id === id ? { ...device, ...defined } : device,
        ),
      });
    }
    case "SET_ACQUISITION_WAVELENGTH_RANGE": {
      const { min, max } = action.payload;
      if (acquisition.wlMin === min && acquisition.wlMax === max) return state;
      return withAcquisition(state, { wlMin: min, wlMax: max });
    }
    case "INCREMENT_SCAN_COUNT":
      return withAcquisition(state, {
        scanCount:
          acquisition.scanCount >= Number.MAX_SAFE_INTEGER
            ? 1
            : acquisition.scanCount + 1,
      });
    case "SET_LATEST_SPECTRUM":
      return withAcquisition(state, {
        latestSpectrum: action.payload,
        latestSpectra: [action.payload],
        lastFailure: null,
      });
    case "SET_LATEST_SPECTRA":
      return withAcquisition(state, {
        latestSpectra: action.payload,
        latestSpectrum: action.payload[0] ?? acquisition.latestSpectrum,
        lastFailure: null,
      });
    case "SET_ACQUISITION_ERROR":
      return withAcquisition(state, { acquisitionError: action.payload });
    case "SET_LAST_FAILURE":
      // Every failed acquisition reports; only a change may render.
      if (acquisition.lastFailure === action.payload) return state;
      return withAcquisition(state, { lastFailure: action.payload });
    case "SET_SPECTRUM_MODE":
      return { ...state, spectrum: { ...spectrum, mode: action.payload } };
    case "SET_SPECTRUM_STATUS":
      return { ...state, spectrum: { ...spectrum, status: action.payload } };
    case "SET_DEVICE_CONNECTED":
      if (acquisition.deviceConnected === action.payload) return state;
      sendDebugEvent("appReducer", "SET_DEVICE_CONNECTED", {
        previous: acquisition.deviceConnected,
        next: action.payload,
      });
      return withAcquisition(state, { deviceConnected: action.payload });
    case "SET_GONE_DEVICE": {
      // Polled every second: only a change may render.
      const was = acquisition.goneDevice;
      const next = action.payload;
      if (
        was === next ||
        (was !== null &&
          next !== null &&
          was.deviceType === next.deviceType &&
          was.serialNumber === next.serialNumber)
      ) {
        return state;
      }
      return withAcquisition(state, { goneDevice: next });
    }
    case "STORE_DARK":
      return {
        ...state,
        spectrum: { ...spectrum, storedDark: action.payload },
      };
    case "STORE_REFERENCE":
      return {
        ...state,
        spectrum: { ...spectrum, storedReference: action.payload },
      };
    case "STORE_CALIBRATION":
      return {
        ...state,
        spectrum: {
          ...spectrum,
          storedCalibration: action.payload,
          storedCalibrations: {
            ...spectrum.storedCalibrations,
            [action.payload.deviceSerial]: action.payload,
          },
        },
      };
    case "STORE_CALIBRATION_FOR_DEVICE":
      return {
        ...state,
        spectrum: {
          ...spectrum,
          storedCalibration: action.payload.calibration,
          storedCalibrations: {
            ...spectrum.storedCalibrations,
            [action.payload.serial]: action.payload.calibration,
          },
        },
      };
    case "STORE_CALIBRATIONS": {
      const first = Object.values(action.payload)[0];
      return {
        ...state,
        spectrum: {
          ...spectrum,
          storedCalibration: first ?? spectrum.storedCalibration,
          storedCalibrations: {
            ...spectrum.storedCalibrations,
            ...action.payload,
          },
        },
      };
    }
    case "CLEAR_CALIBRATION_REFERENCES":
      return clearedReferences(state);
    case "UPDATE_TELEMETRY": {
      // The shell polls every second; an unchanged device must not render the page again.
      if (sameTelemetry(state.device, action.payload)) return state;
      const previous = state.device.serialNumber;
      const next = action.payload.serialNumber;
      const updated = {
        ...state,
        device: { ...state.device, ...action.payload },
      };
      const serialChanged = !!previous && !!next && previous !== next;
      return serialChanged ? clearedReferences(updated) : updated;
    }
    case "APPLY_SETTINGS":
    case "LOAD_SETTINGS":
      return replaceSettings(state, action.payload);
    case "RESET_SETTINGS":
      return replaceSettings(state, defaultSettings());
    default:
      return state;
  }
}
