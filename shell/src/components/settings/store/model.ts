// What the store pages decide from the catalog as the native side computed it: the state of
// an entry, the actions it offers, the texts of its badges and questions, search and sort,
// and the addresses of the links. Nothing here calls a command.
import { fill, translate } from '../../../i18n';
import type { StoreKind } from '../navigation';

export interface StoreBlock {
  reason: string;
  version?: string | null;
}

export interface StoreInstalled {
  origin: 'store' | 'local';
  version: string;
  commit: string;
  blocked: StoreBlock | null;
  modified: boolean;
  deactivated: boolean;
}

export interface StoreUpdate {
  fromVersion: string;
  toVersion: string;
  contentChanged: boolean;
}

export interface StoreListing {
  kind: StoreKind;
  id: string;
  name: string;
  description: string;
  keywords: string[];
  version: string;
  commit: string;
  ref: string;
  path: string;
  updatedAt: string;
  icon: string | null;
  screenshots: string[];
  runtime: 'python' | 'exec' | null;
  repo: {
    url: string;
    nameWithOwner: string;
    stars: number;
    license: string | null;
    archived: boolean;
    pushedAt: string | null;
  };
  author: { login: string; url: string };
  requires: { os: string[]; korvel: string | null; external: string[] };
  installable: boolean;
  blocked: StoreBlock | null;
  incompatible: string[];
  installed: StoreInstalled | null;
  update: StoreUpdate | null;
}

export interface InstallProgress {
  kind: StoreKind;
  id: string;
  phase: 'downloading' | 'verifying' | 'installing' | 'starting' | 'done';
  received: number;
  total: number | null;
}

export interface StoreOverview {
  catalogState: 'fresh' | 'stale' | 'unavailable';
  generatedAt: string | number | null;
  fetchedAt: string | number | null;
  lastError: string | null;
  appVersion: string;
  hostOs: string | null;
  entries: StoreListing[];
  pending: InstallProgress | null;
}

export interface StoreRelease {
  version: string;
  tag: string;
  commit?: string;
  publishedAt: string | null;
}

export interface StoreDetail {
  entry?: StoreListing;
  readme: string | null;
  readmeHtml: string | null;
  releases: StoreRelease[];
}

export type EntryState =
  | 'blockedListing'
  | 'incompatible'
  | 'available'
  | 'local'
  | 'blocked'
  | 'modified'
  | 'current'
  | 'contentChanged'
  | 'updateAvailable';

export type StoreAction = 'install' | 'update' | 'uninstall';

/** The state of an entry; the first condition that holds decides. */
export function entryState(entry: StoreListing): EntryState {
  const installed = entry.installed;
  if (!installed) {
    if (entry.blocked) return 'blockedListing';
    if (entry.incompatible.length > 0) return 'incompatible';
    return 'available';
  }
  if (installed.origin === 'local') return 'local';
  if (installed.blocked) return 'blocked';
  if (installed.modified) return 'modified';
  if (!entry.update) return 'current';
  return entry.update.contentChanged ? 'contentChanged' : 'updateAvailable';
}

/** The actions an entry offers, in the order their buttons stand. */
export function offeredActions(entry: StoreListing, state: EntryState = entryState(entry)): StoreAction[] {
  switch (state) {
    case 'local':
    case 'blockedListing':
    case 'incompatible':
      return [];
    case 'available':
      return entry.installable ? ['install'] : [];
    case 'current':
      return ['uninstall'];
    default:
      return entry.update && entry.installable ? ['update', 'uninstall'] : ['uninstall'];
  }
}

/** "Update available · 1.0 → 1.1", or the content-changed form; null without an update. */
export function updateText(entry: Pick<StoreListing, 'update'>): string | null {
  const update = entry.update;
  if (!update) return null;
  const head = translate(update.contentChanged ? 'settings.store.stateContentChanged' : 'settings.update.badge');
  return `${head} · ${update.fromVersion} → ${update.toVersion}`;
}

export type BadgeTone = 'neutral' | 'danger' | 'warning' | 'success';

export interface StateBadgeText {
  text: string;
  tone: BadgeTone;
  title?: string;
  /** The update form, shown with an update dot. */
  update?: boolean;
}

