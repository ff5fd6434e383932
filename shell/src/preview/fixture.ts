// Canned answers for the browser preview: an in-memory imitation of the native command
// handlers that changes the page's store directly. Nothing is persisted; a reload starts over.
import { shellStore } from '../state/store';
import { applyLanguageTable, translate } from '../i18n';
import { defaultThemeDocument, defaultThemeTokens, splitThemeDocument } from '../theme/tokens';
import { themeNameSlug } from '../components/settings/model/appearance';
import { orderedTiles, tileKey } from '../state/tiles';
import { announcePreviewTheme } from './themeEvent';
import type { Callable } from '../bridge/commands';
import type { PluginTileDef, ShortcutEntry, ShortcutPin, TokenMap } from '../state/types';

type Args = Record<string, unknown> | undefined;
interface Theme {
  tokens: TokenMap;
  settings: Record<string, unknown>;
  meta?: Record<string, unknown>;
}

const fail = (message: string): never => {
  throw new Error(message);
};

function str(args: Args, name: string): string {
  const v = args?.[name];
  return typeof v === 'string' ? v : fail(`fixture: "${name}" must be a string`);
}
function bool(args: Args, name: string): boolean {
  const v = args?.[name];
  return typeof v === 'boolean' ? v : fail(`fixture: "${name}" must be a boolean`);
}
function num(value: unknown, name: string): number {
  return typeof value === 'number' ? value : fail(`fixture: "${name}" must be a number`);
}
function oneOf(value: unknown, name: string, values: readonly string[]): string {
  if (typeof value !== 'string') fail(`fixture: "${name}" must be a string`);
  return values.includes(value as string) ? (value as string) : fail(`fixture: "${name}" must be one of ${values.join(', ')}`);
}
function stringList(value: unknown, name: string): string[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'string')
    ? [...value]
    : fail(`fixture: "${name}" must be an array of strings`);
}
function stringMap(value: unknown, name: string): TokenMap {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    fail(`fixture: "${name}" must be an object of string values`);
  }
  for (const [key, v] of Object.entries(value as object)) {
    if (typeof v !== 'string') fail(`fixture: "${name}.${key}" must be a string`);
  }
  return { ...(value as TokenMap) };
}

const sampleTheme = (tokens: TokenMap, settings: Record<string, unknown>): Theme => ({ tokens, settings });

const builtInThemes: Record<string, Theme> = {
  default: splitThemeDocument(defaultThemeDocument),
  paper: sampleTheme(
    {
      '--kv-color-scheme': 'light',
      '--kv-accent': '#c2410c',
      '--kv-accent-2': '#9a3412',
      '--kv-on-accent': '#ffffff',
      '--kv-bar-bg': '#f6f3ec',
      '--kv-flyout-bg': '#fbf9f4',
      '--kv-tile-bg': '#efebe2',
      '--kv-inner-bg': '#ebe6dc',
      '--kv-tile-hover-bg': '#e6e0d4',
      '--kv-menu-bg': '#fbf9f4',
      '--kv-tooltip-bg': '#fbf9f4',
      '--kv-text': '#2b2620',
    },
    { 'layout.position': 'top', 'layout.width': 'full', 'appearance.barChrome': 'flat' },
  ),
  terminal: sampleTheme(
    {
      '--kv-accent': '#39d353',
      '--kv-accent-2': '#26a641',
      '--kv-bar-bg': '#0b0f0c',
      '--kv-text': '#c9f7d3',
      '--kv-font-sans': "ui-monospace, 'DejaVu Sans Mono', monospace",
      '--kv-bar-radius': '0rem',
    },
    { 'layout.variant': 'rows', 'shortcuts.labels': 'right' },
  ),
  topbar: sampleTheme({ '--kv-bar-radius': '0rem', '--kv-bar-height': '2.5rem' }, { 'layout.position': 'top', 'layout.width': 'full' }),
};
const dropIns = new Map<string, Theme>();

const systemSettings = {
  updateChannel: 'app',
  languages: ['de', 'en'],
  mcp: { enabled: true, port: 7627 },
  rendering: { mode: 'auto', startupMode: 'auto', applied: 'native' },
};
const audio = { volume: 100, muted: false, notificationSounds: true, plugins: {} as Record<string, { volume: number; muted: boolean }> };
let autostartRegistered = true;
const cachedFonts = new Set<string>();

const APPS = ['Files', 'Browser', 'Terminal', 'Editor', 'Music', 'Mail', 'Photos', 'Chat', 'Calendar', 'Notes', 'Camera', 'Maps', 'Games', 'Meet'].map(
  (name) => ({ desktopId: `${name.toLowerCase()}.desktop`, name, comment: `Sample ${name} application` }),
);

const SYSTEM_FONTS: [string, string, boolean][] = [
  ['system-ui', 'sans-serif', false],
  ['sans-serif', 'sans-serif', false],
  ['serif', 'serif', false],
  ['ui-monospace', 'monospace', true],
  ['monospace', 'monospace', true],
  ['Cantarell', 'sans-serif', false],
  ['DejaVu Sans', 'sans-serif', false],
  ['DejaVu Sans Mono', 'monospace', true],
  ['Liberation Sans', 'sans-serif', false],
  ['Liberation Mono', 'monospace', true],
];
const GOOGLE_FONTS: [string, string, string, boolean][] = [
  ['noto-sans', 'Noto Sans', 'sans-serif', false],
  ['roboto-flex', 'Roboto Flex', 'sans-serif', false],
  ['source-serif-4', 'Source Serif 4', 'serif', false],
  ['jetbrains-mono', 'JetBrains Mono', 'monospace', true],
  ['space-mono', 'Space Mono', 'monospace', true],
  ['ibm-plex-mono', 'IBM Plex Mono', 'monospace', true],
  ['fraunces', 'Fraunces', 'display', false],
  ['caveat', 'Caveat', 'handwriting', false],
];

