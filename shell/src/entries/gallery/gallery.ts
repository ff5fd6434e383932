// A page that shows every kit widget and control under the default theme, in markup hosts
// built as the shell builds them; the gallery and benchmark scripts drive it in a browser.
import '../../styles/shell.css';
import '../../kit';
import { sanitizeMarkup, type MarkupReport } from '../../markup/sanitizer';
import { installKitBehaviours } from '../../surfaces/services';
import { providePreviewFixture } from '../../bridge/commands';
import { createShellPage } from '../../shell/boot';
import { createMarkupHost, type MarkupHost } from '../../surfaces/host/markupHost';
import { defaultThemeTokens } from '../../theme/tokens';
import { beforeKitRemount, mountKit } from '../../kit/mount';
import { attachKitStylesheet } from '../../kit/stylesheet';
import { GALLERY_TILE, galleryFlyout } from './markup';

interface Host {
  element: HTMLElement;
  shadow: ShadowRoot;
  root: HTMLElement | null;
  stop: () => void;
}

function makeHost(pluginId: string, tileId: string, label: string): Host {
  const element = document.createElement('section');
  element.setAttribute('data-plugin-id', pluginId);
  element.setAttribute('data-plugin-tile', tileId);
  element.setAttribute('aria-label', label);
  element.style.cssText = 'display:block;margin:12px;padding:12px;background:var(--kv-flyout-bg);border-radius:12px;max-width:34rem';
  document.getElementById('gallery')?.appendChild(element);
  const shadow = element.attachShadow({ mode: 'open' });
  attachKitStylesheet(shadow);
  return { element, shadow, root: null, stop: () => {} };
}

const phases = { sanitize: 0, swap: 0, kit: 0 };

/** Sanitizes and mounts markup into a host as the markup host does; returns the reports. */
function mount(host: Host, html: string, target: string): MarkupReport[] {
  const reports: MarkupReport[] = [];
  const began = performance.now();
  const root = document.createElement('div');
  root.className = 'kv-root';
  root.setAttribute('data-target', target);
  root.setAttribute('data-kv-scope', `gallery/${host.element.getAttribute('data-plugin-tile')}/${target}`);
  root.appendChild(sanitizeMarkup(html, { report: (r) => reports.push(r) }));
  const sanitized = performance.now();
  if (host.root) beforeKitRemount(host.root);
  host.stop();
  const sheets = Array.from(host.shadow.querySelectorAll('style[data-kv-kit]'));
  host.shadow.replaceChildren(...sheets, root);
  host.root = root;
  const swapped = performance.now();
  host.stop = mountKit(root);
  phases.sanitize = sanitized - began;
  phases.swap = swapped - sanitized;
  phases.kit = performance.now() - swapped;
  return reports;
}

// The page runs without the native bridge: the preview fixture answers its commands.
providePreviewFixture(() => import('../../preview/fixture'));
createShellPage().theme.applyThemeTokens(defaultThemeTokens);
installKitBehaviours(document);
const flyout = makeHost('gallery', 'all', 'Kit gallery');
const tile = makeHost('gallery', 'tile', 'Kit tile');
const reports = [...mount(flyout, galleryFlyout(location.origin), 'flyout'), ...mount(tile, GALLERY_TILE, 'tile')];

declare global {
  interface Window {
    kitGallery?: {
      reports: MarkupReport[];
      mountFragment(html: string, target?: string): { total: number; sanitize: number; swap: number; kit: number };
      mountInTileHost(html: string, fresh?: boolean): number;
      sanitizeOnly(html: string): number;
      parseAndCopy(html: string): number;
      barRow(count: number, floor: boolean | 'kit'): void;
      barRender(index: number, html: string): void;
    };
  }
}

const bench = makeHost('gallery', 'bench', 'Kit bench');

/** A tile host as the bar builds it, made on first use so the gallery page itself has none. */
let tileHost: { element: HTMLElement; host: MarkupHost } | null = null;

