// The CIE 1931 xy diagram with the observer's spectral locus and the measured point.

import { useMemo } from "react";
import type { ObserverKey } from "../../colorimetry/colorimetry";
import { formatMetric } from "../../colorimetry/metricFormat";
import {
  DIAGRAM,
  diagramPoint,
  labelPosition,
  spectralLocus,
} from "./cieChart";

const TICKS = [0.2, 0.4, 0.6, 0.8];
const { width: W, height: H, margin: M } = DIAGRAM;
const BOTTOM = H - M;
const RIGHT = W - M;

export function ChromaticityDiagram({
  observer,
  x,
  y,
}: {
  observer: ObserverKey;
  x: number | null;
  y: number | null;
}) {
  const locusPath = useMemo(() => {
    const points = spectralLocus(observer).map((c) => diagramPoint(c.x, c.y));
    if (points.length === 0) return "";
    return (
      points
        .map(
          (p, i) =>
            `${i === 0 ? "M" : "L"}${p.px.toFixed(2)},${p.py.toFixed(2)}`,
        )
        .join(" ") + " Z"
    );
  }, [observer]);
  const hasPoint =
    typeof x === "number" &&
    typeof y === "number" &&
    Number.isFinite(x) &&
    Number.isFinite(y);
  const dot = hasPoint ? diagramPoint(x, y) : null;
  const label = dot ? labelPosition(dot.px, dot.py) : null;

  return (
    <svg
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      aria-label="CIE xy 色品图"
      className="w-full"
    >
      {TICKS.map((t) => {
        const gx = diagramPoint(t, 0).px;
        const gy = diagramPoint(0, t).py;
        return (
          <g key={t} className="text-slate-400">
            {gx <= RIGHT + 0.01 && (
              <line x1={gx} y1={M} x2={gx} y2={BOTTOM} stroke="#E2E8F0" />
            )}
            {gy >= M - 0.01 && (
              <line x1={M} y1={gy} x2={RIGHT} y2={gy} stroke="#E2E8F0" />
            )}
            <text
              x={gx}
              y={BOTTOM + 10}
              fontSize="7"
              textAnchor="middle"
              fill="#64748B"
            >
              {t.toFixed(1)}
            </text>
            <text
              x={M - 3}
              y={gy + 2}
              fontSize="7"
              textAnchor="end"
              fill="#64748B"
            >
              {t.toFixed(1)}
            </text>
          </g>
        );
      })}
      <line x1={M} y1={BOTTOM} x2={RIGHT} y2={BOTTOM} stroke="#64748B" />
      <line x1={M} y1={M} x2={M} y2={BOTTOM} stroke="#64748B" />
      <text x={RIGHT + 6} y={BOTTOM + 3} fontSize="8" fill="#334155">
        x
      </text>
      <text x={M - 3} y={M - 6} fontSize="8" fill="#334155">
        y
      </text>
      <path
        d={locusPath}
        stroke="#0F766E"
        strokeWidth="1.2"
        fill="rgba(14, 165, 233, 0.08)"
      />
      {dot && label ? (
        <g>
          <line
            x1={M}
            y1={dot.py}
            x2={RIGHT}
            y2={dot.py}
            stroke="#DC2626"
            strokeDasharray="3 3"
            strokeWidth="0.6"
          />
          <line
            x1={dot.px}
            y1={M}
            x2={dot.px}
            y2={BOTTOM}
            stroke="#DC2626"
            strokeDasharray="3 3"
            strokeWidth="0.6"
          />
          <circle cx={dot.px} cy={dot.py} r="4.5" fill="#DC2626" />
          <text x={label.lx} y={label.ly} fontSize="7.5" fill="#0F172A">
            {`x=${formatMetric(x, 4)} y=${formatMetric(y, 4)}`}
          </text>
        </g>
      ) : (
        <text
          x={W / 2}
          y={H / 2}
          fontSize="9"
          textAnchor="middle"
          fill="#94A3B8"
        >
          等待色品坐标
        </text>
      )}
    </svg>
  );
}
