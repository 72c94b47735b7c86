// The shell's start-up work, one hook per trigger: settings loaded, device
// connected, device serial known.

import { useEffect, useRef } from "react";
import { mergeDeviceSettings } from "../acquisition/deviceLists";
import { sendDebugEvent } from "../services/deviceBridge";
import {
  applyAcquisitionParams,
  connectPreferredDevice,
  getConnectionStatus,
  getVendor,
  setPreferredVendor,
} from "../services/deviceService";
import { countLimitFor } from "../services/device/countLimits";
import { appendLog, logError } from "../services/logService";
import { loadDeviceSettings } from "../services/settingsFiles";
import {
  currentProject,
  refreshProjectRegistry,
  registerCurrentProject,
} from "../projects/projectRegistry";
import {
  ensureDefaultProject,
  settingsNameNoProject,
  switchProject,
  type StoreHandle,
} from "../projects/projectSwitch";
import type { AppState } from "../state/appStateTypes";
import { currentDeviceSerial } from "../state/currentDeviceSerial";
import {
  DEFAULT_PROJECT_FAILED,
  DEFAULT_PROJECT_TIP,
  enterDefaultProject,
} from "./defaultProject";
import { handleConnection, pollDevice } from "./deviceState";
import { runStartupConnection } from "./startupConnection";

const POLL_MS = 1000;

export interface ShellContext {
  store: StoreHandle;
  state: AppState;
  settingsLoaded: boolean;
  showBanner: (text: string, durationMs?: number) => void;
  clearBanner: () => void;
  setTip: (tip: string) => void;
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : "unknown-error";
}