const DEMO_TILES: PluginTileDef[] = [
  { id: 'clock', name: 'Clock', hasFlyout: true },
  { id: 'weather', name: 'Weather', hasFlyout: true },
  { id: 'gallery', name: 'Gallery', hasFlyout: true },
  { id: 'tabs', name: 'Crypto', hasFlyout: true },
];

interface Listing {
  entry: Record<string, unknown> & { kind: string; id: string; name: string; version: string; incompatible: string[] };
  readme: string | null;
  readmeHtml: string | null;
  releases: { version: string; tag: string; commit: string; publishedAt: string | null }[];
  accent?: string;
}

// Pictures of the sample listings are data addresses, which the preview's policy admits; the
// authors' pictures come from the preview's own origin, which has none, so they show their
// fallback as an unreachable code host would.
const picture = (color: string, label: string) =>
  `data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 40"><rect width="64" height="40" rx="6" fill="${color}"/><text x="32" y="25" font-size="12" text-anchor="middle" fill="#fff" font-family="sans-serif">${label}</text></svg>`,
  )}`;
const sampleOrigin = () => (typeof location === 'undefined' ? 'http://127.0.0.1' : location.origin);

function listing(kind: 'plugin' | 'theme', id: string, name: string, extra: Record<string, unknown> = {}): Listing {
  const incompatible = (extra.incompatible as string[]) ?? [];
  const { repo, ...rest } = extra as { repo?: Record<string, unknown> };
  return {
    entry: {
      kind,
      id,
      name,
      version: '1.0.0',
      description: `${name} for the bar.`,
      keywords: [],
      icon: kind === 'plugin' ? picture('#6d28d9', name.slice(0, 2)) : null,
      screenshots: [],
      author: { login: 'sample-author', url: `${sampleOrigin()}/sample-author` },
      repo: {
        url: `https://github.com/sample/${id}`,
        nameWithOwner: `sample/${id}`,
        license: 'MIT',
        stars: 12,
        archived: false,
        pushedAt: '2026-07-30T10:00:00Z',
        ...repo,
      },
      runtime: kind === 'plugin' ? 'python' : null,
      requires: { korvel: '0.1.0', os: [], external: [] },
      path: kind === 'plugin' ? id : `${id}.json`,
      commit: '0123456789abcdef0123456789abcdef01234567',
      ref: 'main',
      updatedAt: '2026-08-01T10:00:00Z',
      installed: null,
      update: null,
      blocked: null,
      ...rest,
      incompatible,
      installable: incompatible.length === 0,
    },
    readme: `# ${name}\n\nA sample listing.`,
    readmeHtml: `<h1>${name}</h1><p>A sample listing. Its source is at <a href="https://github.com/sample/${id}">sample/${id}</a>.</p>`,
    releases: [{ version: '1.0.0', tag: 'v1.0.0', commit: '0123456789abcdef0123456789abcdef01234567', publishedAt: '2026-08-01T10:00:00Z' }],
  };
}

const installedFromStore = (version: string, modified = false) => ({
  version,
  commit: '0123456789abcdef',
  origin: 'store',
  modified,
  deactivated: false,
  blocked: null,
});

// A README as a careless or hostile author might publish it: the settings window must show
// it without running any of it.
const ROUGH_README =
  '<h1>Rough Edges</h1><p>An image with a handler: <img src="x" onerror="document.title=\'ran\'"></p>' +
  '<script>document.title = "ran";</script>' +
  '<p><a href="javascript:document.title=\'ran\'">A script link</a> and <a href="https://example.org/docs">the docs</a>.</p>';

const listings = new Map<string, Listing>(
  [
    listing('plugin', 'pomodoro', 'Pomodoro', {
      version: '1.2.0',
      keywords: ['timer', 'focus'],
      repo: { stars: 1540 },
      installed: installedFromStore('1.1.0'),
      update: { fromVersion: '1.1.0', toVersion: '1.2.0', contentChanged: false },
    }),
    listing('plugin', 'net-meter', 'Net Meter', {
      description: 'Network throughput of the default interface.',
      keywords: ['network'],
      runtime: 'exec',
      requires: { korvel: '0.1.0', os: ['linux'], external: ['ip'] },
    }),
    listing('plugin', 'future-thing', 'Future Thing', { requires: { korvel: '9.0.0', os: [], external: [] }, incompatible: ['minKorvel'] }),
    listing('plugin', 'old-relic', 'Old Relic', {
      repo: { archived: true, license: null, stars: 3 },
      blocked: { reason: 'reported as broken', version: null },
      incompatible: ['blocked'],
    }),
    listing('plugin', 'tinkered', 'Tinkered', {
      installed: installedFromStore('0.9.0', true),
      update: { fromVersion: '0.9.0', toVersion: '1.0.0', contentChanged: false },
    }),
    listing('plugin', 'hand-made', 'Hand Made', {
      installed: { ...installedFromStore('0.3.0'), origin: 'local' },
    }),
    { ...listing('plugin', 'rough-edges', 'Rough Edges', { repo: { stars: 0 } }), readmeHtml: ROUGH_README },
    {
      ...listing('theme', 'dusk', 'Dusk', {
        description: 'A violet evening theme.',
        keywords: ['dark'],
        repo: { stars: 210 },
        screenshots: [picture('#4c1d95', 'Dusk'), 'data:image/png;base64,AAAA'],
      }),
      readme: null,
      readmeHtml: null,
      accent: '#8b5cf6',
    },
    { ...listing('theme', 'paper', 'Paper', { incompatible: ['bundledTheme'] }), releases: [] },
  ].map((l) => [`${l.entry.kind}:${l.entry.id}`, l]),
);
let fetchedAt = Date.parse('2026-09-01T08:00:00Z');
// Switched by the browser tests: a catalog that could not be loaded (no entries at all) and
// terms of use that wait for acceptance.
let catalogUnavailable = false;
let legalRequired = false;

