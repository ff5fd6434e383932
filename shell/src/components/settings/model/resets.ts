// The default values the reset buttons write, one list per area (they equal the settings
// defaults), and which of them a page's reset takes.
import type { WriteItem } from '../writes';

export type ResetArea = 'layout' | 'shortcuts' | 'plugins' | 'themes' | 'system';

export const RESET_LISTS: Readonly<Record<ResetArea, readonly WriteItem[]>> = {
  layout: [
    { path: 'layout.monitor', value: null },
    { path: 'layout.position', value: 'bottom' },
    { path: 'layout.variant', value: 'split' },
    { path: 'layout.dividerRatio', value: 0.5 },
    { path: 'layout.primaryZone', value: 'plugins' },
    { path: 'layout.width', value: 'auto' },
    { path: 'layout.margin', value: 10 },
    { path: 'layout.maxWidth', value: 0 },
    { path: 'layout.behavior', value: 'reserve' },
    { path: 'layout.yieldToFullscreen', value: true },
    { path: 'zOrder', value: 'top' },
    { path: 'popups.enabled', value: true },
    { path: 'popups.position', value: 'bottom-right' },
  ],
  shortcuts: [
    { path: 'shortcuts.labels', value: 'hidden' },
    { path: 'shortcuts.iconSize', value: 24 },
    { path: 'shortcuts.labelSize', value: 12 },
    { path: 'shortcuts.pinned', value: [] },
    { path: 'appearance.shortcutAlign', value: 'center' },
    { path: 'effects.hoverMagnify.enabled', value: true },
    { path: 'effects.hoverMagnify.scale', value: 1.2 },
    { path: 'effects.hoverMagnify.neighbors', value: 2 },
  ],
  plugins: [
    { path: 'pluginsHidden', value: [] },
    { path: 'pluginsDeactivated', value: [] },
    { path: 'pluginOrder', value: [] },
    { path: 'appearance.tileChrome', value: 'card' },
    { path: 'appearance.pluginAlign', value: 'center' },
    { path: 'appearance.pluginAccent', value: 'theme' },
    { path: 'effects.hoverPeek.enabled', value: true },
    { path: 'effects.hoverPeek.delayMs', value: 400 },
  ],
  themes: [
    { path: 'theme', value: 'default' },
    { path: 'themeExportDir', value: '' },
    { path: 'appearance.barChrome', value: 'card' },
  ],
  system: [
    { path: 'language', value: 'en' },
    { path: 'mcp.enabled', value: true },
    { path: 'mcp.port', value: 7627 },
    { path: 'rendering', value: 'auto' },
  ],
};

const SELECTION_ORDER: readonly ResetArea[] = ['layout', 'themes', 'plugins', 'shortcuts', 'system'];

const isBehavior = (path: string) =>
  path.startsWith('effects.') || path === 'layout.behavior' || path === 'layout.yieldToFullscreen' || path === 'zOrder';

const SELECTORS: Readonly<Record<string, (path: string) => boolean>> = {
  notifications: (path) => path.startsWith('popups.'),
  themes: (path) => path === 'theme',
  general: (path) => path === 'language',
  advanced: (path) => path.startsWith('mcp.') || path === 'rendering',
  behavior: isBehavior,
  layout: (path) => path.startsWith('layout.') && !isBehavior(path),
  appearance: (path) =>
    path.startsWith('appearance.') || (path.startsWith('shortcuts.') && path !== 'shortcuts.pinned'),
};

/** The reset items of a page by its name, taken from all lists; an unknown name has none. */
export function resetItemsFor(page: string): WriteItem[] {
  const select = Object.prototype.hasOwnProperty.call(SELECTORS, page) ? SELECTORS[page] : undefined;
  if (!select) return [];
  return SELECTION_ORDER.flatMap((area) => RESET_LISTS[area].filter((item) => select(item.path)));
}

export const TOKEN_GROUPS = {
  barSize: ['--kv-scale', '--kv-bar-pad-y', '--kv-bar-height'],
  shortcutGap: ['--kv-shortcut-gap'],
  tileGap: ['--kv-tile-gap'],
  barSurface: ['--kv-bar-radius', '--kv-bar-border-width', '--kv-bar-opacity', '--kv-flyout-opacity'],
} as const;
