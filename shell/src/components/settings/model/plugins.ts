// The plugin pages' rules apart from the page: the rows of the installed list in bar order,
// where a dragged row lands, the form a plugin's settings schema asks for, and the question
// a ZIP import asks before it installs.
import type { PluginTileDef, TileDescriptor } from '../../../state/types';
import { orderedTiles } from '../../../state/tiles';

export type PluginOrigin = 'community' | 'user' | 'base';

/** One installed plugin as `list_plugins` describes it. */
export interface PluginListEntry {
  id: string;
  name: string | null;
  description: string | null;
  iconDataUrl: string | null;
  settingsSchema: unknown;
  tiles: PluginTileDef[];
  status: string;
  error: string | null;
  origin: PluginOrigin | string;
  version: string | null;
  update: string | null;
  modified: boolean;
  blocked: string | null;
}

export interface Provenance {
  origin: string;
  version: string | null;
  update: string | null;
  modified: boolean;
  blocked: string | null;
}

export interface TileRow {
  kind: 'tile';
  key: string;
  pluginId: string;
  name: string;
  /** Place among the tile rows, from 0. */
  position: number;
  hidden: boolean;
  /** How many tiles of the same plugin are on the bar. */
  tileCount: number;
  iconSvg: string | null;
  provenance: Provenance;
}

export interface PluginRow {
  kind: 'plugin';
  key: string;
  pluginId: string;
  name: string;
  state: 'failed' | 'off';
  error: string | null;
  provenance: Provenance;
}

export type ListRow = TileRow | PluginRow;

const NO_FACTS: Provenance = { origin: 'user', version: null, update: null, modified: false, blocked: null };

function provenanceOf(entry: PluginListEntry | undefined): Provenance {
  if (!entry) return NO_FACTS;
  return { origin: entry.origin, version: entry.version, update: entry.update, modified: entry.modified, blocked: entry.blocked };
}

/**
 * The installed list: one row per registered tile in bar order, then one row per installed
 * plugin that has no tile on the bar (failed before registering one, or switched off).
 */
export function pluginListRows(
  tiles: readonly TileDescriptor[],
  order: readonly string[],
  hidden: readonly string[],
  installed: readonly PluginListEntry[],
): ListRow[] {
  const byId = new Map(installed.map((p) => [p.id, p]));
  const barTiles = orderedTiles(tiles, order);
  const counts = new Map<string, number>();
  for (const t of barTiles) counts.set(t.pluginId, (counts.get(t.pluginId) ?? 0) + 1);
  const rows: ListRow[] = barTiles.map((t, position) => ({
    kind: 'tile',
    key: t.id,
    pluginId: t.pluginId,
    name: t.meta?.name || t.tile.name || t.tile.id,
    position,
    hidden: hidden.includes(t.id),
    tileCount: counts.get(t.pluginId) ?? 1,
    iconSvg: t.tile.iconSvg ?? null,
    provenance: provenanceOf(byId.get(t.pluginId)),
  }));
  for (const entry of installed) {
    if (counts.has(entry.id)) continue;
    rows.push({
      kind: 'plugin',
      key: `plugin:${entry.id}`,
      pluginId: entry.id,
      name: entry.name || entry.id,
      state: entry.status === 'failed' ? 'failed' : 'off',
      error: entry.error ? entry.error : null,
      provenance: provenanceOf(entry),
    });
  }
  return rows;
}

/** How many rows have their middle above the dragged row's middle. */
export function insertionIndex(rowMiddles: readonly number[], draggedMiddle: number): number {
  return rowMiddles.filter((middle) => middle < draggedMiddle).length;
}

/** The new place of a row dragged from `from` with the given insertion index. */
export function dropPosition(index: number, from: number): number {
  return index > from ? index - 1 : index;
}

