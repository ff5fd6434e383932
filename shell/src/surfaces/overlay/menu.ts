// Context-menu items: those a plugin declares in `data-context-items`, the built-in menus of
// shortcuts, tiles and the bar, the clean-up of separators and where a menu goes on screen.
// Pure functions; the trigger and the view are in ContextMenu.tsx.
import { isKitIcon } from '../../kit/icons';

export const MENU_TEXT_MAX = 4096;
export const MENU_ITEMS_MAX = 12;
export const LABEL_MAX = 64;
export const ACTION_MAX = 64;
export const VALUE_MAX = 512;
export const MENU_MARGIN = 8;
export const SUBMENU_OVERLAP = 4;

export type MenuCommand =
  | { type: 'plugin-action'; pluginId: string; tileId: string; action: string; value?: string }
  | { type: 'launch-shortcut'; id: string }
  | { type: 'remove-shortcut'; id: string }
  | { type: 'toggle-tile'; id: string }
  | { type: 'toggle-plugin'; id: string }
  | { type: 'remove-plugin'; id: string }
  | { type: 'open-settings'; group?: string };

export interface MenuItem {
  id: string;
  label?: string;
  icon?: string;
  danger?: boolean;
  disabled?: boolean;
  checked?: boolean;
  command?: MenuCommand;
  items?: MenuItem[];
  separator?: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A plugin label: trimmed, at most 64 characters (a longer one ends in "…"). */
export function menuLabel(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  const chars = [...text];
  return chars.length > LABEL_MAX ? `${chars.slice(0, LABEL_MAX - 1).join('')}…` : text;
}

function leaf(entry: Record<string, unknown>, id: string, pluginId: string, tileId: string): MenuItem | null {
  const label = menuLabel(entry.label);
  const action = entry.action;
  if (label === null || typeof action !== 'string' || action === '' || action.length > ACTION_MAX) return null;
  if (entry.value !== undefined && (typeof entry.value !== 'string' || entry.value.length > VALUE_MAX)) return null;
  const item: MenuItem = {
    id,
    label,
    command: {
      type: 'plugin-action',
      pluginId,
      tileId,
      action,
      ...(typeof entry.value === 'string' ? { value: entry.value } : {}),
    },
  };
  if (typeof entry.icon === 'string' && isKitIcon(entry.icon)) item.icon = entry.icon;
  if (entry.danger === true) item.danger = true;
  if (entry.disabled === true) item.disabled = true;
  if (typeof entry.checked === 'boolean') item.checked = entry.checked;
  return item;
}

export class MenuSpecError extends Error {}

/**
 * The items of a plugin's `data-context-items` text. Unusable text throws MenuSpecError with
 * the sentence to report; a list with nothing usable (separators only) yields [].
 */
export function parsePluginMenu(text: string, pluginId: string, tileId: string): MenuItem[] {
  const fail = () =>
    new MenuSpecError(
      `plugin "${pluginId}" tile "${tileId}": data-context-items is not a usable JSON array of menu items`,
    );
  if (text.length > MENU_TEXT_MAX) throw fail();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw fail();
  }
  if (!Array.isArray(parsed)) throw fail();
  const items: MenuItem[] = [];
  for (const entry of parsed.slice(0, MENU_ITEMS_MAX)) {
    if (!isObject(entry)) continue;
    const id = `plugin-item-${items.length}`;
    if (entry.separator === true) {
      items.push({ id, separator: true });
      continue;
    }
    if (Array.isArray(entry.items)) {
      const label = menuLabel(entry.label);
      if (label === null) continue;
      const children: MenuItem[] = [];
      for (const child of entry.items.slice(0, MENU_ITEMS_MAX)) {
        if (!isObject(child)) continue;
        if (child.items !== undefined && !leafOk(child)) continue;
        const made = leaf(child, `${id}:${children.length}`, pluginId, tileId);
        if (made) children.push(made);
      }
      if (children.length === 0) continue;
      const submenu: MenuItem = { id, label, items: children };
      if (typeof entry.icon === 'string' && isKitIcon(entry.icon)) submenu.icon = entry.icon;
      if (entry.disabled === true) submenu.disabled = true;
      items.push(submenu);
      continue;
    }
    const made = leaf(entry, id, pluginId, tileId);
    if (made) items.push(made);
  }
  return items.every((i) => i.separator) ? [] : items;
}

