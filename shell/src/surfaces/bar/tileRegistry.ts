// The bar page's registry of plugin tiles, keyed by tile key `plugin:<pluginId>:<tileId>`.
import type { PluginTileDef } from '../../state/types';

export interface TileDescriptor {
  id: string;
  pluginId: string;
  iconDataUrl: string | null;
  tile: PluginTileDef;
  meta: { name: string };
}

export const tileKey = (pluginId: string, tileId: string) => `plugin:${pluginId}:${tileId}`;

const tiles = new Map<string, TileDescriptor>();

export function registerTile(descriptor: TileDescriptor): void {
  tiles.set(descriptor.id, descriptor);
}

/** Removes the tiles of one plugin (all, or those whose tile id is not kept); returns their tile ids. */
export function removePluginTiles(pluginId: string, keep?: ReadonlySet<string>): string[] {
  const removed: string[] = [];
  for (const [key, descriptor] of tiles) {
    if (descriptor.pluginId !== pluginId) continue;
    if (keep && keep.has(descriptor.tile.id)) continue;
    tiles.delete(key);
    removed.push(descriptor.tile.id);
  }
  return removed;
}

/** Every tile: those listed in the order first, in that order, then the rest as registered. */
export function listTiles(order: readonly string[] = []): TileDescriptor[] {
  const listed = order.map((key) => tiles.get(key)).filter((t): t is TileDescriptor => t !== undefined);
  const seen = new Set(listed.map((t) => t.id));
  return [...listed, ...[...tiles.values()].filter((t) => !seen.has(t.id))];
}

export function clearTileRegistry(): void {
  tiles.clear();
}