function storeOverview() {
  if (catalogUnavailable) {
    return {
      catalogState: 'unavailable',
      generatedAt: null,
      fetchedAt: null,
      lastError: 'could not reach the catalog server',
      appVersion: '0.2.0',
      hostOs: 'linux',
      entries: [],
      pending: null,
    };
  }
  return {
    catalogState: 'fresh',
    generatedAt: '2026-09-01T07:00:00Z',
    fetchedAt,
    lastError: null,
    appVersion: '0.2.0',
    hostOs: 'linux',
    entries: [...listings.values()].map((l) => ({ ...l.entry })),
    pending: null,
  };
}

function themeTokens(theme: Theme): TokenMap {
  return { ...defaultThemeTokens, ...theme.tokens };
}

function findTheme(name: string): Theme | undefined {
  return builtInThemes[name] ?? dropIns.get(name);
}

// The look a theme applies, for the miniature on the theme cards.
function themePreview(theme: Theme) {
  const s = shellStore.getState();
  const layout: Record<string, unknown> = { ...s.layout };
  const appearance: Record<string, unknown> = { ...s.appearance, tokens: themeTokens(theme) };
  for (const [path, value] of Object.entries(theme.settings)) {
    const [head, field] = path.split('.');
    if (head === 'layout') layout[field] = value;
    else if (head === 'appearance') appearance[field] = value;
  }
  return { layout, appearance };
}

function themeDocument(name: string): string {
  const theme = findTheme(name) ?? fail(`no theme "${name}"`);
  return JSON.stringify({ ...(theme.meta ? { meta: theme.meta } : {}), ...theme.tokens, settings: theme.settings }, null, 2);
}

function themeCopyPath(args: Args): string {
  const path = str(args, 'path');
  if (!path.startsWith('/') || !/\.json$/i.test(path)) fail('Choose an absolute filename ending in .json');
  return path;
}

function themeList() {
  const active = shellStore.getState().theme;
  const describe = (name: string, source: string, theme: Theme) => {
    const t = themeTokens(theme);
    return {
      name,
      source,
      active: name === active,
      preview: themePreview(theme),
      colors: { accent: t['--kv-accent'] ?? '', accent2: t['--kv-accent-2'] ?? '', surface: t['--kv-bar-bg'] ?? '', text: t['--kv-text'] ?? '' },
      fonts: {
        sans: { family: t['--kv-font-sans'] ?? 'system-ui', source: t['--kv-font-sans-source'] ?? 'system' },
        mono: { family: t['--kv-font-mono'] ?? 'monospace', source: t['--kv-font-mono-source'] ?? 'system' },
      },
      ...(theme.meta ? { meta: theme.meta } : {}),
    };
  };
  return [
    ...Object.entries(builtInThemes).map(([n, t]) => describe(n, 'bundled', t)),
    ...[...dropIns].map(([n, t]) => describe(n, 'dropin', t)),
  ];
}

function activateTheme(name: string): void {
  const theme = findTheme(name) ?? fail(`fixture: unknown theme "${name}"`);
  const s = shellStore.getState();
  s.setTheme(name);
  // The page's appearance-token subscription applies the emptied overrides.
  s.setAppearance({ ...shellStore.getState().appearance, tokens: {} });
  announcePreviewTheme(themeTokens(theme));
  for (const [path, value] of Object.entries(theme.settings)) updateConfig(path, value);
}

function registerDemoTiles(): void {
  shellStore
    .getState()
    .addTiles(DEMO_TILES.map((tile) => ({ id: tileKey('demo', tile.id), pluginId: 'demo', iconDataUrl: null, tile, meta: { name: tile.name } })));
}

const LAYOUT_ENUMS: Record<string, readonly string[]> = {
  position: ['top', 'bottom'],
  variant: ['split', 'rows', 'solo'],
  primaryZone: ['shortcuts', 'plugins'],
  width: ['full', 'auto'],
  behavior: ['reserve', 'float', 'autohide'],
};
const APPEARANCE_ENUMS: Record<string, readonly string[]> = {
  barChrome: ['card', 'flat'],
  tileChrome: ['card', 'flat'],
  shortcutAlign: ['left', 'center', 'right'],
  pluginAlign: ['left', 'center', 'right'],
  pluginAccent: ['theme', 'plugin'],
};

function websiteLabel(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
}

function pinLabel(entry: ShortcutEntry): string {
  if (entry.label) return entry.label;
  if (entry.special === 'computer') return translate('settings.shortcuts.specialComputer');
  if (entry.special === 'trash') return translate('settings.shortcuts.specialTrash');
  if (entry.url) return websiteLabel(entry.url);
  if (entry.desktopId) {
    const base = entry.desktopId.replace(/\.desktop$/, '');
    return base.charAt(0).toUpperCase() + base.slice(1);
  }
  return entry.id ?? '';
}

