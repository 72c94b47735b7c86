// Saved curves laid over the live spectrum.

import { useCallback, useState } from "react";
import type { Series } from "../../services/spectrumFiles";

export const OVERLAY_PALETTE = [
  "#D81B60",
  "#1E88E5",
  "#004D40",
  "#E65100",
  "#6A1B9A",
  "#2E7D32",
  "#C62828",
  "#1565C0",
  "#F9A825",
  "#455A64",
  "#AD1457",
  "#00838F",
  "#5D4037",
  "#283593",
  "#827717",
];

// Shared by every view of the page, so two views never deal the same id.
let overlayCounter = 0;
let paletteIndex = 0;

export function nextOverlayId(): string {
  overlayCounter += 1;
  return `overlay_${overlayCounter}`;
}

export function nextOverlayColor(): string {
  const color = OVERLAY_PALETTE[paletteIndex % OVERLAY_PALETTE.length];
  paletteIndex += 1;
  return color;
}

export interface Overlay {
  id: string;
  name: string;
  data: Series;
  visible: boolean;
  color: string;
}

export function useSpectrumOverlays() {
  const [overlays, setOverlays] = useState<Overlay[]>([]);
  const update = (id: string, change: Partial<Overlay>) =>
    setOverlays((list) =>
      list.map((o) => (o.id === id ? { ...o, ...change } : o)),
    );
  return {
    overlays,
    addFiles: useCallback((files: { name: string; data: Series }[]) => {
      const added = files.map((f) => ({
        id: nextOverlayId(),
        name: f.name,
        data: f.data,
        visible: true,
        color: nextOverlayColor(),
      }));
      setOverlays((list) => [...list, ...added]);
    }, []),
    toggle: (id: string) =>
      setOverlays((list) =>
        list.map((o) => (o.id === id ? { ...o, visible: !o.visible } : o)),
      ),
    remove: (id: string) =>
      setOverlays((list) => list.filter((o) => o.id !== id)),
    removeSet: (ids: string[]) =>
      setOverlays((list) => list.filter((o) => !ids.includes(o.id))),
    setColor: (id: string, color: string) => update(id, { color }),
    resetColor: (id: string) => update(id, { color: nextOverlayColor() }),
    clear: () => setOverlays([]),
  };
}
