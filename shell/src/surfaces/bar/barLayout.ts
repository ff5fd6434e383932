// The bar's arithmetic: the clamps it applies to what it reads, the row height, the dock's
// width rules, the visible tiles and the reorder of visible tiles among hidden ones. Pure.
import type { TileDescriptor } from '../../state/types';
import { orderedTiles } from '../../state/tiles';

function clampRound(value: unknown, lo: number, hi: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(value)));
}

export const clampIconSize = (v: unknown) => clampRound(v, 16, 64, 24);
export const clampLabelSize = (v: unknown) => clampRound(v, 9, 16, 12);
export const clampMargin = (v: unknown) => clampRound(v, 0, 64, 10);
export const clampNeighbours = (v: unknown) => clampRound(v, 0, 3, 2);

/** A length in rem: pixels divided by 16 with at most four decimals. */
export function rem(px: number): string {
  return `${Number((px / 16).toFixed(4))}rem`;
}

export interface RowHeightInput {
  iconSize: number;
  labelSize: number;
  labels: string;
  tileChrome: string;
  /** The tallest tile cover reported, if any. */
  cover?: number;
}

const BAR_PAD = ' + 2 * var(--kv-bar-pad-y, 0.375rem) + 2 * var(--kv-bar-border-width, var(--kv-border-width, 1px))';
const TILE_PAD = ' + 2 * var(--kv-tile-pad-y, 0.375rem) + 2 * var(--kv-border-width, 1px)';

/** The value of `--kv-bar-row-height`. */
export function rowHeight({ iconSize, labelSize, labels, tileChrome, cover }: RowHeightInput): string {
  const i = clampIconSize(iconSize);
  const p = tileChrome === 'card' ? TILE_PAD : '';
  const base =
    labels === 'below'
      ? `calc(${rem(i)} + ${rem(4)} + ${rem(clampLabelSize(labelSize))}${p}${BAR_PAD})`
      : `calc(max(var(--kv-bar-height, 3.25rem), ${rem(i)})${p}${BAR_PAD})`;
  if (typeof cover === 'number' && Number.isFinite(cover) && cover > 0) {
    return `max(${base}, calc(${Math.ceil(cover)}px${TILE_PAD}${BAR_PAD}))`;
  }
  return base;
}

export function tallestCover(covers: Record<string, number>): number | undefined {
  const values = Object.values(covers).filter((v) => typeof v === 'number' && v > 0);
  return values.length === 0 ? undefined : Math.max(...values);
}

/** The tiles the plugin zone shows: in order, without the hidden ones. */
export function visibleTiles(tiles: readonly TileDescriptor[], order: readonly string[], hidden: readonly string[]): TileDescriptor[] {
  const hide = new Set(hidden);
  return orderedTiles(tiles, order).filter((t) => !hide.has(t.id));
}

/**
 * The full order after moving the visible tile at `from` to `to` (indices among the visible
 * tiles): the visible places get the visible tiles in their new order, hidden tiles keep
 * theirs. An index outside the list changes nothing.
 */
export function reorderVisible(all: readonly string[], hidden: readonly string[], from: number, to: number): string[] {
  const hide = new Set(hidden);
  const visible = all.filter((k) => !hide.has(k));
  if (from < 0 || from >= visible.length || to < 0 || to >= visible.length) return [...all];
  const moved = [...visible];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item);
  let next = 0;
  return all.map((k) => (hide.has(k) ? k : moved[next++]));
}

/** The magnification of a tile at distance d from the pointer, for tile width w. */
export function magnifyFactor(d: number, w: number, scale: number, neighbours: number): number {
  if (scale <= 1) return 1;
  const radius = w * (neighbours + 0.5);
  if (d >= radius) return 1;
  return 1 + (scale - 1) * 0.5 * (1 + Math.cos((Math.PI * d) / radius));
}

/** The autoscroll step of a reorder drag at pointer x in a zone from left to right. */
export function autoscrollStep(x: number, left: number, right: number): number {
  if (x <= left + 48) return -Math.ceil((Math.min(48, left + 48 - x) / 48) * 14);
  if (x >= right - 48) return Math.ceil((Math.min(48, x - right + 48) / 48) * 14);
  return 0;
}
