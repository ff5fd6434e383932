// The settings window's map: its groups and pages in navigation order, the short names other
// windows may ask for, and how any requested id becomes the page that is shown.

import map from './pages.json';

export const SETTINGS_GROUPS = ['bar', 'shortcuts', 'plugins', 'system'] as const;
export type SettingsGroup = (typeof SETTINGS_GROUPS)[number];

/** A page with a kind is a store view of that kind of item. */
export type StoreKind = 'theme' | 'plugin';

export interface SettingsPage {
  id: string;
  group: SettingsGroup;
  labelKey: string;
  kind?: StoreKind;
}

// The pages and short names stand in pages.json, which the native side reads too (the
// settings window opens only a page or a short name from it).
export const SETTINGS_PAGES: readonly SettingsPage[] = map.pages as SettingsPage[];

export const SETTINGS_ALIASES: Readonly<Record<string, string>> = map.aliases;

export const DEFAULT_PAGE = map.defaultPage;
const PLUGIN_DETAIL = /^plugins\/detail\/([a-z0-9-]+)$/;

export function pluginDetailId(page: string): string | null {
  const match = PLUGIN_DETAIL.exec(page);
  return match ? match[1] : null;
}

export function pluginDetailPage(pluginId: string): string {
  return `plugins/detail/${pluginId}`;
}

/** The page shown for a requested page id or alias; anything unknown shows the first page. */
export function resolveSettingsPage(requested: string): string {
  const id = Object.prototype.hasOwnProperty.call(SETTINGS_ALIASES, requested)
    ? SETTINGS_ALIASES[requested]
    : requested;
  if (SETTINGS_PAGES.some((p) => p.id === id) || pluginDetailId(id) !== null) return id;
  return DEFAULT_PAGE;
}

/** The group of a resolved page: the part before the first "/". */
export function groupOf(page: string): SettingsGroup {
  return page.split('/')[0] as SettingsGroup;
}

export function pagesOf(group: SettingsGroup): SettingsPage[] {
  return SETTINGS_PAGES.filter((p) => p.group === group);
}

export function findPage(id: string): SettingsPage | undefined {
  return SETTINGS_PAGES.find((p) => p.id === id);
}

export interface BadgeSources {
  /** An application update is on offer (the update channel is `app` and an offer exists). */
  updateVisible: boolean;
  /** Store items with updates. */
  communityUpdates: readonly { kind: string; id: string }[];
}

/** How many updates a navigation entry (a group or a page id) points at. */
export function badgeCount(entry: string, sources: BadgeSources): number {
  const count = (kind: string, id?: string) =>
    sources.communityUpdates.filter((u) => u.kind === kind && (id === undefined || u.id === id)).length;
  if (entry === 'system' || entry === 'system/about') return sources.updateVisible ? 1 : 0;
  if (entry === 'bar' || entry === 'bar/themes' || entry === 'bar/community') return count('theme');
  if (entry === 'plugins' || entry === 'plugins/store') return count('plugin');
  const detail = pluginDetailId(entry);
  return detail === null ? 0 : count('plugin', detail);
}