function updateConfig(path: string, value: unknown): null {
  const s = shellStore.getState();
  const [head, ...rest] = path.split('.');
  const field = rest.join('.');
  if (head === 'audio') {
    if (field === 'volume') audio.volume = num(value, path);
    else if (field === 'muted') audio.muted = typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`);
    else if (field === 'notificationSounds') audio.notificationSounds = typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`);
    else {
      const m = /^plugins\.([^.]+)\.(volume|muted)$/.exec(field) ?? fail(`unsupported audio setting "${path}"`);
      const level = (audio.plugins[m[1]] ??= { volume: 100, muted: false });
      if (m[2] === 'volume') level.volume = num(value, path);
      else level.muted = typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`);
    }
    return null;
  }
  if (head === 'layout' && field in LAYOUT_ENUMS) {
    s.setLayout({ ...s.layout, [field]: oneOf(value, path, LAYOUT_ENUMS[field]) });
  } else if (head === 'layout' && ['margin', 'dividerRatio', 'maxWidth'].includes(field)) {
    s.setLayout({ ...s.layout, [field]: num(value, path) });
  } else if (path === 'layout.yieldToFullscreen') {
    s.setLayout({ ...s.layout, yieldToFullscreen: typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`) });
  } else if (head === 'appearance' && field in APPEARANCE_ENUMS) {
    s.setAppearance({ ...s.appearance, [field]: oneOf(value, path, APPEARANCE_ENUMS[field]) });
  } else if (path === 'appearance.tokens') {
    s.setAppearance({ ...s.appearance, tokens: stringMap(value, path) });
  } else if (path === 'zOrder') {
    s.setZOrder(oneOf(value, path, ['top', 'bottom']) as 'top' | 'bottom');
  } else if (path === 'shortcuts.labels') {
    s.setShortcuts({ ...s.shortcuts, labels: oneOf(value, path, ['right', 'below', 'hidden']) as 'right' });
  } else if (path === 'shortcuts.iconSize' || path === 'shortcuts.labelSize') {
    s.setShortcuts({ ...s.shortcuts, [field]: num(value, path) });
  } else if (path === 'shortcuts.pinned') {
    if (!Array.isArray(value)) fail('fixture: "shortcuts.pinned" must be an array');
    const previous = new Map(s.shortcuts.pinned.map((p) => [p.id, p]));
    const entries = (value as unknown[]).map((e) =>
      typeof e === 'object' && e !== null && !Array.isArray(e) ? (e as ShortcutEntry) : fail('fixture: pinned entries must be objects'),
    );
    const pinned: ShortcutPin[] = entries.map((e) => ({
      id: e.id,
      label: pinLabel(e),
      icons: previous.get(e.id)?.icons ?? [],
      ...(e.separator ? { separator: true } : {}),
    }));
    s.setShortcuts({ ...s.shortcuts, pinned, entries });
  } else if (path === 'popups.position') {
    s.setPopups({ ...s.popups, position: oneOf(value, path, ['top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-center', 'bottom-right']) as 'top-left' });
  } else if (path === 'popups.enabled') {
    s.setPopups({ ...s.popups, enabled: typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`) });
  } else if (head === 'effects' && ['hoverMagnify.scale', 'hoverMagnify.neighbors', 'hoverPeek.delayMs', 'hoverMagnify.enabled', 'hoverPeek.enabled'].includes(field)) {
    const [group, key] = field.split('.') as ['hoverMagnify' | 'hoverPeek', string];
    const typed = key === 'enabled' ? (typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`)) : num(value, path);
    s.setEffects({ ...s.effects, [group]: { ...s.effects[group], [key]: typed } });
  } else if (path === 'mcp.enabled') {
    systemSettings.mcp.enabled = typeof value === 'boolean' ? value : fail(`fixture: "${path}" must be a boolean`);
  } else if (path === 'mcp.port') {
    systemSettings.mcp.port = num(value, path);
  } else if (path === 'rendering') {
    systemSettings.rendering.mode = oneOf(value, path, ['auto', 'native', 'software']);
  } else if (path === 'theme') {
    activateTheme(typeof value === 'string' ? value : fail('fixture: "theme" must be a string'));
  } else if (path === 'language') {
    const language = typeof value === 'string' ? value : fail('fixture: "language" must be a string');
    s.setLanguage(language);
    // German is the one other table the preview carries, loaded when it is first chosen.
    if (language === 'de') void import('../../../resources/locales/de.json').then((table) => applyLanguageTable(table.default, language));
    else applyLanguageTable({}, language);
  } else if (path === 'themeExportDir') {
    if (typeof value !== 'string') fail('fixture: "themeExportDir" must be a string');
  } else if (path === 'pluginsHidden') {
    s.setPluginsHidden(stringList(value, path));
  } else if (path === 'pluginOrder') {
    s.setPluginOrder(stringList(value, path));
  } else if (path === 'pluginsDeactivated') {
    const next = stringList(value, path);
    const before = new Set(s.pluginsDeactivated);
    s.setPluginsDeactivated(next);
    if (next.includes('demo') && !before.has('demo')) s.removePluginTiles('demo');
    if (!next.includes('demo') && before.has('demo') && s.pluginSchemas.demo) registerDemoTiles();
  } else if (path === 'settingsWindow') {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) fail('fixture: "settingsWindow" must be an object');
    const v = value as Record<string, unknown>;
    const opt = (k: string) => (v[k] === undefined || v[k] === null ? null : num(v[k], `settingsWindow.${k}`));
    s.setSettingsWindow({ width: num(v.width, 'settingsWindow.width'), height: num(v.height, 'settingsWindow.height'), x: opt('x'), y: opt('y') });
  } else if (head === 'plugins') {
    const m = /^plugins\.([^.]+)\.(.+)$/.exec(path) ?? fail(`fixture: incomplete plugin config path "${path}"`);
    s.patchPluginSetting(m[1], m[2], value);
  } else {
    fail(`no browser-dev fixture for config path "${path}"`);
  }
  return null;
}

