// Sortable tables: a click on a `th[data-kv-sort]` sorts the body by that column, first
// ascending, then alternating.
import { onKit } from '../core';

/** The number in a cell's text, or null (such cells sort first in ascending order). */
export function cellNumber(text: string): number | null {
  const cleaned = text.replace(/[^0-9.+-]/g, '');
  if (cleaned === '') return null;
  const value = parseFloat(cleaned);
  return Number.isFinite(value) ? value : null;
}

// Made at the first text sort, not at load: making a collator loads the engine's collation
// data, about 12 ms of every page's start on the bar's machine, and few renders sort a table.
let collator: Intl.Collator | null = null;

export function compareCells(a: string, b: string, numeric: boolean): number {
  if (!numeric) {
    collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    return collator.compare(a.trim(), b.trim());
  }
  const x = cellNumber(a);
  const y = cellNumber(b);
  if (x === null || y === null) return x === y ? 0 : x === null ? -1 : 1;
  return x - y;
}

export function sortTable(header: HTMLTableCellElement): void {
  const table = header.closest('table');
  const body = table?.querySelector(':scope > tbody');
  if (!table || !body) return;
  const ascending = header.getAttribute('aria-sort') !== 'ascending';
  for (const th of Array.from(table.querySelectorAll('th[aria-sort]'))) if (th !== header) th.removeAttribute('aria-sort');
  header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
  const column = Array.from(header.parentElement?.children ?? []).indexOf(header);
  const numeric = header.getAttribute('data-kv-sort') === 'number';
  const rows = Array.from(body.querySelectorAll(':scope > tr'));
  const text = (row: Element) => row.children[column]?.textContent ?? '';
  rows.sort((r1, r2) => compareCells(text(r1), text(r2), numeric) * (ascending ? 1 : -1));
  body.append(...rows);
}

onKit('click', 'th[data-kv-sort]', (header) => sortTable(header as HTMLTableCellElement));
