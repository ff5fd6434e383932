// What the controls share: the page's status region for announcements, the kit texts, the
// owning plugin of a markup root, and firing form events the way a user's edit would.
import { fill, translate } from '../../i18n';

export function kitText(key: string, values: Record<string, string | number> = {}): string {
  return fill(translate(`kit.${key}`), values);
}

let region: HTMLElement | null = null;

/** The one visually hidden status region of the page. */
export function statusRegion(doc: Document = document): HTMLElement {
  if (region && region.isConnected && region.ownerDocument === doc) return region;
  region = doc.createElement('div');
  region.setAttribute('role', 'status');
  region.setAttribute('data-kv-status', '');
  region.style.cssText = 'position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);white-space:nowrap';
  doc.body.appendChild(region);
  return region;
}

/** Announces a text; the region is emptied first and filled on the next frame so repeats are heard. */
export function announce(text: string, doc: Document = document): void {
  const target = statusRegion(doc);
  target.textContent = '';
  requestAnimationFrame(() => {
    target.textContent = text;
  });
}

/** The kit root (or shadow root) an element belongs to. */
export function rootOf(element: Element): ParentNode {
  return element.closest('.kv-root') ?? (element.getRootNode() as ParentNode);
}

/** The plugin whose markup holds the element, from its markup host. */
export function pluginOf(element: Element): string | undefined {
  const node = element.getRootNode();
  const host = node instanceof ShadowRoot ? node.host : element.closest('[data-plugin-id]');
  return host?.getAttribute('data-plugin-id') ?? undefined;
}

export function fire(target: Element, ...types: string[]): void {
  for (const type of types) target.dispatchEvent(new Event(type, { bubbles: true, composed: true }));
}

let ids = 0;
export function nextId(prefix: string): string {
  ids += 1;
  return `${prefix}${ids}`;
}

export function isPrintableKey(event: KeyboardEvent): boolean {
  return event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
}