function leafOk(entry: Record<string, unknown>): boolean {
  return typeof entry.action === 'string' && entry.action !== '';
}

/** Runs of separators collapse, and none starts or ends the list. */
export function cleanSeparators(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const item of items) {
    if (item.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}

type T = (key: string) => string;

export function shortcutMenu(id: string, isSeparator: boolean, t: T): MenuItem[] {
  if (isSeparator) {
    return [{ id: 'shortcut.remove', label: t('menu.separator.remove'), icon: 'trash-2', danger: true, command: { type: 'remove-shortcut', id } }];
  }
  return [
    { id: 'shortcut.launch', label: t('menu.shortcut.launch'), icon: 'external-link', command: { type: 'launch-shortcut', id } },
    { id: 'shortcut.separator', separator: true },
    { id: 'shortcut.remove', label: t('menu.shortcut.remove'), icon: 'trash-2', danger: true, command: { type: 'remove-shortcut', id } },
  ];
}

/** The built-in menu of a plugin tile; a key not of the form plugin:<id>:<tile> is an error. */
export function tileMenu(key: string, t: T): MenuItem[] {
  const match = /^plugin:([^:]+):(.+)$/.exec(key);
  if (!match) throw new Error(`tile key ${JSON.stringify(key)} is not of the form plugin:<pluginId>:<tileId>`);
  const pluginId = match[1];
  return [
    { id: 'tile.hide', label: t('menu.plugin.hide'), icon: 'eye-off', command: { type: 'toggle-tile', id: key } },
    { id: 'tile.separator', separator: true },
    { id: 'tile.plugin.deactivate', label: t('menu.plugin.deactivate'), icon: 'power', command: { type: 'toggle-plugin', id: pluginId } },
    {
      id: 'tile.plugin.delete',
      label: t('menu.plugin.delete'),
      icon: 'trash-2',
      items: [
        { id: 'tile.plugin.delete.confirm', label: t('menu.plugin.deleteConfirm'), icon: 'trash-2', danger: true, command: { type: 'remove-plugin', id: pluginId } },
      ],
    },
    { id: 'tile.separator2', separator: true },
    { id: 'tile.settings', label: t('menu.plugin.settings'), icon: 'settings', command: { type: 'open-settings', group: 'plugins' } },
  ];
}

export function barMenu(t: T): MenuItem[] {
  return [{ id: 'bar.settings', label: t('menu.bar.settings'), icon: 'settings', command: { type: 'open-settings' } }];
}

function place(at: number, size: number, limit: number, m = MENU_MARGIN): number {
  let p = at;
  if (at + size > limit - m) p = at - size >= m ? at - size : at;
  const hi = limit - m - size;
  return hi < m ? m : Math.min(Math.max(p, m), hi);
}

/** Where a root menu of w × h goes for an anchor point in a window of W × H. */
export function menuPosition(x: number, y: number, w: number, h: number, W: number, H: number): { left: number; top: number } {
  return { left: place(x, w, W), top: place(y, h, H) };
}

/** Where a submenu of w × h goes beside its parent item. */
export function submenuPosition(
  parent: { left: number; right: number },
  itemTop: number,
  w: number,
  h: number,
  W: number,
  H: number,
): { left: number; top: number } {
  const m = MENU_MARGIN;
  const fits = parent.right - SUBMENU_OVERLAP + w <= W - m;
  const left = fits ? parent.right - SUBMENU_OVERLAP : parent.left - w + SUBMENU_OVERLAP;
  const clamp = (v: number, size: number, limit: number) => {
    const hi = limit - m - size;
    return hi < m ? m : Math.min(Math.max(v, m), hi);
  };
  return { left: clamp(left, w, W), top: clamp(itemTop - SUBMENU_OVERLAP, h, H) };
}
