import type { ReactNode } from "react";
import { ErrorBoundary } from "../widgets/ErrorBoundary";
import CalibrationView from "../views/CalibrationView";
import CieView from "../views/CieView";
import DataBrowserView from "../views/DataBrowserView";
import EqeView from "../views/EqeView";
import SettingsView from "../views/SettingsView";
import SourceMeterWorkbench from "../views/SourceMeterWorkbench";
import SpectrumView from "../views/SpectrumView";
import TimeSeriesView from "../views/TimeSeriesView";

export function ViewArea({
  activeTab,
  projectPath,
  onOperationTip,
}: {
  activeTab: string;
  projectPath: string;
  onOperationTip: (tip: string) => void;
}) {
  const guarded = (view: ReactNode) => <ErrorBoundary>{view}</ErrorBoundary>;
  let view: ReactNode = null;
  switch (activeTab) {
    case "spectrum":
      view = guarded(<SpectrumView />);
      break;
    case "photometry":
      view = guarded(<CieView />);
      break;
    case "eqe":
      view = guarded(<EqeView />);
      break;
    case "2450":
      view = guarded(<SourceMeterWorkbench />);
      break;
    case "calibration":
      view = (
        <CalibrationView
          onOperationTip={onOperationTip}
          projectPath={projectPath}
        />
      );
      break;
    case "settings":
      view = <SettingsView />;
      break;
    case "data":
      view = <DataBrowserView />;
      break;
  }
  return (
    <div className="relative min-h-0 min-w-0 flex-1 overflow-auto">
      {/* Mounted throughout so that its recording goes on while another tab shows. */}
      <div className={activeTab === "time" ? "h-full" : "hidden"}>
        {guarded(<TimeSeriesView />)}
      </div>
      {view}
    </div>
  );
}
