// Files dragged from other programs onto a window. The native side reports every step of the
// drag (`enter`, `over`, `drop`, `leave`) as the `drag-drop` event, with the position in the
// view's physical pixels. On the bar a file over the window keeps an auto-hidden bar out and
// lights the shortcut zone while the pointer is on it; a drop there pins the files. On the
// settings window a dropped theme file is offered for import.
import { invokeCommand, showNotice } from '../bridge/commands';
import { reportFailure } from '../diagnostics/pageLog';
import { shellStore } from '../state/store';
import type { Role } from '../state/types';
import { handleBarPointerSample, onBarPointer } from './bar/pointer';
import type { OnceSubscriptions } from '../bridge/listenOnce';

export interface DragStep {
  type?: string;
  paths?: string[];
  position?: { x: number; y: number } | null;
}

/** The step's position in CSS pixels of the window, or null when it has none. */
function cssPoint(step: DragStep): { x: number; y: number } | null {
  const at = step?.position;
  if (!at || !Number.isFinite(at.x) || !Number.isFinite(at.y)) return null;
  const ratio = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  return { x: at.x / ratio, y: at.y / ratio };
}

function onShortcutZone(point: { x: number; y: number } | null): boolean {
  const zone = document.querySelector('[data-shortcut-zone]');
  if (!zone || !point) return false;
  const r = zone.getBoundingClientRect();
  return point.x >= r.left && point.x <= r.right && point.y >= r.top && point.y <= r.bottom;
}

/** Ends a file drag that left (or was given up): both flags go, listeners hear "outside". */
function endDrag(): void {
  const s = shellStore.getState();
  if (!s.fileDrag && !s.dropActive) return;
  s.setFileDrag(false);
  s.setDropActive(false);
  handleBarPointerSample(Number.NaN, Number.NaN, false);
}

/** One step of a file drag over the window of `role`. */
export function handleDragStep(role: Role, step: DragStep): void {
  const point = cssPoint(step);
  const s = shellStore.getState();
  switch (step?.type) {
    case 'enter':
    case 'over':
      if (point) handleBarPointerSample(point.x, point.y, false);
      s.setFileDrag(true);
      s.setDropActive(role === 'bar' && onShortcutZone(point));
      return;
    case 'leave':
      endDrag();
      return;
    case 'drop': {
      const inZone = onShortcutZone(point);
      s.setFileDrag(false);
      s.setDropActive(false);
      const paths = Array.isArray(step.paths) ? step.paths.filter((p) => typeof p === 'string') : [];
      if (role === 'settings') {
        const theme = paths.find((p) => p.toLowerCase().endsWith('.json'));
        if (theme) s.setThemeImportPath(theme);
        return;
      }
      // Only a drop on the shortcut zone pins: one on a plugin tile or the bar's ends is no
      // request to pin anything.
      if (role === 'bar' && inZone) void pinDroppedPaths(paths);
      return;
    }
  }
}

let giveUpWatched = false;

/** A drag that the page itself sees end (a pointer sample outside, a move or release with no
 * button, Escape) clears the flags even when no leave comes. */
function watchGiveUps(): void {
  if (giveUpWatched) return;
  giveUpWatched = true;
  onBarPointer((x, y) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) endDrag();
  });
  const noButton = (e: MouseEvent) => {
    if (e.buttons === 0) endDrag();
  };
  document.addEventListener('pointermove', noButton, { passive: true });
  document.addEventListener('pointerup', noButton, { passive: true });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') endDrag();
  });
}

export async function listenFileDrops({ listenOnce }: OnceSubscriptions, role: Role): Promise<void> {
  await listenOnce(`drop:${role}`, 'drag-drop', (step: DragStep) => handleDragStep(role, step));
  watchGiveUps();
}

/** Pins dropped files in order; a failure stops none of the others, and one notice covers
 * every failure. */
export async function pinDroppedPaths(paths: string[]): Promise<void> {
  let failed = false;
  for (const path of paths) {
    try {
      await invokeCommand('pin_shortcut', { path });
    } catch (error) {
      failed = true;
      reportFailure(error);
    }
  }
  if (failed) await showNotice('shortcuts.dropFailed', 3000).catch(reportFailure);
}