export function stateBadge(entry: StoreListing, state: EntryState = entryState(entry)): StateBadgeText | null {
  switch (state) {
    case 'available':
      return null;
    case 'local':
      return { text: translate('settings.store.stateLocal'), tone: 'neutral' };
    case 'blocked':
    case 'blockedListing': {
      const reason = (state === 'blocked' ? entry.installed?.blocked?.reason : entry.blocked?.reason) ?? '';
      return {
        text: translate('settings.store.stateBlocked'),
        tone: 'danger',
        title: fill(translate('settings.store.blockedBy'), { reason }),
      };
    }
    case 'modified':
      return { text: translate('settings.store.stateModified'), tone: 'warning' };
    case 'current':
      return { text: translate('settings.store.stateCurrent'), tone: 'success' };
    case 'incompatible':
      return { text: translate('settings.store.stateIncompatible'), tone: 'neutral' };
    default:
      return { text: updateText(entry) ?? '', tone: 'warning', update: true };
  }
}

/** The update text as an extra line, for states whose badge does not already say it. */
export function extraUpdateLine(entry: StoreListing, state: EntryState = entryState(entry)): string | null {
  if (state === 'updateAvailable' || state === 'contentChanged') return null;
  return updateText(entry);
}

function placeholders(entry: StoreListing): Record<string, string> {
  return {
    name: entry.name,
    version: entry.version,
    from: entry.installed?.version ?? '',
    to: entry.update?.toVersion ?? entry.version,
    repo: entry.repo.nameWithOwner,
  };
}

export function actionLabel(entry: StoreListing, action: StoreAction): string {
  if (action === 'install') return fill(translate('settings.store.install'), { version: entry.version });
  if (action === 'update') {
    return fill(translate('settings.store.update'), { version: entry.update?.toVersion ?? entry.version });
  }
  return translate('settings.store.uninstall');
}

/** The question asked before an action runs. */
export function confirmText(entry: StoreListing, action: StoreAction, state: EntryState = entryState(entry)): string {
  let key: string;
  if (action === 'install') key = 'settings.store.confirmInstall';
  else if (action === 'uninstall') {
    key = entry.kind === 'theme' ? 'settings.store.confirmUninstallTheme' : 'settings.store.confirmUninstall';
  } else if (state === 'modified') key = 'settings.store.confirmModified';
  else if (state === 'contentChanged') key = 'settings.store.confirmContentChanged';
  else key = 'settings.store.confirmUpdate';
  return fill(translate(key), placeholders(entry));
}

/** The command and arguments that install or update an entry. */
export function installCall(entry: StoreListing, state: EntryState = entryState(entry)): [string, Record<string, unknown>] {
  if (entry.kind === 'plugin') {
    return ['store_install_plugin', { id: entry.id, expectedVersion: entry.version, confirmModified: state === 'modified' }];
  }
  return ['store_install_theme', { name: entry.id, expectedVersion: entry.version }];
}

/** The command and arguments that remove an installed entry. */
export function uninstallCall(entry: StoreListing): [string, Record<string, unknown>] {
  return entry.kind === 'plugin' ? ['remove_plugin', { pluginId: entry.id }] : ['delete_theme', { name: entry.id }];
}

/** Whether an entry holds every word of the search in its name, id, description or keywords. */
export function matchesSearch(entry: StoreListing, search: string): boolean {
  const words = search.toLowerCase().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return true;
  const text = [entry.name, entry.id, entry.description, ...(entry.keywords ?? [])].join('\n').toLowerCase();
  return words.every((word) => text.includes(word));
}

