// The tab "设置": a working copy of the operator's settings edited in eight
// sections, applied or reset as a whole; the USB driver check, installation
// and manual connection of the chosen vendor; the application log.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  applyAcquisitionParams,
  checkDriverStatus,
  connectDevice,
  getDeviceSnapshot,
  getWavelengthRange,
  normalizeIntegrationTimeMs,
  setPreferredVendor,
  startDriverInstaller,
  type VendorName,
} from "../services/deviceService";
import {
  deleteSettings,
  keepAsideAndReset,
  saveDeviceSettings,
  writeSettings,
} from "../services/settingsFiles";
import {
  getSettingsFileNotice,
  subscribeSettingsFileNotice,
} from "../services/settingsFileNotice";
import { useAppState } from "../state/AppState";
import { defaultSettings, type SettingsRecord } from "../state/settingsModel";
import { applySettings, SAVE_FAILED } from "./settings/applySettings";
import { LatestRequest, type DriverPanelState } from "./settings/driverBox";
import { GlobalSection } from "./settings/GlobalSection";
import { LogSection } from "./settings/LogSection";
import { confirmRetry, connectManually } from "./settings/manualConnection";
import { DataSaveSection, NumberGroupSection } from "./settings/NumberSections";
import { SettingsFileNotice } from "./settings/SettingsFileNotice";
import { CalibrationSection } from "./settings/CalibrationSection";
import {
  connectedDeviceSerials,
  resetConfirmText,
  resetDeviceRecords,
} from "./settings/resetDefaults";
import { SpectrumSection } from "./settings/SpectrumSection";
import { askOperator } from "../services/askOperator";
import { handleConnection } from "../shell/deviceState";

const TAG = "[SettingsView]";

const SECTIONS = [
  ["global", "项目设置"],
  ["spectrum", "光谱设置"],
  ["smu2450", "源表设置"],
  ["eqe", "EQE 设置"],
  ["plqy", "PLQY 设置"],
  ["calibration", "定标设置"],
  ["datasave", "数据设置"],
  ["log", "日志"],
] as const;
type SectionKey = (typeof SECTIONS)[number][0];

const SAVED_FLAG_MS = 2000;
const NO_DRIVER: DriverPanelState = {
  status: null,
  checking: false,
  connecting: false,
  driverMessage: "",
  connectionMessage: "",
};

function drivenVendor(v: string): VendorName | null {
  return v === "Tolvex" || v === "Ocean" ? v : null;
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : "";
}

