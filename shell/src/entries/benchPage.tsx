// The plugin store page alone, fed a catalog of 500 entries by a stand-in for the native
// side, for the store benchmark. `window.storeBench` mounts and unmounts the page.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import '../styles/shell.css';
import { createShellPage } from '../shell/boot';
import { defaultThemeTokens } from '../theme/tokens';
import type { StoreListing } from '../components/settings/store/model';
import { StorePage } from '../components/settings/store/StorePage';

const KEYWORDS = ['clock', 'weather', 'cpu'];
const icon = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#6d28d9"/></svg>')}`;

function entry(i: number): StoreListing {
  const id = `item-${String(i).padStart(3, '0')}`;
  const installed = i % 5 === 0 ? { origin: 'store' as const, version: '0.9.0', commit: '0123456789', blocked: null, modified: i % 10 === 0, deactivated: false } : null;
  return {
    kind: 'plugin',
    id,
    name: `Item ${String(i).padStart(3, '0')}`,
    description: `A sample entry, number ${i}, for the list.`,
    keywords: [KEYWORDS[i % 3]],
    version: '1.0.0',
    commit: '0123456789abcdef',
    ref: 'main',
    path: '.',
    updatedAt: new Date(Date.UTC(2026, 0, 1) + i * 86400000).toISOString(),
    icon,
    screenshots: [],
    runtime: 'python',
    repo: { url: `https://github.com/sample/${id}`, nameWithOwner: `sample/${id}`, stars: (i * 37) % 2000, license: 'MIT', archived: false, pushedAt: null },
    author: { login: 'sample', url: '' },
    requires: { os: [], korvel: null, external: [] },
    installable: i % 7 !== 0,
    blocked: null,
    incompatible: i % 7 === 0 ? ['os'] : [],
    installed,
    update: installed ? { fromVersion: '0.9.0', toVersion: '1.0.0', contentChanged: false } : null,
  };
}

const overview = {
  catalogState: 'fresh',
  generatedAt: '2026-09-01T07:00:00Z',
  fetchedAt: Date.parse('2026-09-01T08:00:00Z'),
  lastError: null,
  appVersion: '1.5.0',
  hostOs: 'linux',
  entries: Array.from({ length: 500 }, (_, i) => entry(i + 1)),
  pending: null,
};

window.__KORVEL_INTERNALS__ = {
  label: 'settings',
  invoke: async (command) => (command === 'store_overview' || command === 'store_refresh' ? overview : null),
  listen: () => () => {},
};

createShellPage().theme.applyThemeTokens(defaultThemeTokens);

const host = document.getElementById('root')!;
let root: Root | null = null;

function shell(): HTMLElement {
  const panel = document.createElement('section');
  panel.className = 'settings-panel surface-flyout';
  panel.style.width = '960px';
  panel.style.height = '680px';
  const content = document.createElement('div');
  content.className = 'settings-content';
  panel.append(content);
  host.replaceChildren(panel);
  return content;
}

declare global {
  interface Window {
    storeBench: { mount(): void; unmount(): void; shell(): HTMLElement };
  }
}

window.storeBench = {
  mount() {
    root = createRoot(shell());
    flushSync(() => root!.render(<StorePage kind="plugin" />));
  },
  unmount() {
    root?.unmount();
    root = null;
    host.replaceChildren();
  },
  shell,
};
document.body.dataset.benchReady = '';
