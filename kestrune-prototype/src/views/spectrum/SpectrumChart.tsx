// The spectrum view's chart: one Chart.js instance for the life of the view.
// What it shows changes in place, either from the view's render or straight
// from a live frame through `show`, which costs no React render at all.

import {
  forwardRef,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { Chart as ChartJS } from "chart.js";
import type { ChartPoint } from "../../processing/peaks";
import {
  chartData,
  chartOptions,
  sameContent,
  writeChart,
  type ChartContent,
} from "./spectrumChartConfig";

export interface SpectrumChartHandle {
  chart: () => ChartJS<"line", ChartPoint[]> | null;
  /** Shows `content` now, when the chart does not show it already. */
  show: (content: ChartContent) => void;
}

export const SpectrumChart = forwardRef<SpectrumChartHandle, ChartContent>(
  function SpectrumChart(content, ref) {
    const canvas = useRef<HTMLCanvasElement | null>(null);
    const chart = useRef<ChartJS<"line", ChartPoint[]> | null>(null);
    const shown = useRef<ChartContent | null>(null);
    const latest = useRef(content);
    latest.current = content;
    // A failure outside a render still reaches the error boundary around the chart.
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    if (failure) throw failure.error;

    const show = useCallback((next: ChartContent) => {
      const instance = chart.current;
      const current = shown.current;
      if (!instance || !current || sameContent(current, next)) return;
      try {
        writeChart(instance, current, next);
        shown.current = next;
      } catch (error) {
        setFailure({ error });
      }
    }, []);

    useLayoutEffect(() => {
      const first = latest.current;
      const instance = new ChartJS<"line", ChartPoint[]>(canvas.current!, {
        type: "line",
        data: chartData(first.inputs),
        options: chartOptions(first.inputs, first.axisTitle, first.legend),
      });
      chart.current = instance;
      shown.current = first;
      return () => {
        instance.destroy();
        chart.current = null;
        shown.current = null;
      };
    }, []);

    useLayoutEffect(() => show(content));

    useImperativeHandle(ref, () => ({ chart: () => chart.current, show }), [
      show,
    ]);
    return <canvas ref={canvas} role="img" />;
  },
);