function freshTileHost(): { element: HTMLElement; host: MarkupHost } {
  if (tileHost) {
    tileHost.host.unmount();
    tileHost.element.remove();
  }
  const element = document.createElement('div');
  element.className = 'plugin-markup-host';
  element.style.cssText = 'display:block;margin:12px;max-width:34rem';
  document.getElementById('gallery')?.appendChild(element);
  const host = createMarkupHost(element, {
    action: () => {},
    openUrl: () => {},
    warn: () => {},
    dataRoot: () => '',
    embedRoot: () => '',
    coverHeight: () => {},
  });
  tileHost = { element, host };
  return tileHost;
}
let barTiles: ((html: string) => void)[] = [];

window.kitGallery = {
  reports,
  /** Sanitizes and mounts a fragment into the bench host; returns the milliseconds it took. */
  mountFragment(html, target = 'tile') {
    mount(bench, html, target);
    return { total: phases.sanitize + phases.swap + phases.kit, ...phases };
  },
  /** Mounts a fragment through the real markup host of a tile (a new host when `fresh`); returns the milliseconds. */
  mountInTileHost(html, fresh = false) {
    const { host } = fresh || !tileHost ? freshTileHost() : tileHost;
    const began = performance.now();
    host.mount({ pluginId: 'bench', tileId: 'tile', html, target: 'tile', tileKey: 'plugin:bench:tile' });
    return performance.now() - began;
  },
  /** What any sanitizer of this kind must do: parse into a template and copy into the page. */
  parseAndCopy(html) {
    const began = performance.now();
    const template = document.createElement('template');
    template.innerHTML = html;
    document.importNode(template.content, true);
    return performance.now() - began;
  },
  /**
   * Empties the page down to a row of `count` tiles as the bar lays them out: tile hosts of
   * the shell's markup host, or, with `floor`, open shadow roots holding the same kit sheet
   * whose content is set with innerHTML and nothing else. With `floor` 'kit' the kit then
   * draws each new root as it draws a root mounted anew (its charts moving on from the
   * drawing they replace), which the floor's markup needs to show its charts at all.
   */
  barRow(count, floor) {
    const gallery = document.getElementById('gallery')!;
    gallery.replaceChildren();
    const row = document.createElement('div');
    row.style.cssText = 'display:flex;align-items:center;gap:8px;height:48px;padding:0 12px';
    gallery.appendChild(row);
    barTiles = [];
    for (let i = 0; i < count; i += 1) {
      const slot = document.createElement('div');
      slot.className = 'plugin-tile-slot';
      const element = document.createElement('div');
      element.className = 'plugin-markup-host';
      slot.appendChild(element);
      row.appendChild(slot);
      if (floor) {
        const shadow = element.attachShadow({ mode: 'open' });
        attachKitStylesheet(shadow);
        let shown: Element | null = null;
        let stop = () => {};
        barTiles.push((html) => {
          if (floor === 'kit' && shown) beforeKitRemount(shown);
          stop();
          const scope = floor === 'kit' ? ` data-kv-scope="floor/t${i}"` : '';
          shadow.innerHTML = `<div class="kv-root" data-target="tile"${scope}>${html}</div>`;
          shown = shadow.firstElementChild;
          if (floor === 'kit' && shown) stop = mountKit(shown);
        });
        continue;
      }
      const host = createMarkupHost(element, {
        action: () => {},
        openUrl: () => {},
        warn: () => {},
        dataRoot: () => '',
        embedRoot: () => '',
        coverHeight: () => {},
      });
      barTiles.push((html) => host.mount({ pluginId: 'system', tileId: `t${i}`, html, target: 'tile', tileKey: `plugin:system:t${i}` }));
    }
  },
  /** Shows a render in the row's tile at `index`. */
  barRender(index, html) {
    barTiles[index](html);
  },
  /** Only the sanitizer's part of a mount; returns the milliseconds. */
  sanitizeOnly(html) {
    const began = performance.now();
    sanitizeMarkup(html, { report: () => {} });
    return performance.now() - began;
  },
};
document.body.setAttribute('data-gallery-ready', '');
