import { Line } from "react-chartjs-2";
import "../../widgets/lineCharts";
import { workbenchChart } from "./chartConfig";
import type { Workbench } from "./useWorkbench";
import { chartModesForTab } from "./workbenchTabs";

export default function WorkbenchChartPanel({ s, set }: Workbench) {
  const chart = workbenchChart(s);
  return (
    <div className="flex flex-col rounded-md border border-slate-200 bg-white p-2">
      <div className="flex items-center gap-1">
        {chartModesForTab(s.tab).map((m) => (
          <button
            key={m.key}
            type="button"
            aria-pressed={s.chartMode === m.key}
            className={`rounded px-2 py-0.5 text-xs ${
              s.chartMode === m.key
                ? "bg-sky-600 text-white"
                : "bg-slate-100 text-slate-600"
            }`}
            onClick={() => set({ chartMode: m.key })}
          >
            {m.label}
          </button>
        ))}
        <span
          className="ml-auto text-xs text-slate-500"
          data-testid="smu-chart-caption"
        >
          {chart.caption}
        </span>
      </div>
      <div className="h-72" data-testid="smu-chart">
        <Line data={chart.data} options={chart.options} />
      </div>
    </div>
  );
}
