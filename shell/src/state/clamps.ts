// Clamps and tests through which the bar, the notifications window and the settings pages
// read values that a user or a plugin may have set out of range. Pure functions.
import { clampSetting, settingRange } from './settingValues';
import type { EffectsConfig, PopupPosition, ShortcutEntry, ShortcutPin } from './types';

/** Nearest integer with halves upward (Math.round rounds .5 toward +infinity). */
export function roundHalfUp(value: number): number {
  return Math.round(value);
}

export const POPUP_TTL_MIN_MS = 1000;
export const POPUP_TTL_MAX_MS = 120000;

/** A popup's time to live; null means the popup stays until it is dismissed. */
export function clampPopupTtl(ttl: number | null | undefined): number | null {
  if (typeof ttl !== 'number' || !Number.isFinite(ttl)) return null;
  return Math.min(POPUP_TTL_MAX_MS, Math.max(POPUP_TTL_MIN_MS, roundHalfUp(ttl)));
}

export function popupStackEdge(position: PopupPosition | string): 'top' | 'bottom' {
  return typeof position === 'string' && position.startsWith('top') ? 'top' : 'bottom';
}

export function clampDividerRatio(ratio: number): number {
  if (typeof ratio !== 'number' || Number.isNaN(ratio)) return 0.5;
  const { min, max } = settingRange('layout.dividerRatio');
  return Math.min(max, Math.max(min, ratio));
}

export function clampPeekDelay(delayMs: number): number {
  return clampSetting('effects.hoverPeek.delayMs', delayMs);
}

/** The bar's maximum width in CSS pixels; 0 means no maximum. */
export function clampMaxWidth(width: number, limit?: number): number {
  if (typeof width !== 'number' || !Number.isFinite(width) || width <= 0) return 0;
  const m = Math.max(settingRange('layout.maxWidth').min, roundHalfUp(width));
  if (typeof limit !== 'number' || !Number.isFinite(limit) || limit <= 0) return m;
  return Math.min(m, Math.floor(limit));
}

export function magnifyScale(effects: EffectsConfig): number {
  const magnify = effects?.hoverMagnify;
  if (!magnify || magnify.enabled === false) return 1;
  const scale = magnify.scale;
  if (typeof scale !== 'number' || Number.isNaN(scale)) return 1;
  const { min, max } = settingRange('effects.hoverMagnify.scale');
  return Math.min(max, Math.max(min, scale));
}

export interface AnchorRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Whether the centre of a trigger rectangle lies inside a viewport of w × h. */
export function isAnchorVisible(rect: AnchorRect, w: number, h: number): boolean {
  const { left, top, width, height } = rect;
  if (![left, top, width, height, w, h].every((n) => typeof n === 'number' && Number.isFinite(n))) {
    return false;
  }
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0) return false;
  const x = left + width / 2;
  const y = top + height / 2;
  return x >= 0 && x < w && y >= 0 && y < h;
}

/** The text a pinned shortcut shows: special items follow the interface language. */
export function shortcutLabel(
  pin: ShortcutPin,
  entry: ShortcutEntry | undefined,
  translate: (key: string) => string,
): string {
  if (entry && !entry.label) {
    if (entry.special === 'computer') return translate('settings.shortcuts.specialComputer');
    if (entry.special === 'trash') return translate('settings.shortcuts.specialTrash');
  }
  return pin.label;
}