export const SORT_KEYS = ['state', 'name', 'stars', 'newest'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export const SORT_LABELS: Record<SortKey, string> = {
  state: 'settings.store.sortRecommended',
  name: 'settings.store.sortName',
  stars: 'settings.store.sortStars',
  newest: 'settings.store.sortNewest',
};

const STATE_RANK: Record<EntryState, number> = {
  updateAvailable: 0,
  contentChanged: 0,
  modified: 0,
  blocked: 0,
  current: 1,
  local: 1,
  available: 2,
  incompatible: 2,
  blockedListing: 2,
};

function dateValue(text: string): number {
  const value = Date.parse(text);
  return Number.isNaN(value) ? Number.NEGATIVE_INFINITY : value;
}

// Formatters are costly to make and a list makes hundreds of the same; one of each kind per
// locale serves them all.
const formatters = new Map<string, Intl.Collator | Intl.NumberFormat | Intl.DateTimeFormat>();
function cached<T extends Intl.Collator | Intl.NumberFormat | Intl.DateTimeFormat>(key: string, make: () => T): T {
  let found = formatters.get(key) as T | undefined;
  if (!found) {
    found = make();
    formatters.set(key, found);
  }
  return found;
}

/** The entries in the chosen order; equal keys fall back to the name, ignoring case and accents. */
export function sortEntries(entries: readonly StoreListing[], key: SortKey, locale: string): StoreListing[] {
  const names = cached(`collator|${locale}`, () => new Intl.Collator(locale, { sensitivity: 'base' }));
  const byName = (a: StoreListing, b: StoreListing) => names.compare(a.name, b.name);
  const primary: Record<SortKey, (a: StoreListing, b: StoreListing) => number> = {
    state: (a, b) => STATE_RANK[entryState(a)] - STATE_RANK[entryState(b)],
    name: () => 0,
    stars: (a, b) => (b.repo?.stars ?? 0) - (a.repo?.stars ?? 0),
    newest: (a, b) => {
      const da = dateValue(a.updatedAt);
      const db = dateValue(b.updatedAt);
      return da === db ? 0 : da < db ? 1 : -1;
    },
  };
  const compare = primary[key];
  return [...entries].sort((a, b) => compare(a, b) || byName(a, b));
}

export function isOverview(value: unknown): value is StoreOverview {
  return typeof value === 'object' && value !== null && Array.isArray((value as StoreOverview).entries);
}

/** The code host's picture of a user: the host of their profile address, `/<login>.png`. */
export function avatarUrl(author: StoreListing['author'] | null | undefined): string | null {
  if (!author?.login || !author.url) return null;
  try {
    const origin = new URL(author.url).origin;
    return `${origin}/${encodeURIComponent(author.login)}.png?size=64`;
  } catch {
    return null;
  }
}

export function sourceCommitUrl(entry: StoreListing): string {
  const tail = entry.path && entry.path !== '.' ? `/${entry.path}` : '';
  return `${entry.repo.url}/tree/${entry.commit}${tail}`;
}

export function releaseUrl(entry: StoreListing, tag: string): string {
  return `${entry.repo.url}/releases/tag/${tag}`;
}

/** Where a listing is reported: the catalog's issue tracker, with the form filled in. */
export const REPORT_ISSUE_URL = 'https://github.com/korvel-dev/catalog/issues/new';

export function reportUrl(entry: StoreListing): string {
  const query = new URLSearchParams({ title: `Report ${entry.kind}: ${entry.id}`, body: `${entry.repo.url}\n\n` });
  return `${REPORT_ISSUE_URL}?${query.toString()}`;
}

/** A byte count as megabytes with at most one fraction digit, in the window's locale. */
export function megabytes(bytes: number, locale: string): string {
  const format = cached(`megabytes|${locale}`, () => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }));
  return `${format.format(bytes / 1048576)} MB`;
}

const toDate = (value: string | number | null | undefined): Date | null => {
  if (value === null || value === undefined || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
};

export function mediumDate(value: string | number | null | undefined, locale: string): string {
  const date = toDate(value);
  return date ? cached(`date|${locale}`, () => new Intl.DateTimeFormat(locale, { dateStyle: 'medium' })).format(date) : '';
}

export function mediumDateTime(value: string | number | null | undefined, locale: string): string {
  const date = toDate(value);
  if (!date) return '';
  return cached(`dateTime|${locale}`, () => new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' })).format(date);
}

export function compactCount(count: number, locale: string): string {
  return cached(`compact|${locale}`, () => new Intl.NumberFormat(locale, { notation: 'compact' })).format(count);
}

/** The names of the operating systems an entry runs on. */
export function osNames(os: readonly string[]): string {
  if (os.length === 0) return translate('settings.store.osAny');
  const known: Record<string, string> = {
    linux: 'settings.store.osLinux',
    windows: 'settings.store.osWindows',
    macos: 'settings.store.osMacos',
  };
  return os.map((name) => (known[name] ? translate(known[name]) : name)).join(', ');
}
