// A page that shows the bar, the overlay's flyout and menu, and the popup stack together, fed
// by a small stand-in for the native side, so a browser test can look at them as a person
// does. `window.korvelPages` lets the test switch layouts and emit the native events.
import { createRoot } from 'react-dom/client';
import '../styles/shell.css';
import '../kit';
import { createShellPage } from '../shell/boot';
import { shellStore } from '../state/store';
import type { LayoutConfig } from '../state/types';
import { defaultThemeTokens } from '../theme/tokens';
import { BarView } from '../surfaces/bar/BarView';
import { tileKey } from '../state/tiles';
import { NotificationStack } from '../surfaces/notifications/NotificationStack';
import { ContextMenuTrigger } from '../surfaces/overlay/ContextMenu';
import { ContextMenuSurface } from '../surfaces/overlay/ContextMenuSurface';
import { FlyoutHost } from '../surfaces/overlay/FlyoutHost';
import { TooltipView } from '../surfaces/overlay/TooltipView';
import { installKitBehaviours } from '../surfaces/services';

type Handler = (message: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Handler[]>();
const calls: { command: string; args: unknown }[] = [];

window.__KORVEL_INTERNALS__ = {
  label: 'preview',
  invoke: async (command, args) => {
    calls.push({ command, args });
    if (command === 'get_managed_popups' || command === 'take_plugin_ui') return [];
    return null;
  },
  listen: (event, callback) => {
    handlers.set(event, [...(handlers.get(event) ?? []), callback]);
    return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== callback));
  },
};

const page = createShellPage();
page.theme.applyThemeTokens(defaultThemeTokens);
installKitBehaviours(document);

const s = shellStore.getState();
const tile = (tileId: string, name: string, extra = {}) => ({
  id: tileKey('demo', tileId),
  pluginId: 'demo',
  iconDataUrl: null,
  tile: { id: tileId, name, ...extra },
  meta: { name },
});
s.setPluginTiles('demo', [tile('cpu', 'CPU', { hasFlyout: true }), tile('weather', 'Weather'), tile('todo', 'Todo')]);
s.setPluginUi(
  'demo/cpu/tile',
  '<div class="kv-inline"><div class="kv-spark" data-chart="sparkline" data-points="3,5,4,8,6,9,7"></div>' +
    '<div class="kv-tile-stack"><span class="kv-title">42%</span><span class="kv-text-xs kv-muted">CPU</span></div></div>',
);
s.setPluginUi('demo/weather/tile', '<div class="kv-tile-stack"><span class="kv-title">12 °C</span><span class="kv-text-xs kv-muted">Oslo</span></div>');
s.setPluginUi('demo/todo/tile', '<button class="kv-btn" data-action="add">Add task</button>');
s.setShortcuts({
  pinned: [
    { id: 'files', label: 'Files', icons: [] },
    { id: 'term', label: 'Terminal', icons: [] },
  ],
  entries: [
    { id: 'files', label: 'Files' },
    { id: 'term', label: 'Terminal' },
  ],
  labels: 'right',
  iconSize: 32,
  labelSize: 12,
} as never);

function emit(event: string, payload?: unknown): void {
  for (const handler of handlers.get(event) ?? []) handler({ event, payload });
}

declare global {
  interface Window {
    korvelPages: {
      setVariant(variant: LayoutConfig['variant'], position?: LayoutConfig['position']): void;
      emit(event: string, payload?: unknown): void;
      popup(html: string): void;
      /** Adds `count` bench tiles of one plugin, or renders one tile's markup. */
      addTiles(count: number): void;
      render(tileId: string, html: string): void;
      /** Shows the shell notice of a language key. */
      notice(key: string): void;
      calls: typeof calls;
    };
  }
}

window.korvelPages = {
  setVariant(variant, position = 'bottom') {
    shellStore.getState().setLayout({ ...shellStore.getState().layout, variant, position });
  },
  emit,
  popup(html) {
    shellStore.getState().enqueuePopup({ pluginId: 'demo', tileId: 'todo', html, ttlMs: null });
  },
  addTiles(count) {
    const tiles = Array.from({ length: count }, (_, i) => ({
      id: tileKey('bench', `t${i}`),
      pluginId: 'bench',
      iconDataUrl: null,
      tile: { id: `t${i}`, name: `Bench ${i}` },
      meta: { name: `Bench ${i}` },
    }));
    shellStore.getState().setPluginTiles('bench', tiles);
  },
  render(tileId, html) {
    const [pluginId, id] = tileId.split('/');
    shellStore.getState().setPluginUi(`${pluginId}/${id}/tile`, html);
  },
  notice(key) {
    shellStore.getState().flashNotice(key, 60_000);
  },
  calls,
};

createRoot(document.getElementById('root')!).render(
  <>
    <BarView />
    <ContextMenuTrigger />
    <ContextMenuSurface />
    <FlyoutHost ready={() => document.body.setAttribute('data-pages-ready', '')} />
    <TooltipView />
    <NotificationStack />
  </>,
);