function addPin(prefix: string, pin: ShortcutPin, entry: ShortcutEntry): null {
  const s = shellStore.getState();
  const id = `${prefix}${Date.now()}`;
  s.setShortcuts({
    ...s.shortcuts,
    pinned: [...s.shortcuts.pinned, { ...pin, id }],
    entries: [...s.shortcuts.entries, { ...entry, id }],
  });
  return null;
}

function saveTheme(name: string, overwrite: boolean, theme: Theme): void {
  if (builtInThemes[name]) fail(`"${name}" is a compiled-in theme and read-only`);
  if (dropIns.has(name) && !overwrite) fail(`a theme named "${name}" already exists`);
  dropIns.set(name, theme);
}

// Saves the current look as drop-in theme `name` and makes it the active theme.
function saveCurrentLook(name: string, overwrite: boolean): void {
  const s = shellStore.getState();
  const active = findTheme(s.theme) ?? builtInThemes.default;
  const settings: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(s.layout)) if (k !== 'monitor') settings[`layout.${k}`] = v;
  for (const [k, v] of Object.entries(s.appearance)) if (k !== 'tokens') settings[`appearance.${k}`] = v;
  saveTheme(name, overwrite, { tokens: { ...themeTokens(active), ...s.appearance.tokens }, settings });
  activateTheme(name);
}

function installChecks(l: Listing, expected: unknown, confirmModified: boolean | undefined): void {
  const e = l.entry;
  if (e.version !== expected) fail(`"${e.id}" is listed as ${e.version}, not ${String(expected)}; refresh the catalog and try again`);
  if (!e.installable) fail(`"${e.id}" cannot be installed on this system (${e.incompatible.join(', ')})`);
  const installed = e.installed as { origin?: string; modified?: boolean } | null;
  if (installed?.origin === 'local') fail(`"${e.id}" exists without an install receipt; remove the folder first`);
  if (installed?.modified && !confirmModified) fail(`"${e.id}" was modified locally; confirm to replace it (korvel keeps a backup)`);
  e.installed = { version: e.version, commit: String(e.commit).slice(0, 7), origin: 'store', modified: false, deactivated: false, blocked: null };
  e.update = null;
}

function getListing(kind: string, id: string): Listing {
  return listings.get(`${kind}:${id}`) ?? fail(`no store listing "${kind}:${id}"`);
}

// The preview's installed plugins besides the demo: one from the store with an update, one
// from the store changed locally, and one of the user's own that failed before it showed a
// tile. The demo's schema shows every kind of settings field.
const DEMO_SCHEMA = {
  type: 'object',
  properties: {
    units: { type: 'string', enum: ['metric', 'imperial'], default: 'metric', description: 'How temperatures and distances are shown.' },
    showSeconds: { type: 'boolean', default: false },
    refresh_interval: { type: 'integer', default: 60, title: 'Refresh every (seconds)' },
    city: { type: 'string', default: 'Berlin' },
    feeds: { type: 'array', items: { type: 'string' }, default: ['news', 'weather'] },
    advanced: { type: 'object', properties: {} },
  },
};
const EXTRA_PLUGINS: Record<string, { description: string; tiles: PluginTileDef[]; origin: string; version: string; status?: string; error?: string }> = {
  'broken-sensor': {
    description: 'Reads a sensor that is not there.',
    tiles: [{ id: 'main', name: 'Sensor' }],
    origin: 'user',
    version: '0.1.0',
    status: 'failed',
    error: 'the plugin exited with status 1 before it registered a tile',
  },
};
const ZIP_PATH = '/home/preview/Downloads/sticky-notes.zip';
const ZIP_PLUGIN = { id: 'sticky-notes', name: 'Sticky Notes', version: '0.3.0', archiveSha256: '5f0c3a9e1d2b47c6a8e9f0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1' };
let zipInstalled: string | null = null;

function listPlugins() {
  const s = shellStore.getState();
  const statusOf = (id: string) =>
    s.pluginsDeactivated.includes(id) ? 'deactivated' : (s.pluginStatus[id]?.status ?? EXTRA_PLUGINS[id]?.status ?? 'running');
  const community = new Map(
    [...listings.values()].filter((l) => l.entry.kind === 'plugin' && l.entry.installed).map((l) => [l.entry.id, l] as const),
  );
  return Object.entries(s.pluginSchemas)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([id, schema]) => {
      const store = community.get(id);
      const installed = store?.entry.installed as { version: string; modified: boolean; blocked: string | null } | undefined;
      const update = store?.entry.update as { toVersion?: string } | null | undefined;
      const extra = EXTRA_PLUGINS[id];
      const status = statusOf(id);
      return {
        id,
        name: schema.name,
        description: store ? String(store.entry.description) : (extra?.description ?? (id === 'demo' ? 'Sample tiles of the browser preview.' : null)),
        iconDataUrl: null,
        settingsSchema: schema.settingsSchema,
        tiles: id === 'demo' ? DEMO_TILES : (extra?.tiles ?? [{ id: 'main', name: schema.name }]),
        status,
        error: status === 'failed' ? (s.pluginStatus[id]?.error ?? extra?.error ?? null) : null,
        origin: installed ? 'community' : id === 'demo' ? 'base' : (extra?.origin ?? 'user'),
        version: installed ? installed.version : id === zipInstalled ? ZIP_PLUGIN.version : (extra?.version ?? '0.1.0'),
        update: update?.toVersion ?? null,
        modified: installed?.modified ?? false,
        blocked: installed?.blocked ?? null,
      };
    });
}

