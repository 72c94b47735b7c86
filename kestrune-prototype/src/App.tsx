import { useEffect, useMemo, useState } from "react";
import { useAcquisitionLoop } from "./acquisition/useAcquisitionLoop";
import { NewProjectDialog } from "./projects/NewProjectDialog";
import { OpenProjectDialog } from "./projects/OpenProjectDialog";
import { switchProject, type StoreHandle } from "./projects/projectSwitch";
import { ensureLogDir, openMakerWebsite } from "./services/deviceBridge";
import {
  getDeviceSnapshot,
  getDriverStatusSnapshot,
  subscribeDriverStatus,
  subscribeSpectrum,
  type SpectrumFrame,
} from "./services/deviceService";
import { getCurrentWindow } from "./services/frameworkWindow";
import { appendLog } from "./services/logService";
import { saveMeasurementFrame } from "./services/saveMeasurementFrame";
import { Banner, useBanner } from "./shell/Banner";
import { DebugPanel, debugLines } from "./shell/DebugPanel";
import { statusBarDevice } from "./shell/deviceState";
import { NavigationRail } from "./shell/NavigationRail";
import { SettingsFileNoticeLine } from "./shell/SettingsFileNoticeLine";
import { StatusBar } from "./shell/StatusBar";
import { TitleBar } from "./shell/TitleBar";
import {
  useDefaultProject,
  useDeviceSettingsLoader,
  useDevicePoll,
  useProjectBootstrap,
  useRenderStatusEvent,
  useStartupConnection,
  type ShellContext,
} from "./shell/useShellEffects";
import { ViewArea } from "./shell/ViewArea";
import { useSettledAppState } from "./state/AppState";
import { currentDeviceSerial } from "./state/currentDeviceSerial";
import { Toolbar } from "./toolbar/Toolbar";
import {
  autoSaveOutcome,
  deviceGuard,
  type ToolbarContext,
} from "./toolbar/toolbarActions";
import AutoSavePanel from "./views/AutoSavePanel";
import { baseName } from "./utils/paths";