/** How far a pointer in the edge band scrolls per frame: up to 14 px, deeper is faster. */
export const AUTO_SCROLL_BAND = 48;
export const AUTO_SCROLL_MAX = 14;
export function autoScrollStep(pointerY: number, top: number, bottom: number): number {
  if (pointerY < top + AUTO_SCROLL_BAND) {
    const depth = Math.min(AUTO_SCROLL_BAND, top + AUTO_SCROLL_BAND - pointerY);
    return -Math.round((AUTO_SCROLL_MAX * depth) / AUTO_SCROLL_BAND);
  }
  if (pointerY > bottom - AUTO_SCROLL_BAND) {
    const depth = Math.min(AUTO_SCROLL_BAND, pointerY - (bottom - AUTO_SCROLL_BAND));
    return Math.round((AUTO_SCROLL_MAX * depth) / AUTO_SCROLL_BAND);
  }
  return 0;
}

/** A settings key made readable: "refresh_interval" → "Refresh interval", "showSeconds" → "Show seconds". */
export function readableKey(key: string): string {
  const spaced = key
    .replace(/[_-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, (_all, before: string, capital: string) => `${before} ${capital.toLowerCase()}`)
    .trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export type SchemaField =
  | { kind: 'choice'; key: string; label: string; description: string | null; options: string[]; value: string }
  | { kind: 'switch'; key: string; label: string; description: string | null; value: boolean }
  | { kind: 'number'; key: string; label: string; description: string | null; value: number }
  | { kind: 'text'; key: string; label: string; description: string | null; value: string }
  | { kind: 'list'; key: string; label: string; description: string | null; value: string[] }
  | { kind: 'other'; key: string; label: string; description: string | null };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The form of a settings schema's properties, in their order, with the stored values. */
export function schemaFields(schema: unknown, stored: unknown): SchemaField[] {
  if (!isObject(schema) || !isObject(schema.properties)) return [];
  const values = isObject(stored) ? stored : {};
  return Object.entries(schema.properties).map(([key, raw]) => {
    const property = isObject(raw) ? raw : {};
    const label = typeof property.title === 'string' && property.title !== '' ? property.title : readableKey(key);
    const description = typeof property.description === 'string' ? property.description : null;
    const value = Object.prototype.hasOwnProperty.call(values, key) ? values[key] : property.default;
    const base = { key, label, description };
    const options = Array.isArray(property.enum) ? property.enum.filter((o): o is string => typeof o === 'string') : [];
    if (options.length > 0) {
      return { ...base, kind: 'choice', options, value: typeof value === 'string' ? value : options[0] };
    }
    switch (property.type) {
      case 'boolean':
        return { ...base, kind: 'switch', value: value === true };
      case 'number':
      case 'integer':
        return { ...base, kind: 'number', value: typeof value === 'number' && Number.isFinite(value) ? value : 0 };
      case 'string':
        return { ...base, kind: 'text', value: typeof value === 'string' ? value : '' };
      case 'array':
        if (isObject(property.items) && property.items.type === 'string') {
          const items = Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
          return { ...base, kind: 'list', value: items };
        }
        return { ...base, kind: 'other' };
      default:
        return { ...base, kind: 'other' };
    }
  });
}

/** A list field's text as the items it writes: split at commas, trimmed, empty ones dropped. */
export function listItems(text: string): string[] {
  return text
    .split(',')
    .map((item) => item.trim())
    .filter((item) => item !== '');
}

/** What `inspect_plugin_zip` reports about a ZIP file. */
export interface ZipInspection {
  id: string;
  name: string;
  version: string;
  archiveSha256: string;
  previousDigest: string | null;
  previousVersion: string | null;
  community: boolean;
}

/** The confirm row's question and action for an inspected ZIP. */
export function zipQuestion(
  inspection: ZipInspection,
  translate: (key: string) => string,
  fill: (text: string, values: Record<string, string>) => string,
): { question: string; action: string } {
  const values = { name: inspection.name, version: inspection.version, previous: inspection.previousVersion ?? '?' };
  if (inspection.previousDigest === null || inspection.previousDigest === undefined) {
    return { question: fill(translate('settings.plugins.zipConfirm'), values), action: translate('settings.plugins.zipInstall') };
  }
  const key = inspection.community ? 'settings.plugins.zipReplaceCommunity' : 'settings.plugins.zipReplace';
  return { question: fill(translate(key), values), action: translate('settings.plugins.zipReplaceAction') };
}