function addPreviewPlugin(id: string, name: string, settingsSchema: unknown = null): void {
  const s = shellStore.getState();
  const tile: PluginTileDef = { id: 'main', name };
  s.setPluginSchema(id, { name, settingsSchema });
  s.addTiles([{ id: tileKey(id, 'main'), pluginId: id, iconDataUrl: null, tile, meta: { name } }]);
  s.setPluginUi(`${id}/main/tile`, `<kv-tile><kv-icon name="package"></kv-icon>${name}</kv-tile>`);
}

/** The plugins the preview starts with, registered once when the fixture first loads. */
function seedPreviewPlugins(): void {
  const s = shellStore.getState();
  if (Object.keys(s.pluginSchemas).length > 0) return;
  s.setPluginSchema('demo', { name: 'Demo Widgets', settingsSchema: DEMO_SCHEMA });
  registerDemoTiles();
  for (const l of listings.values()) {
    if (l.entry.kind === 'plugin' && l.entry.installed) addPreviewPlugin(l.entry.id, l.entry.name);
  }
  s.setPluginSchema('broken-sensor', { name: 'Broken Sensor', settingsSchema: null });
  s.setPluginStatus('broken-sensor', { status: 'failed', error: EXTRA_PLUGINS['broken-sensor'].error ?? null });
}

const zipDigest = () => (zipInstalled === null ? null : `digest-${zipInstalled}`);

function inspectZip(path: string) {
  if (!path.startsWith('/')) fail('Choose an absolute ZIP path');
  if (path !== ZIP_PATH) fail(`cannot open ${path}: no such file`);
  return { ...ZIP_PLUGIN, previousDigest: zipDigest(), previousVersion: zipInstalled, community: false };
}

function installZip(args: Args) {
  const path = str(args, 'path');
  inspectZip(path);
  const digest = args?.previousDigest ?? null;
  if (args?.archiveSha256 !== ZIP_PLUGIN.archiveSha256 || digest !== zipDigest()) {
    fail('The ZIP or installed plugin changed since confirmation; select the ZIP again');
  }
  const replaced = zipInstalled;
  zipInstalled = ZIP_PLUGIN.version;
  addPreviewPlugin(ZIP_PLUGIN.id, ZIP_PLUGIN.name);
  return {
    id: ZIP_PLUGIN.id,
    version: ZIP_PLUGIN.version,
    replacedVersion: replaced,
    status: 'running',
    error: null,
    settled: true,
    backup: replaced === null ? null : `~/.korvel/store/backups/${ZIP_PLUGIN.id}`,
  };
}

const nulls = new Set(['ui_log', 'get_app_icon', 'retry_provisioning', 'legal_decline', 'plugin_action', 'open_url', 'launch_shortcut']);

// Long enough to scroll, as the real documents do.
const legalDoc = (title: string, updated: string | null) => ({
  title,
  updated,
  html: Array.from({ length: 30 }, (_, i) => `<p>Sample ${title.toLowerCase()} text for the browser preview, paragraph ${i + 1}.</p>`).join(''),
});
const legal = () => ({
  required: legalRequired,
  termsVersion: '2026-09-07',
  privacyVersion: '2026-09-07',
  acceptedAt: legalRequired ? null : Date.UTC(2026, 8, 7, 9, 30),
  terms: legalDoc('Terms of use', '2026-09-07'),
  privacy: legalDoc('Privacy notice', '2026-09-07'),
  license: legalDoc('License', null),
});

// The application update, as the pages see it: a check finds 0.2.0 (after an install that
// failed, it finds nothing newer); an install downloads in a few steps, is verified and then
// fails, since the preview has no korvel to replace.
let updateInstallFailed = false;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
async function previewCheck(): Promise<unknown> {
  await wait(400);
  if (updateInstallFailed) return null;
  return { version: '0.2.0', notes: 'Sample release notes from the browser fixture.\nA second line.', date: '2026-08-29T08:00:00Z', installer: 'app' };
}
async function previewInstall(version: string): Promise<unknown> {
  const total = 48 * 1_048_576;
  for (const received of [6, 18, 33, 48].map((mb) => mb * 1_048_576)) {
    await wait(300);
    if (shellStore.getState().updateStatus.state !== 'downloading') return null;
    shellStore.setState({ updateStatus: { state: 'downloading', version, received, total } });
  }
  await wait(300);
  shellStore.setState({ updateStatus: { state: 'installing', version } });
  await wait(800);
  updateInstallFailed = true;
  // The native side rejects with the error sentence itself.
  return Promise.reject('the browser preview cannot replace korvel; nothing was changed');
}

