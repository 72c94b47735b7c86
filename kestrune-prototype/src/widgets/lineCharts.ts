// The Chart.js parts every line chart of the page uses, registered once.

import {
  CategoryScale,
  Chart as ChartJS,
  Decimation,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Title,
  Tooltip,
} from "chart.js";

ChartJS.register(
  CategoryScale,
  LinearScale,
  PointElement,
  LineController,
  LineElement,
  Decimation,
  Title,
  Tooltip,
  Legend,
  Filler,
);

/** Charts drawn from prepared {x, y} points, resized by their box, never animated. */
export const STILL_LINE_CHART = {
  responsive: true,
  maintainAspectRatio: false,
  animation: false,
  parsing: false,
} as const;

/** Hover and tooltip both pick the point nearest the pointer. */
export const NEAREST_POINT = { mode: "nearest", intersect: false } as const;
