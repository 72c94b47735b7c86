import { memo, useEffect } from "react";
import ConnectionPanel from "./sourceMeter/ConnectionPanel";
import LogOverlay from "./sourceMeter/LogOverlay";
import MeasurementPanel from "./sourceMeter/MeasurementPanel";
import PulsePanel from "./sourceMeter/PulsePanel";
import QuickPanel from "./sourceMeter/QuickPanel";
import RecordsTable from "./sourceMeter/RecordsTable";
import { EventsTab, RecordsTab } from "./sourceMeter/RecordsEventsTabs";
import SourcePanel from "./sourceMeter/SourcePanel";
import SweepPanel from "./sourceMeter/SweepPanel";
import WavePanel from "./sourceMeter/WavePanel";
import WorkbenchChartPanel from "./sourceMeter/WorkbenchChart";
import { useWorkbench, type Workbench } from "./sourceMeter/useWorkbench";
import { defaultChartModeForTab } from "./sourceMeter/workbenchFunctions";
import { currentModel } from "./sourceMeter/workbenchState";
import { chartModesForTab, workbenchTabs } from "./sourceMeter/workbenchTabs";
import { PanelButton } from "./sourceMeter/workbenchWidgets";

const PANELS: Record<string, (wb: Workbench) => JSX.Element> = {
  sweep: SweepPanel,
  pulse: PulsePanel,
  wave: WavePanel,
  records: RecordsTab,
  events: EventsTab,
};

function SourceMeterWorkbench() {
  const wb = useWorkbench();
  const { s, set, actions } = wb;
  const tabs = workbenchTabs(currentModel(s).supportsWaveform);
  const tab = tabs.find((t) => t.key === s.tab) ?? tabs[0];
  useEffect(() => {
    if (!chartModesForTab(tab.key).some((m) => m.key === s.chartMode)) {
      set({ chartMode: defaultChartModeForTab(tab.key) });
    }
  }, [tab.key, s.chartMode, set]);
  const Panel = PANELS[tab.key];
  return (
    <section
      className="flex h-full min-h-0 bg-slate-50 text-slate-800"
      aria-label="源表工作台"
    >
      <div className="flex w-[48%] flex-col gap-3 overflow-y-auto p-3">
        <ConnectionPanel {...wb} />
        <SourcePanel {...wb} />
        <MeasurementPanel {...wb} />
        <QuickPanel {...wb} />
      </div>
      <div className="flex w-[52%] flex-col gap-3 overflow-y-auto p-3">
        <div className="flex flex-wrap items-center gap-2">
          {tabs.map((t) => (
            <button
              key={t.key}
              type="button"
              role="tab"
              aria-selected={t.key === tab.key}
              className={`rounded px-3 py-1 text-sm ${
                t.key === tab.key
                  ? "bg-sky-600 text-white"
                  : "bg-white text-slate-600"
              }`}
              onClick={() =>
                set({ tab: t.key, chartMode: defaultChartModeForTab(t.key) })
              }
            >
              {t.label}
            </button>
          ))}
          <div className="ml-auto flex gap-2">
            <PanelButton
              text="安全关断"
              tone="danger"
              onClick={() => void actions.safeShutdown()}
            />
            <PanelButton
              text="导出 CSV"
              onClick={() => void actions.saveRecords("CSV 数据")}
            />
            <PanelButton
              text="保存方案"
              onClick={() => void actions.saveProfile()}
            />
          </div>
        </div>
        <div
          className="rounded-md border border-slate-200 bg-white p-3"
          role="tabpanel"
          aria-label={tab.title}
        >
          <h3 className="mb-2 text-sm font-semibold">{tab.title}</h3>
          <Panel {...wb} />
        </div>
        <WorkbenchChartPanel {...wb} />
        <RecordsTable {...wb} />
      </div>
      {s.overlayOpen && <LogOverlay {...wb} />}
    </section>
  );
}

export default memo(SourceMeterWorkbench);
