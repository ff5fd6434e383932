// The trigger half of context menus, on the bar and in the overlay: it builds a menu from a
// right click and asks the native side to open it. The view that shows the menu is the
// overlay's (ContextMenuSurface.tsx).
import { useEffect } from 'react';
import { closeContextMenu, openContextMenu } from '../../bridge/commands';
import { reportFailure, shellLog } from '../../diagnostics/pageLog';
import { translate } from '../../i18n';
import { shellStore } from '../../state/store';
import { barMenu, type MenuItem, MenuSpecError, parsePluginMenu, shortcutMenu, tileMenu } from './menu';

const store = () => shellStore.getState();

function isEditable(node: EventTarget): boolean {
  if (!(node instanceof Element)) return false;
  if (node.localName === 'textarea') return true;
  if (node.localName === 'input') {
    const type = (node.getAttribute('type') ?? 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file', 'image'].includes(type);
  }
  return (node as HTMLElement).isContentEditable === true || node.getAttribute('contenteditable') === 'true';
}

/** The menu a context-menu event asks for, or null when no candidate yields one. */
export function menuForPath(path: readonly EventTarget[]): MenuItem[] | null {
  let remembered: string | null = null;
  const candidates: (() => MenuItem[])[] = [];
  for (const node of path) {
    if (!(node instanceof Element)) continue;
    const inShadow = node.getRootNode() instanceof ShadowRoot;
    if (remembered === null && node.hasAttribute('data-context-items')) remembered = node.getAttribute('data-context-items');
    if (inShadow) continue;
    if (node.hasAttribute('data-plugin-id') && node.hasAttribute('data-plugin-tile') && remembered !== null) {
      const itemsText = remembered;
      const pluginId = node.getAttribute('data-plugin-id')!;
      const tileId = node.getAttribute('data-plugin-tile')!;
      remembered = null;
      candidates.push(() => parsePluginMenu(itemsText, pluginId, tileId));
    }
    if (node.hasAttribute('data-shortcut-id')) {
      const id = node.getAttribute('data-shortcut-id')!;
      candidates.push(() => {
        const view = store().shortcuts;
        const at = view.entries.findIndex((e) => e?.id === id);
        const pin = at >= 0 ? view.pinned[at] : view.pinned.find((p) => p.id === id);
        if (!pin) return [];
        return shortcutMenu(id, pin.separator === true, translate);
      });
    }
    if (node.hasAttribute('data-tile-id')) {
      const key = node.getAttribute('data-tile-id')!;
      candidates.push(() => tileMenu(key, translate));
    }
    if (node.hasAttribute('data-bar-root')) candidates.push(() => barMenu(translate));
  }
  for (const candidate of candidates) {
    try {
      const items = candidate();
      if (items.length > 0) return items;
    } catch (error) {
      if (error instanceof MenuSpecError) shellLog('error', error.message);
      else reportFailure(error);
    }
  }
  return null;
}

/** Listens for context-menu events in this window and asks for the matching menu. */
export function installContextMenuTrigger(doc: Document): () => void {
  const onMenu = (event: MouseEvent) => {
    const path = event.composedPath();
    if (path.some(isEditable)) return;
    const inKitMenu = path.some(
      (n) => n instanceof Element && n.hasAttribute('data-kv-context') && n.getRootNode() instanceof ShadowRoot,
    );
    if (inKitMenu) return;
    event.preventDefault();
    const keepFlyout = path.some((n) => n instanceof Element && n.classList.contains('surface-flyout'));
    const items = menuForPath(path);
    if (!items) {
      closeContextMenu().catch(reportFailure);
      return;
    }
    let anchor = { x: event.clientX, y: event.clientY };
    if (event.detail === 0 && event.clientX === 0 && event.clientY === 0) {
      const focused = doc.activeElement;
      if (focused) {
        const r = focused.getBoundingClientRect();
        anchor = { x: r.left, y: r.bottom };
      }
    }
    openContextMenu(items, anchor, keepFlyout).catch(reportFailure);
  };
  doc.addEventListener('contextmenu', onMenu);
  return () => doc.removeEventListener('contextmenu', onMenu);
}

export function ContextMenuTrigger() {
  useEffect(() => installContextMenuTrigger(document), []);
  return null;
}