/** The commands the preview answered, in order, for the browser tests to read back. */
const answered: { command: string; args: Args }[] = [];
if (typeof window !== 'undefined') (window as { korvelPreviewCalls?: typeof answered }).korvelPreviewCalls = answered;

/** What the browser tests may switch in the preview before they open a page. */
const controls = {
  catalogUnavailable(on: boolean): void {
    catalogUnavailable = on;
  },
  requireLegal(on: boolean): void {
    legalRequired = on;
    shellStore.getState().setLegalRequired(on);
  },
};
if (typeof window !== 'undefined') (window as { korvelPreviewControls?: typeof controls }).korvelPreviewControls = controls;

export function fixtureCall(command: Callable, args: Args): unknown {
  if (command !== 'ui_log') answered.push({ command, args: args === undefined ? undefined : structuredClone(args) });
  if (nulls.has(command)) return null;
  const s = shellStore.getState();
  switch (command) {
    case 'list_apps': {
      const q = typeof args?.query === 'string' ? args.query.toLowerCase() : '';
      return APPS.filter((a) => !q || a.name.toLowerCase().includes(q) || a.comment.toLowerCase().includes(q));
    }
    case 'list_themes':
      return themeList();
    case 'save_custom_theme': {
      const name = str(args, 'name');
      const overwrite = bool(args, 'overwrite');
      saveCurrentLook(name, overwrite);
      return themeList();
    }
    case 'save_theme_copy': {
      const name = str(args, 'name');
      const overwrite = bool(args, 'overwrite');
      const path = themeCopyPath(args);
      saveCurrentLook(name, overwrite);
      return { themes: themeList(), document: themeDocument(name), path, fileError: null };
    }
    case 'theme_file_document':
      return themeDocument(str(args, 'name'));
    case 'write_theme_copy':
      themeCopyPath(args);
      str(args, 'document');
      return null;
    case 'choose_settings_file': {
      const purpose = oneOf(args?.purpose, 'purpose', ['themeImport', 'themeSave', 'pluginZip']);
      if (purpose === 'themeImport') return '/home/preview/Downloads/Sunrise Glow.json';
      if (purpose === 'themeSave') return `/home/preview/Documents/${typeof args?.suggested === 'string' ? args.suggested : 'theme.json'}`;
      return ZIP_PATH;
    }
    case 'get_monitor_state':
      return { monitors: [], effectiveId: null, preferredConnected: true };
    case 'delete_theme': {
      const name = str(args, 'name');
      if (s.theme === name) activateTheme('default');
      if (!dropIns.has(name)) fail(`no drop-in theme "${name}"`);
      dropIns.delete(name);
      const l = listings.get(`theme:${name}`);
      if (l) l.entry.installed = null;
      return themeList();
    }
    case 'export_theme': {
      const name = str(args, 'name');
      if (!findTheme(name)) fail(`no theme "${name}"`);
      const dir = typeof args?.directory === 'string' && args.directory.trim() ? args.directory.trim() : '~/.korvel/themes/export';
      return `${dir}/${name}.json`;
    }
    case 'import_theme': {
      const path = str(args, 'path');
      const overwrite = bool(args, 'overwrite');
      if (!/\.json$/i.test(path)) fail('invalid theme document: the file contains no theme tokens and no settings block — not a theme document');
      const file = path.replace(/\\/g, '/').split('/').pop() ?? '';
      const name = themeNameSlug(file.replace(/\.json$/i, '')) ?? fail(`theme name "${file}" must be non-empty and contain only [a-z0-9-]`);
      saveTheme(name, overwrite, { tokens: { ...defaultThemeTokens, '--kv-accent': '#4db6ac' }, settings: {}, meta: { author: 'Fixture' } });
      return themeList();
    }
    case 'get_theme_export_dir':
      return { configured: '', effective: '~/.korvel/themes/export' };
    case 'font_list': {
      const source = args?.source ?? 'system';
      if (source !== 'system' && source !== 'google') fail('fixture: font source must be "system" or "google"');
      const q = typeof args?.query === 'string' ? args.query.trim().toLowerCase() : '';
      const rawLimit = Number(args?.limit);
      const limit = Number.isFinite(rawLimit) ? Math.min(100, Math.max(1, Math.floor(rawLimit))) : 50;
      const all =
        source === 'system'
          ? SYSTEM_FONTS.map(([family, category, monospaced]) => ({ id: `system:${family}`, family, source, category, monospaced, cached: false }))
          : GOOGLE_FONTS.map(([id, family, category, monospaced]) => ({ id, family, source, category, monospaced, cached: cachedFonts.has(id) }));
      return all
        .filter((f) => !q || f.family.toLowerCase().includes(q))
        .filter((f) => args?.monospaced !== true || f.monospaced)
        .slice(0, limit);
    }
    case 'ensure_google_font': {
      const id = typeof args?.id === 'string' ? args.id : fail('fixture: font id must be a string');
      const font = GOOGLE_FONTS.find((f) => f[0] === id) ?? fail(`fixture: unknown Google font "${id}"`);
      cachedFonts.add(id);
      return { id, family: font[1], faces: [] };
    }
    case 'get_runtime_status':
      return { state: 'ready' };
    case 'check_update':
      return previewCheck();
    case 'install_update':
      return previewInstall(str(args, 'expectedVersion'));
    case 'get_system_settings':
      return structuredClone(systemSettings);
    case 'get_autostart_status':
      return { state: 'ready', registered: autostartRegistered };
    case 'set_autostart':
      autostartRegistered = bool(args, 'enabled');
      return { state: 'ready', registered: autostartRegistered };
    case 'get_reservation_status':
    case 'request_reservation_access':
      return 'ready';
    case 'get_audio_settings':
      return structuredClone(audio);
    case 'legal_status':
    case 'legal_accept':
      return legal();
    case 'pin_shortcut': {
      if (args?.separator === true) return addPin('dev-separator-', { label: '', icons: [], separator: true }, { separator: true });
      if (typeof args?.url === 'string') {
        const url = args.url;
        try {
          new URL(url);
        } catch {
          fail(`fixture: "url" must be a string`);
        }
        // The native side sends a fetched website icon as a data: URL; the preview has none,
        // and the page's policy would refuse a remote one.
        return addPin('dev-web-', { label: websiteLabel(url), icons: [] }, { url });
      }
      const desktopId = str(args, 'desktopId');
      const app = APPS.find((a) => a.desktopId === desktopId) ?? fail(`fixture: unknown desktopId "${desktopId}"`);
      return addPin('dev-pin-', { label: app.name, icons: [] }, { desktopId });
    }
    case 'pin_special_shortcut': {
      const special = oneOf(args?.special, 'special', ['computer', 'trash']) as 'computer' | 'trash';
      const label = translate(special === 'computer' ? 'settings.shortcuts.specialComputer' : 'settings.shortcuts.specialTrash');
      return addPin(`dev-special-${special}-`, { label, icons: [] }, { special });
    }
    case 'unpin_shortcut': {
      const id = str(args, 'id');
      const keep = s.shortcuts.entries.map((e, i) => [e, s.shortcuts.pinned[i]] as const).filter(([e, p]) => (e.id ?? p?.id) !== id);
      s.setShortcuts({ ...s.shortcuts, entries: keep.map(([e]) => e), pinned: keep.map(([, p]) => p) });
      return null;
    }
    case 'update_config':
      return updateConfig(str(args, 'path'), args?.value);
    case 'list_plugins':
      return listPlugins();
    case 'get_plugins':
      return Object.entries(s.pluginSchemas).map(([pluginId, schema]) => ({
        pluginId,
        name: schema.name,
        settingsSchema: schema.settingsSchema,
        tiles: orderedTiles(s.tiles, s.pluginOrder).filter((t) => t.pluginId === pluginId).map((t) => t.tile),
      }));
    case 'remove_plugin': {
      const pluginId = str(args, 'pluginId');
      s.removePlugin(pluginId);
      s.setPluginsDeactivated(s.pluginsDeactivated.filter((id) => id !== pluginId));
      const l = listings.get(`plugin:${pluginId}`);
      if (l) l.entry.installed = null;
      return null;
    }
    case 'inspect_plugin_zip':
      return inspectZip(str(args, 'path'));
    case 'install_plugin_zip':
      return installZip(args);
    case 'store_overview':
      return storeOverview();
    case 'store_refresh':
      fetchedAt = Date.now();
      return storeOverview();
    case 'store_detail': {
      const l = getListing(str(args, 'kind'), str(args, 'id'));
      return { entry: { ...l.entry }, readme: l.readme, readmeHtml: l.readmeHtml, releases: l.releases.map((r) => ({ ...r })) };
    }
    case 'store_theme_preview': {
      const l = getListing('theme', str(args, 'name'));
      if (args?.expectedCommit !== l.entry.commit) fail('listing changed; refresh the store');
      return {
        layout: { ...s.layout },
        appearance: { ...s.appearance, tokens: { ...defaultThemeTokens, '--kv-accent': l.accent ?? '' } },
      };
    }
    case 'store_install_plugin': {
      const id = str(args, 'id');
      const confirm = bool(args, 'confirmModified');
      const l = getListing('plugin', id);
      installChecks(l, args?.expectedVersion, confirm);
      const tile: PluginTileDef = { id: 'main', name: l.entry.name };
      s.addTiles([{ id: tileKey(id, 'main'), pluginId: id, iconDataUrl: null, tile, meta: { name: l.entry.name } }]);
      s.setPluginSchema(id, { name: l.entry.name, settingsSchema: null });
      s.setPluginUi(`${id}/main/tile`, `<kv-tile><kv-icon name="package"></kv-icon>${l.entry.name}</kv-tile>`);
      return storeOverview();
    }
    case 'store_install_theme': {
      const name = str(args, 'name');
      const l = getListing('theme', name);
      installChecks(l, args?.expectedVersion, false);
      dropIns.set(name, { tokens: { ...defaultThemeTokens, '--kv-accent': l.accent ?? '' }, settings: {}, meta: { author: 'Community' } });
      return storeOverview();
    }
    case 'get_ui_state': {
      const theme = findTheme(s.theme);
      return {
        language: s.language,
        layout: s.layout,
        zOrder: s.zOrder,
        pluginsHidden: s.pluginsHidden,
        pluginsDeactivated: s.pluginsDeactivated,
        effects: s.effects,
        shortcuts: s.shortcuts,
        locale: s.locale,
        theme: theme ? themeTokens(theme) : { ...defaultThemeTokens },
        themeName: s.theme,
        appearance: s.appearance,
        popups: s.popups,
        settingsWindow: s.settingsWindow,
        pluginOrder: s.pluginOrder,
        plugins: s.pluginSettings,
        dataRoot: '',
        embedRoot: '',
        legalRequired: s.legalRequired,
      };
    }
    default:
      return fail(`no browser-dev fixture for command "${command}"`);
  }
}

seedPreviewPlugins();