export function useDefaultProject({
  store,
  state,
  settingsLoaded,
  setTip,
}: ShellContext) {
  const { projectName, projectPath } = state.settings.global;
  const hadProject = useRef(false);
  useEffect(() => {
    if (!settingsLoaded) return;
    if (!settingsNameNoProject(store.getState().settings)) {
      hadProject.current = true;
      return;
    }
    // At the first start the project bootstrap names the project it loads
    // once the device's registry has it; after a reset the tip about the
    // project before must go at once.
    void enterDefaultProject(
      store,
      hadProject.current ? setTip : () => undefined,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsLoaded, projectName, projectPath]);
}

export function useStartupConnection({
  store,
  state,
  settingsLoaded,
  showBanner,
  clearBanner,
}: ShellContext) {
  const vendor = state.settings.global.spectrometerVendor;
  useEffect(() => {
    if (!settingsLoaded) return;
    let cancelled = false;
    const preferred = setPreferredVendor(vendor);
    void runStartupConnection({
      connect: connectPreferredDevice,
      isCancelled: () => cancelled,
      alreadyConnected: () => store.getState().acquisition.deviceConnected,
      onConnected: (result) =>
        handleConnection(store, result, preferred, clearBanner),
      onResolved: (result, attempt) =>
        sendDebugEvent("App", "tryConnect-resolved", {
          preferredVendor: preferred,
          ...result,
          attempt,
        }),
      onRejected: (error, attempt) => {
        sendDebugEvent("App", "tryConnect-rejected", {
          message: messageOf(error),
          attempt,
        });
        void logError({
          projectPath: store.getState().settings.global.projectPath,
          category: "system",
          message: "启动连接失败",
          error,
        });
      },
      showBanner,
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settingsLoaded, vendor]);
}

export function useDevicePoll({ store }: ShellContext) {
  useEffect(() => {
    const poll = () => pollDevice(store);
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => clearInterval(timer);
  }, [store]);
}

/** Each device's own settings, once per serial for the page's lifetime. */
export function useDeviceSettingsLoader({
  store,
  state,
  setTip,
}: ShellContext) {
  const loaded = useRef(new Set<string>());
  const { dualDevices, deviceConnected } = state.acquisition;
  const dual = dualDevices.length >= 2;
  const serialKey = dual
    ? dualDevices.map((d) => `${d.id}=${d.serialNumber.trim()}`).join("|")
    : currentDeviceSerial(state).trim();

  useEffect(() => {
    if (!deviceConnected || getConnectionStatus() !== "connected-real") return;
    const targets = (
      dual
        ? dualDevices.map((d) => ({ id: d.id, serial: d.serialNumber.trim() }))
        : [{ id: "", serial: serialKey }]
    ).filter((t) => t.serial !== "" && !loaded.current.has(t.serial));
    if (targets.length === 0) return;
    targets.forEach((t) => loaded.current.add(t.serial));
    let dropped = false;
    const limit = countLimitFor(getVendor());
    void Promise.all(
      targets.map((t) => loadDeviceSettings(t.serial, limit)),
    ).then((records) => {
      // The device set changed while reading: read these serials again for the new set.
      if (dropped) {
        targets.forEach((t) => loaded.current.delete(t.serial));
        return;
      }
      targets.forEach((target, i) => {
        const record = records[i];
        const settings = store.getState().settings;
        if (record)
          store.dispatch({
            type: "APPLY_SETTINGS",
            payload: mergeDeviceSettings(settings, record),
          });
        const values = record
          ? record.acquisition
          : {
              integrationTime: settings.spectrum.defaultIntegrationTime,
              averageCount: settings.spectrum.defaultAverageCount,
              smoothCount: settings.spectrum.defaultSmoothCount,
            };
        if (dual) {
          store.dispatch({
            type: "SET_DUAL_DEVICE_PARAMS",
            payload: { id: target.id, ...values },
          });
        } else {
          store.dispatch({
            type: "SET_INTEGRATION_TIME",
            payload: values.integrationTime,
          });
          store.dispatch({
            type: "SET_AVERAGE_COUNT",
            payload: values.averageCount,
          });
          store.dispatch({
            type: "SET_SMOOTH_COUNT",
            payload: values.smoothCount,
          });
          applyAcquisitionParams(
            values.integrationTime,
            values.averageCount,
            values.smoothCount,
          ).catch((error) =>
            console.warn(
              record
                ? "[App] apply loaded device acquisition params failed:"
                : "[App] apply default acquisition params failed:",
              error,
            ),
          );
        }
        if (record) setTip(`已加载设备配置: ${target.serial}`);
      });
    });
    return () => {
      dropped = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deviceConnected, serialKey]);
}

export function useProjectBootstrap({ store, state, setTip }: ShellContext) {
  const last = useRef("");
  const serial = state.device.serialNumber;
  useEffect(() => {
    const k = currentDeviceSerial(store.getState());
    if (!k || k === last.current) return;
    last.current = k;
    const projectPath = () => store.getState().settings.global.projectPath;
    void (async () => {
      try {
        const registry = await refreshProjectRegistry(k);
        const project =
          currentProject(registry) ?? registry.projects[0] ?? null;
        if (!project) {
          try {
            const path = await ensureDefaultProject(store, k);
            if (path) {
              setTip(DEFAULT_PROJECT_TIP);
              void appendLog({
                projectPath: path,
                category: "project",
                message: "启动加载默认项目: default",
              });
            } else {
              setTip(`已初始化设备项目配置: ${k}`);
            }
          } catch (error) {
            void logError({
              projectPath: projectPath(),
              category: "project",
              message: DEFAULT_PROJECT_FAILED,
              error,
            });
          }
          return;
        }
        if (!registry.currentProjectId)
          await registerCurrentProject(k, project.name, project.path);
        switchProject(store, project.path, project.name, k);
        setTip(`已加载上次项目: ${project.name}`);
        void appendLog({
          projectPath: project.path,
          category: "project",
          message: `启动加载项目: ${project.name}`,
        });
      } catch (error) {
        void logError({
          projectPath: projectPath(),
          category: "project",
          message: "加载设备项目配置失败",
          error,
        });
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serial]);
}

export function useRenderStatusEvent({ state }: ShellContext) {
  const { deviceConnected } = state.acquisition;
  const { serialNumber, deviceType } = state.device;
  useEffect(() => {
    sendDebugEvent("App", "render-device-status", {
      deviceConnected,
      serialNumber,
      deviceType,
    });
  }, [deviceConnected, serialNumber, deviceType]);
}
