// The bar's plugin tiles as the store keeps them: their keys and their order on the bar.
import type { TileDescriptor } from './types';

export type { TileDescriptor };

export { tileKey } from './keys';

/** Every tile: those listed in the order first, in that order, then the rest as registered. */
export function orderedTiles(tiles: readonly TileDescriptor[], order: readonly string[] = []): TileDescriptor[] {
  const byKey = new Map(tiles.map((t) => [t.id, t]));
  const listed = order.map((key) => byKey.get(key)).filter((t): t is TileDescriptor => t !== undefined);
  const seen = new Set(listed.map((t) => t.id));
  return [...listed, ...tiles.filter((t) => !seen.has(t.id))];
}
