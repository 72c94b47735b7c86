// The page is laid out in rem, so one root font size scales all of it with the
// window width.

export const DESIGN_WIDTH_PX = 1920;
export const BASE_FONT_SIZE_PX = 16;
export const MIN_FONT_SIZE_PX = 12;
export const MAX_FONT_SIZE_PX = 16;
export const RESIZE_DEBOUNCE_MS = 80;

export function rootFontSize(clientWidth: number): number {
  const scaled = (clientWidth / DESIGN_WIDTH_PX) * BASE_FONT_SIZE_PX;
  return Math.min(MAX_FONT_SIZE_PX, Math.max(MIN_FONT_SIZE_PX, scaled));
}

export function applyRootFontSize(doc: Document): void {
  const root = doc.documentElement;
  root.style.fontSize = `${rootFontSize(root.clientWidth)}px`;
}

/** Sizes the root now and after every burst of resizes; returns the undo. */
export function startRootScaling(win: Window): () => void {
  applyRootFontSize(win.document);
  let pending: ReturnType<typeof setTimeout> | undefined;
  const onResize = () => {
    if (pending !== undefined) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = undefined;
      applyRootFontSize(win.document);
    }, RESIZE_DEBOUNCE_MS);
  };
  win.addEventListener("resize", onResize);
  return () => {
    if (pending !== undefined) clearTimeout(pending);
    win.removeEventListener("resize", onResize);
  };
}