export default function SettingsView() {
  const { state, dispatch, getState } = useAppState();
  const [section, setSection] = useState<SectionKey>("global");
  const [working, setWorking] = useState<SettingsRecord>(() =>
    structuredClone(state.settings),
  );
  const pendingVendor = useRef<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");
  const [applyNotice, setApplyNotice] = useState("");
  const [driver, setDriver] = useState<DriverPanelState>(NO_DRIVER);
  const [installing, setInstalling] = useState(false);
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState(getSettingsFileNotice);
  const [noticeBusy, setNoticeBusy] = useState(false);
  const [noticeError, setNoticeError] = useState("");
  const checks = useRef(new LatestRequest());
  const connections = useRef(new LatestRequest());
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A new applied record (loaded, applied or reset) gives a new working copy;
  // a vendor chosen but not applied yet stays chosen.
  useEffect(() => {
    const copy = structuredClone(state.settings);
    if (pendingVendor.current !== null) {
      copy.global.spectrometerVendor = pendingVendor.current;
    }
    setWorking(copy);
  }, [state.settings]);

  useEffect(() => subscribeSettingsFileNotice(setNotice), []);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const edit = useCallback((change: (draft: SettingsRecord) => void) => {
    setWorking((current) => {
      const draft = structuredClone(current);
      change(draft);
      return draft;
    });
    setSaved(false);
    setApplyNotice("");
  }, []);

  const onValidity = useCallback((key: string, valid: boolean) => {
    setInvalid((current) => {
      if (valid !== current.has(key)) return current;
      const next = new Set(current);
      if (valid) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);

  const vendor = working.global.spectrometerVendor;

  // Whatever was checked or connected for another vendor says nothing about this one.
  const lastVendor = useRef(vendor);
  useEffect(() => {
    if (lastVendor.current === vendor) return;
    lastVendor.current = vendor;
    checks.current.supersede();
    connections.current.supersede();
    setDriver(NO_DRIVER);
  }, [vendor]);

  const chooseVendor = (value: string) => {
    pendingVendor.current = value;
    edit((d) => void (d.global.spectrometerVendor = value));
  };

  const check = async () => {
    const v = drivenVendor(vendor);
    if (!v) return;
    const mine = checks.current.next();
    setDriver((d) => ({ ...d, checking: true, driverMessage: "" }));
    let status;
    try {
      status = await checkDriverStatus(v);
    } catch (e) {
      status = {
        state: "unavailable" as const,
        vendor: v,
        message: messageOf(e) || "driver status unavailable",
      };
    }
    if (!checks.current.isLatest(mine)) return;
    setDriver((d) => ({
      ...d,
      checking: false,
      status,
      driverMessage: status.message,
    }));
  };

  const install = async () => {
    const v = drivenVendor(vendor);
    if (!v) return;
    setInstalling(true);
    setDriver((d) => ({ ...d, status: null, driverMessage: "" }));
    const started = await startDriverInstaller(v);
    setInstalling(false);
    setDriver((d) => ({
      ...d,
      driverMessage: started
        ? "安装程序已启动，请完成后手动点击“检测驱动”。"
        : "驱动安装程序启动失败。",
    }));
  };

  const connect = async () => {
    const v = drivenVendor(vendor);
    if (!v) return;
    const mine = connections.current.next();
    setDriver((d) => ({ ...d, connecting: true, connectionMessage: "" }));
    const message = await connectManually(v, working, {
      connectDevice: (x) => connectDevice(x),
      confirmRetry,
      setPreferredVendor: (x) => {
        setPreferredVendor(x);
        pendingVendor.current = x;
      },
      takeConnection: (result, x) =>
        handleConnection({ getState, dispatch }, result, x),
      normalizeIntegrationTimeMs: (value, fallback, x) =>
        normalizeIntegrationTimeMs(value, fallback, x),
      applyAcquisitionParams,
      dispatch,
      isLatest: () => connections.current.isLatest(mine),
    });
    if (!connections.current.isLatest(mine)) return;
    setDriver((d) => ({
      ...d,
      connecting: false,
      connectionMessage: message ?? d.connectionMessage,
    }));
  };

  const device = getWavelengthRange();

  const apply = async () => {
    if (invalid.size > 0) {
      setSaved(false);
      setError("");
      return;
    }
    setApplyNotice("");
    const { outcome, settings, message, notice } = await applySettings(
      working,
      getState(),
      device,
      {
        writeSettings,
        saveDeviceSettings,
        normalizeIntegrationTimeMs: (value, fallback, v) =>
          normalizeIntegrationTimeMs(value, fallback, v),
        applyAcquisitionParams,
        snapshotSerial: () => getDeviceSnapshot().serialNumber,
        dispatch,
      },
    );
    if (outcome === "refused") {
      setSaved(false);
      setError("");
      return;
    }
    if (outcome === "failed") {
      setError(message ?? SAVE_FAILED);
      return;
    }
    pendingVendor.current = null;
    if (settings) setWorking(structuredClone(settings));
    setError("");
    setApplyNotice(notice ?? "");
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_FLAG_MS);
  };

  const resetToDefaults = async () => {
    try {
      await deleteSettings();
    } catch (e) {
      console.warn(`${TAG} delete settings failed:`, e);
    }
    const before = getState();
    dispatch({ type: "RESET_SETTINGS" });
    setWorking(defaultSettings());
    pendingVendor.current = null;
    setSaved(false);
    setError("");
    setApplyNotice("");
    try {
      await resetDeviceRecords(before, {
        saveDeviceSettings,
        snapshotSerial: () => getDeviceSnapshot().serialNumber,
        dispatch,
      });
    } catch (e) {
      console.warn(`${TAG} reset device settings failed:`, e);
      setError(SAVE_FAILED);
    }
  };

  const reset = async () => {
    const text = resetConfirmText(
      connectedDeviceSerials(getState(), getDeviceSnapshot().serialNumber),
    );
    const sure = await askOperator(text, "重置默认");
    if (sure) await resetToDefaults();
  };

  const keepAside = async () => {
    setNoticeBusy(true);
    setNoticeError("");
    try {
      await keepAsideAndReset();
      dispatch({ type: "RESET_SETTINGS" });
      setWorking(defaultSettings());
      pendingVendor.current = null;
    } catch (e) {
      setNoticeError(messageOf(e));
    } finally {
      setNoticeBusy(false);
    }
  };

  const projectPath = working.global.projectPath;
  return (
    <section className="flex h-full min-h-0 flex-col">
      {notice && (
        <SettingsFileNotice
          notice={notice}
          busy={noticeBusy}
          error={noticeError}
          onKeepAsideAndReset={() => void keepAside()}
        />
      )}
      <div className="flex min-h-0 flex-1">
        <nav
          className="flex w-40 shrink-0 flex-col gap-1 border-r border-slate-200 p-3"
          aria-label="设置分类"
        >
          {SECTIONS.map(([key, label]) => (
            <button
              key={key}
              type="button"
              aria-current={section === key}
              onClick={() => setSection(key)}
              className={`rounded px-3 py-1.5 text-left text-sm ${
                section === key
                  ? "bg-blue-50 font-semibold text-blue-700"
                  : "text-slate-600 hover:bg-slate-100"
              }`}
            >
              {label}
            </button>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-auto p-4">
          {section === "global" && (
            <GlobalSection
              working={working}
              driver={driver}
              installing={installing}
              onVendor={chooseVendor}
              onCheck={() => void check()}
              onInstall={() => void install()}
              onConnect={() => void connect()}
              onGlobal={(key, value) =>
                edit((d) => void (d.global[key] = value))
              }
            />
          )}
          {section === "spectrum" && (
            <SpectrumSection
              working={working}
              device={device}
              edit={edit}
              onValidity={onValidity}
            />
          )}
          {(section === "smu2450" ||
            section === "eqe" ||
            section === "plqy") && (
            <NumberGroupSection
              group={section}
              working={working}
              edit={edit}
              onValidity={onValidity}
            />
          )}
          {section === "calibration" && (
            <CalibrationSection
              working={working}
              device={device}
              edit={edit}
              onValidity={onValidity}
            />
          )}
          {section === "datasave" && (
            <DataSaveSection working={working} edit={edit} />
          )}
          {section === "log" && <LogSection projectPath={projectPath ?? ""} />}
          {error && <div className="mt-4 text-sm text-red-600">{error}</div>}
        </div>
      </div>
      <footer className="flex items-center justify-end gap-2 border-t border-slate-200 px-4 py-2">
        {applyNotice && (
          <span
            role="status"
            data-testid="settings-apply-notice"
            className="mr-auto truncate text-xs text-amber-700"
          >
            {applyNotice}
          </span>
        )}
        <button
          type="button"
          onClick={() => void reset()}
          className="rounded border border-slate-300 px-3 py-1 text-sm"
        >
          重置默认
        </button>
        <button
          type="button"
          onClick={() => void apply()}
          className="rounded bg-blue-600 px-3 py-1 text-sm text-white"
        >
          {saved ? "✓ 已保存" : "应用"}
        </button>
      </footer>
    </section>
  );
}