export default function App() {
  const { state, dispatch, settingsLoaded, getState } = useSettledAppState();
  const store: StoreHandle = useMemo(
    () => ({ getState, dispatch }),
    [getState, dispatch],
  );
  const { banner, showBanner, clearBanner } = useBanner();
  const [tip, setTip] = useState("就绪");
  const [maximized, setMaximized] = useState(false);
  const [driverStatus, setDriverStatus] = useState(getDriverStatusSnapshot);
  const [dialog, setDialog] = useState<"new" | "open" | null>(null);
  const [autoSaveOpen, setAutoSaveOpen] = useState(false);
  const appWindow = useMemo(() => getCurrentWindow(), []);

  const shell: ShellContext = {
    store,
    state,
    settingsLoaded,
    showBanner,
    clearBanner,
    setTip,
  };
  const { acquisition, settings } = state;
  const shownDevice = statusBarDevice(state);
  const projectPath = settings.global.projectPath;

  useEffect(() => {
    if (appWindow) {
      const refresh = () =>
        void appWindow.isMaximized().then(setMaximized, () => undefined);
      refresh();
      window.addEventListener("resize", refresh);
      void ensureLogDir();
      const stop = subscribeDriverStatus(setDriverStatus);
      return () => {
        window.removeEventListener("resize", refresh);
        stop();
      };
    }
    void ensureLogDir();
    return subscribeDriverStatus(setDriverStatus);
  }, [appWindow]);

  useEffect(
    () =>
      subscribeSpectrum((frame) => {
        dispatch({ type: "SET_LATEST_SPECTRUM", payload: frame });
        dispatch({ type: "INCREMENT_SCAN_COUNT" });
      }),
    [dispatch],
  );

  const { acquisitionError, nextFrame } = useAcquisitionLoop(
    acquisition.isRunning,
    acquisition.integrationTime,
    acquisition.averageCount,
    acquisition.smoothCount,
    (frame: SpectrumFrame) => {
      dispatch({ type: "SET_LATEST_SPECTRUM", payload: frame });
      dispatch({ type: "INCREMENT_SCAN_COUNT" });
    },
    acquisition.dualDevices.map(
      ({ id, integrationTime, averageCount, smoothCount }) => ({
        id,
        integrationTime,
        averageCount,
        smoothCount,
      }),
    ),
    (frames: SpectrumFrame[]) => {
      dispatch({ type: "SET_LATEST_SPECTRA", payload: frames });
      dispatch({ type: "INCREMENT_SCAN_COUNT" });
    },
    (failure) => dispatch({ type: "SET_LAST_FAILURE", payload: failure }),
  );
  useEffect(() => {
    dispatch({ type: "SET_ACQUISITION_ERROR", payload: acquisitionError });
  }, [acquisitionError, dispatch]);
  const toolbar: ToolbarContext = {
    store,
    showBanner,
    setTip,
    nextLiveFrame: nextFrame,
  };

  useDefaultProject(shell);
  useStartupConnection(shell);
  useDevicePoll(shell);
  useDeviceSettingsLoader(shell);
  useProjectBootstrap(shell);
  useRenderStatusEvent(shell);

  const dialogSerial =
    currentDeviceSerial(state) ||
    settings.global.serialNumber ||
    "unknown-device";

  function projectCreated(path: string, name: string) {
    const text = `新建项目成功: ${name}`;
    setTip(text);
    void appendLog({ projectPath: path, category: "project", message: text });
  }

  function projectOpened(path: string, name: string) {
    const shown = name || baseName(path);
    switchProject(
      store,
      path,
      shown,
      dialogSerial === "unknown-device" ? "" : dialogSerial,
    );
    const text = `打开项目成功: ${shown || path}`;
    setTip(text);
    void appendLog({ projectPath: path, category: "project", message: text });
  }

  function openWebsite() {
    openMakerWebsite().catch((error: unknown) => {
      const message = (error as { message?: unknown } | null)?.message;
      showBanner(
        `打开官方网站失败: ${typeof message === "string" && message ? message : "未知错误"}`,
        3000,
      );
    });
  }

  return (
    <div className="flex h-full flex-col bg-slate-50 text-slate-800">
      <TitleBar appWindow={appWindow} maximized={maximized} />
      <div className="flex min-h-0 flex-1">
        <NavigationRail
          activeTab={state.activeTab}
          onSelect={(target) =>
            dispatch({ type: "SET_ACTIVE_TAB", payload: target })
          }
        />
        <main className="relative flex min-w-0 flex-1 flex-col">
          <Banner text={banner} />
          <SettingsFileNoticeLine />
          <Toolbar
            ctx={toolbar}
            state={state}
            onNewProject={() => setDialog("new")}
            onOpenProject={() => setDialog("open")}
            onToggleAutoSave={() => setAutoSaveOpen((open) => !open)}
          />
          <div className="flex min-h-0 flex-1">
            <ViewArea
              activeTab={state.activeTab}
              projectPath={projectPath}
              onOperationTip={setTip}
            />
            {autoSaveOpen && (
              <AutoSavePanel
                onSaveFrame={(frame, options) =>
                  saveMeasurementFrame(
                    frame,
                    "autosave",
                    {
                      ...options,
                      targetDir: "autosave",
                      force: true,
                      csv: true,
                    },
                    { getState, setTip },
                  )
                }
                onClose={() => setAutoSaveOpen(false)}
                deviceGuard={() => deviceGuard(toolbar)}
                onOutcome={(failure) => autoSaveOutcome(toolbar, failure)}
                nextLiveFrame={nextFrame}
              />
            )}
            {settings.global.showDebugPanel && (
              <DebugPanel
                text={debugLines(
                  getDeviceSnapshot(),
                  state.device,
                  driverStatus,
                )}
              />
            )}
          </div>
          <StatusBar
            connected={acquisition.deviceConnected}
            deviceType={shownDevice.deviceType}
            serialNumber={shownDevice.serialNumber}
            tip={tip}
            onOpenWebsite={openWebsite}
          />
        </main>
      </div>
      {dialog === "new" && (
        <NewProjectDialog
          deviceSerial={dialogSerial}
          onClose={() => setDialog(null)}
          onProjectCreated={projectCreated}
        />
      )}
      {dialog === "open" && (
        <OpenProjectDialog
          deviceSerial={dialogSerial}
          onClose={() => setDialog(null)}
          onProjectOpened={projectOpened}
        />
      )}
    </div>
  );
}
