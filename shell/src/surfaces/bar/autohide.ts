// The page half of auto-hide: where the pointer counts as "at the bar" (the dock and two hot
// zones), the 400 ms grace before a bar the pointer left slides out, and the reasons that keep
// it shown whatever the pointer does. The native side slides the window on `set_bar_revealed`.

export const AUTOHIDE_DELAY_MS = 400;
export const HOTZONE_FALLBACK_PX = 8;

export interface ZoneRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The two hot zones in window pixels. The activation zone lies on the side away from the screen
 * edge and fills what the dock leaves of the window there (at least `hotSize` tall): it is the
 * strip that stays on screen while the bar is slid out. The edge zone lies against the screen
 * edge, as tall as the bar margin plus `hotSize`, so the gap under a floating dock counts too.
 */
export function hotZoneRects(
  position: 'top' | 'bottom',
  window: { width: number; height: number },
  dock: { top: number; bottom: number },
  margin: number,
  hotSize: number,
): { activation: ZoneRect; edge: ZoneRect } {
  const w = Math.max(0, window.width);
  const H = Math.max(0, window.height);
  const edgeH = Math.max(0, margin) + hotSize;
  if (position === 'top') {
    const h = Math.max(hotSize, H - dock.bottom);
    return { activation: { x: 0, y: H - h, w, h }, edge: { x: 0, y: 0, w, h: edgeH } };
  }
  const h = Math.max(hotSize, dock.top);
  return { activation: { x: 0, y: 0, w, h }, edge: { x: 0, y: H - edgeH, w, h: edgeH } };
}

/** Whether (x, y) lies in one of the boxes, edges included; a non-number point lies in none. */
export function pointIn(x: number, y: number, boxes: readonly { left: number; top: number; right: number; bottom: number }[]): boolean {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return false;
  return boxes.some((b) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom);
}

export interface AutoHideTracker {
  /** A new pointer position; null when it is unknown (left the document or the window). */
  point(x: number | null, y: number | null): void;
  readonly revealed: boolean;
  dispose(): void;
}

/**
 * Tracks whether the pointer wants the bar: a position at the bar reveals at once; one away
 * from it starts a single timer (a running one is kept), and when that fires the position of
 * that moment decides. `isIn` is asked again at the timer, so the zones may move meanwhile.
 */
export function createAutoHideTracker(
  isIn: (x: number, y: number) => boolean,
  onChange: (revealed: boolean) => void,
  delayMs = AUTOHIDE_DELAY_MS,
): AutoHideTracker {
  let revealed = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last: [number, number] | null = null;
  const inNow = () => last !== null && isIn(last[0], last[1]);
  const set = (next: boolean) => {
    if (next === revealed) return;
    revealed = next;
    onChange(next);
  };
  return {
    point(x, y) {
      last = x === null || y === null || !Number.isFinite(x) || !Number.isFinite(y) ? null : [x, y];
      if (inNow()) {
        clearTimeout(timer);
        timer = undefined;
        set(true);
        return;
      }
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        set(inNow());
      }, delayMs);
    },
    get revealed() {
      return revealed;
    },
    dispose() {
      clearTimeout(timer);
      timer = undefined;
    },
  };
}

export interface KeepShown {
  behavior: string;
  openFlyout: string | null;
  variant: string;
  overlayOpen: boolean;
  settingsOpen: boolean;
  reordering: boolean;
  fileDrag: boolean;
}

/** The decision the page shows and sends: the tracker's, unless something keeps the bar out. */
export function effectiveRevealed(s: KeepShown, trackerRevealed: boolean): boolean {
  return (
    s.behavior !== 'autohide' ||
    trackerRevealed ||
    s.openFlyout !== null ||
    (s.variant === 'solo' && s.overlayOpen) ||
    s.settingsOpen ||
    s.reordering ||
    s.fileDrag
  );
}
