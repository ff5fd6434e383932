// ShellStore: the one state record of a page. Every action replaces what it changes with a
// new value and leaves everything else identical, so listeners can compare by identity.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { isAnchorVisible, type AnchorRect } from './clamps';
import { renderKey } from './keys';
import {
  addToPopupQueue,
  emptyPopupQueue,
  removeFromPopupQueue,
  type PopupItem,
  type PopupQueue,
} from './popupQueue';
import type {
  AppearanceConfig,
  EffectsConfig,
  LayoutConfig,
  PluginStatusName,
  PopupsConfig,
  RuntimeStatus,
  SettingsWindowConfig,
  ShortcutsView,
  StoreEntry,
  TileDescriptor,
  UpdateOffer,
  UpdateStatus,
  ZOrder,
} from './types';

export interface PluginSchemaEntry {
  name: string;
  settingsSchema: unknown;
}

export interface PluginStatusEntry {
  status: PluginStatusName | string;
  error: string | null;
}

export interface ShellState {
  layout: LayoutConfig;
  zOrder: ZOrder;
  language: string;
  appearance: AppearanceConfig;
  popups: PopupsConfig;
  shortcuts: ShortcutsView;
  pluginsHidden: string[];
  pluginsDeactivated: string[];
  effects: EffectsConfig;
  pluginOrder: string[];
  theme: string;
  settingsWindow: SettingsWindowConfig;
  pluginSettings: Record<string, unknown>;

  pluginSchemas: Record<string, PluginSchemaEntry>;
  /** Grows with every plugin registered or removed, so plugin lists know to ask again. */
  pluginRegistryVersion: number;
  pluginStatus: Record<string, PluginStatusEntry>;
  pluginUi: Record<string, string>;
  /** The bar's plugin tiles in the order they were first registered. */
  tiles: TileDescriptor[];
  /** The active language table; a new table is a new object, which rebuilds the page's texts. */
  locale: Record<string, string | null>;

  runtimeStatus: RuntimeStatus | null;
  runtimeFailureNoticed: boolean;
  legalRequired: boolean;
  communityUpdates: StoreEntry[];
  updateChannel: 'app' | 'store' | null;
  updateStatus: UpdateStatus;
  updateOffer: UpdateOffer | null;
  dismissedUpdateVersion: string | null;

  settingsGroup: string;
  settingsStoreEntry: { kind: 'plugin' | 'theme' | string; id: string } | null;
  settingsOpen: boolean;
  themeImportPath: string | null;

  openFlyout: string | null;
  flyoutMode: 'peek' | 'pinned' | null;
  overlayOpen: boolean;
  reordering: boolean;
  fileDrag: boolean;
  dropActive: boolean;
  coverHeights: Record<string, number>;
  notice: string | null;
  popupQueue: PopupQueue;
  popupSequence: number;
}

export interface ShellActions {
  setLayout(layout: LayoutConfig): void;
  setDividerRatio(ratio: number): void;
  setZOrder(zOrder: ZOrder): void;
  setLanguage(language: string): void;
  setAppearance(appearance: AppearanceConfig): void;
  setPopups(popups: PopupsConfig): void;
  setShortcuts(shortcuts: ShortcutsView): void;
  setPluginsHidden(keys: string[]): void;
  setPluginsDeactivated(ids: string[]): void;
  setEffects(effects: EffectsConfig): void;
  setPluginOrder(keys: string[]): void;
  setTheme(name: string): void;
  setSettingsWindow(config: SettingsWindowConfig): void;
  setPluginSettings(settings: Record<string, unknown>): void;
  patchPluginSetting(pluginId: string, key: string, value: unknown): void;

  setSettingsGroup(group: string): void;
  openStoreEntry(kind: string, id: string): void;
  setSettingsOpen(open: boolean): void;
  setThemeImportPath(path: string | null): void;

  setPluginSchema(pluginId: string, schema: PluginSchemaEntry | null): void;
  setPluginStatus(pluginId: string, status: PluginStatusEntry): void;
  setPluginUi(key: string, html: string): void;
  dropPluginUi(pluginId: string, tileIds: readonly string[]): void;
  /** Adds tiles, or replaces those already known by key in their place. */
  addTiles(tiles: readonly TileDescriptor[]): void;
  /**
   * Makes `tiles` the plugin's tiles: the ones it no longer declares go, with their plugin
   * UI entries and their open flyout; the rest are added or replaced as by addTiles.
   */
  setPluginTiles(pluginId: string, tiles: readonly TileDescriptor[]): void;
  /** Drops the plugin's tiles and nothing else. */
  removePluginTiles(pluginId: string): void;
  /** Forgets a plugin: its tiles, their plugin UI entries and its settings schema. */
  removePlugin(pluginId: string): void;
  setLocale(locale: Record<string, string | null>): void;

  setRuntimeStatus(status: RuntimeStatus): void;
  markRuntimeFailureNoticed(): void;
  setLegalRequired(required: boolean): void;
  setCommunityUpdates(entries: StoreEntry[]): void;
  setUpdateStatus(status: UpdateStatus): void;

  setOverlayOpen(open: boolean): void;
  setReordering(reordering: boolean): void;
  setFileDrag(drag: boolean): void;
  setDropActive(active: boolean): void;
  setCoverHeight(key: string, height: number | null): void;
  flashNotice(key: string, ttlMs?: number): void;

  openPinnedFlyout(key: string, anchor: AnchorRect): boolean;
  toggleFlyout(key: string, anchor: AnchorRect): void;
  peekFlyout(key: string, anchor: AnchorRect, force?: boolean): void;
  pinFlyout(): void;
  closePeek(key: string): void;
  closeFlyout(): void;

  enqueuePopup(item: PopupItem, now?: number): void;
  dismissPopup(id: number, now?: number): void;
}

export type ShellStore = ShellState & ShellActions;

export function initialShellState(): ShellState {
  return {
    layout: {
      monitor: null,
      position: 'bottom',
      variant: 'split',
      dividerRatio: 0.5,
      primaryZone: 'plugins',
      width: 'full',
      margin: 8,
      maxWidth: 0,
      behavior: 'reserve',
      yieldToFullscreen: true,
    },
    zOrder: 'top',
    language: 'en',
    appearance: {
      barChrome: 'card',
      tileChrome: 'flat',
      shortcutAlign: 'center',
      pluginAlign: 'center',
      pluginAccent: 'theme',
      tokens: {},
    },
    popups: { enabled: true, position: 'bottom-right' },
    shortcuts: { pinned: [], labels: 'right', iconSize: 32, labelSize: 12, entries: [] },
    pluginsHidden: [],
    pluginsDeactivated: [],
    effects: {
      hoverMagnify: { enabled: true, scale: 1.25, neighbors: 2 },
      hoverPeek: { enabled: true, delayMs: 400 },
    },
    pluginOrder: [],
    theme: 'default',
    settingsWindow: { width: 960, height: 680, x: null, y: null },
    pluginSettings: {},

    pluginSchemas: {},
    pluginRegistryVersion: 0,
    pluginStatus: {},
    pluginUi: {},
    tiles: [],
    locale: {},

    runtimeStatus: null,
    runtimeFailureNoticed: false,
    legalRequired: false,
    communityUpdates: [],
    updateChannel: null,
    updateStatus: { state: 'idle' },
    updateOffer: null,
    dismissedUpdateVersion: null,

    settingsGroup: 'bar',
    settingsStoreEntry: null,
    settingsOpen: false,
    themeImportPath: null,

    openFlyout: null,
    flyoutMode: null,
    overlayOpen: false,
    reordering: false,
    fileDrag: false,
    dropActive: false,
    coverHeights: {},
    notice: null,
    popupQueue: emptyPopupQueue,
    popupSequence: 0,
  };
}

const closedFlyout = { openFlyout: null, flyoutMode: null } as const;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function withoutPluginUi(
  pluginUi: Record<string, string>,
  pluginId: string,
  tileIds: readonly string[],
): Record<string, string> {
  const prefixes = tileIds.map((tileId) => renderKey(pluginId, tileId, ''));
  const keys = Object.keys(pluginUi).filter((k) => prefixes.some((p) => k.startsWith(p)));
  if (keys.length === 0) return pluginUi;
  const rest = { ...pluginUi };
  for (const k of keys) delete rest[k];
  return rest;
}

/**
 * Adds or replaces tiles. A new tile goes where the native registry, ordered by plugin id, puts
 * it at the next start: after its plugin's other tiles, else before the first plugin whose id
 * sorts after its own. A plugin installed while korvel runs then keeps its place in the bar
 * after a restart, when the page loads the registry in that order.
 */
function upsertTiles(current: readonly TileDescriptor[], added: readonly TileDescriptor[]): TileDescriptor[] {
  const next = [...current];
  for (const tile of added) {
    const at = next.findIndex((t) => t.id === tile.id);
    if (at >= 0) {
      next[at] = tile;
      continue;
    }
    let own = -1;
    for (let i = 0; i < next.length; i++) if (next[i].pluginId === tile.pluginId) own = i;
    const later = next.findIndex((t) => t.pluginId > tile.pluginId);
    const place = own >= 0 ? own + 1 : later >= 0 ? later : next.length;
    next.splice(place, 0, tile);
  }
  return next;
}

function pageViewport(): { w: number; h: number } {
  if (typeof window === 'undefined') return { w: 0, h: 0 };
  return { w: window.innerWidth, h: window.innerHeight };
}

export interface ShellStoreOptions {
  /** The page's inner size, against which flyout anchors are tested. */
  viewport?: () => { w: number; h: number };
}

export function createShellStore(options: ShellStoreOptions = {}): StoreApi<ShellStore> {
  const viewport = options.viewport ?? pageViewport;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;

  return createStore<ShellStore>()((set, get) => {
    const anchorVisible = (anchor: AnchorRect) => {
      const { w, h } = viewport();
      return isAnchorVisible(anchor, w, h);
    };
    const openPinnedFlyout = (key: string, anchor: AnchorRect): boolean => {
      if (get().reordering || !anchorVisible(anchor)) return false;
      set({ openFlyout: key, flyoutMode: 'pinned' });
      return true;
    };

    return {
      ...initialShellState(),

      setLayout: (layout) => set({ layout, ...closedFlyout, overlayOpen: false }),
      setDividerRatio: (dividerRatio) => set((s) => ({ layout: { ...s.layout, dividerRatio } })),
      setZOrder: (zOrder) => set({ zOrder }),
      setLanguage: (language) => set({ language }),
      setAppearance: (appearance) => set({ appearance }),
      setPopups: (popups) =>
        set(popups.enabled ? { popups } : { popups, popupQueue: emptyPopupQueue }),
      setShortcuts: (shortcuts) => set({ shortcuts }),
      setPluginsHidden: (pluginsHidden) => set({ pluginsHidden }),
      setPluginsDeactivated: (pluginsDeactivated) => set({ pluginsDeactivated }),
      setEffects: (effects) =>
        set((s) =>
          !effects.hoverPeek.enabled && s.flyoutMode === 'peek'
            ? { effects, ...closedFlyout }
            : { effects },
        ),
      setPluginOrder: (pluginOrder) => set({ pluginOrder }),
      setTheme: (theme) => set({ theme }),
      setSettingsWindow: (settingsWindow) => set({ settingsWindow }),
      setPluginSettings: (pluginSettings) => set({ pluginSettings }),
      patchPluginSetting: (pluginId, key, value) =>
        set((s) => {
          const current = s.pluginSettings[pluginId];
          const base = isPlainObject(current) ? current : {};
          return { pluginSettings: { ...s.pluginSettings, [pluginId]: { ...base, [key]: value } } };
        }),

      setSettingsGroup: (settingsGroup) => set({ settingsGroup, settingsStoreEntry: null }),
      openStoreEntry: (kind, id) =>
        set({
          settingsGroup: kind === 'plugin' ? 'plugins/store' : 'design/themes',
          settingsStoreEntry: { kind, id },
        }),
      setSettingsOpen: (settingsOpen) => set({ settingsOpen }),
      setThemeImportPath: (themeImportPath) => set({ themeImportPath }),

      setPluginSchema: (pluginId, schema) =>
        set((s) => {
          const pluginSchemas = { ...s.pluginSchemas };
          if (schema === null) delete pluginSchemas[pluginId];
          else pluginSchemas[pluginId] = schema;
          return { pluginSchemas, pluginRegistryVersion: s.pluginRegistryVersion + 1 };
        }),
      setPluginStatus: (pluginId, status) =>
        set((s) => ({ pluginStatus: { ...s.pluginStatus, [pluginId]: status } })),
      setPluginUi: (key, html) =>
        set((s) => (s.pluginUi[key] === html ? s : { pluginUi: { ...s.pluginUi, [key]: html } })),
      dropPluginUi: (pluginId, tileIds) =>
        set((s) => {
          const pluginUi = withoutPluginUi(s.pluginUi, pluginId, tileIds);
          return pluginUi === s.pluginUi ? s : { pluginUi };
        }),
      addTiles: (tiles) => set((s) => ({ tiles: upsertTiles(s.tiles, tiles) })),
      setPluginTiles: (pluginId, tiles) =>
        set((s) => {
          const declared = new Set(tiles.map((t) => t.tile.id));
          const vanished = s.tiles.filter((t) => t.pluginId === pluginId && !declared.has(t.tile.id));
          // The plugin's tiles as one block in the order it declares them, where its tiles
          // were or, for a new plugin, where the registry will list it at the next start.
          const first = s.tiles.findIndex((t) => t.pluginId === pluginId);
          const others = s.tiles.filter((t) => t.pluginId !== pluginId);
          const later = others.findIndex((t) => t.pluginId > pluginId);
          const at = first >= 0 ? s.tiles.slice(0, first).filter((t) => t.pluginId !== pluginId).length : later >= 0 ? later : others.length;
          const own = upsertTiles([], tiles);
          const next: Partial<ShellState> = { tiles: [...others.slice(0, at), ...own, ...others.slice(at)] };
          if (vanished.length > 0) {
            next.pluginUi = withoutPluginUi(s.pluginUi, pluginId, vanished.map((t) => t.tile.id));
            if (vanished.some((t) => t.id === s.openFlyout)) Object.assign(next, closedFlyout);
          }
          return next;
        }),
      removePluginTiles: (pluginId) => set((s) => ({ tiles: s.tiles.filter((t) => t.pluginId !== pluginId) })),
      removePlugin: (pluginId) =>
        set((s) => {
          const removed = s.tiles.filter((t) => t.pluginId === pluginId).map((t) => t.tile.id);
          const pluginSchemas = { ...s.pluginSchemas };
          delete pluginSchemas[pluginId];
          return {
            tiles: s.tiles.filter((t) => t.pluginId !== pluginId),
            pluginUi: withoutPluginUi(s.pluginUi, pluginId, removed),
            pluginSchemas,
            pluginRegistryVersion: s.pluginRegistryVersion + 1,
          };
        }),
      setLocale: (locale) => set({ locale: locale && typeof locale === 'object' ? locale : {} }),

      setRuntimeStatus: (runtimeStatus) =>
        set((s) => ({
          runtimeStatus,
          runtimeFailureNoticed:
            runtimeStatus.state === 'ready' || runtimeStatus.state === 'absent'
              ? false
              : s.runtimeFailureNoticed,
        })),
      markRuntimeFailureNoticed: () => set({ runtimeFailureNoticed: true }),
      setLegalRequired: (legalRequired) => set({ legalRequired }),
      setCommunityUpdates: (communityUpdates) => set({ communityUpdates }),
      setUpdateStatus: (updateStatus) => set({ updateStatus }),

      setOverlayOpen: (overlayOpen) => set({ overlayOpen }),
      setReordering: (reordering) =>
        set(reordering ? { reordering, ...closedFlyout } : { reordering }),
      setFileDrag: (fileDrag) => set({ fileDrag }),
      setDropActive: (dropActive) => set({ dropActive }),
      setCoverHeight: (key, height) =>
        set((s) => {
          if (height === null) {
            if (!(key in s.coverHeights)) return s;
            const coverHeights = { ...s.coverHeights };
            delete coverHeights[key];
            return { coverHeights };
          }
          if (s.coverHeights[key] === height) return s;
          return { coverHeights: { ...s.coverHeights, [key]: height } };
        }),
      flashNotice: (key, ttlMs = 3000) => {
        if (noticeTimer !== undefined) clearTimeout(noticeTimer);
        set({ notice: key });
        noticeTimer = setTimeout(() => {
          noticeTimer = undefined;
          if (get().notice === key) set({ notice: null });
        }, ttlMs);
      },

      openPinnedFlyout,
      toggleFlyout: (key, anchor) => {
        const s = get();
        if (s.openFlyout === key && s.flyoutMode === 'pinned') set(closedFlyout);
        else openPinnedFlyout(key, anchor);
      },
      peekFlyout: (key, anchor, force = false) => {
        const s = get();
        if (s.reordering) return;
        if (!s.effects.hoverPeek.enabled && !force) return;
        if (s.flyoutMode === 'pinned') return;
        if (!anchorVisible(anchor)) return;
        set({ openFlyout: key, flyoutMode: 'peek' });
      },
      pinFlyout: () => set((s) => (s.flyoutMode === 'peek' ? { flyoutMode: 'pinned' } : s)),
      closePeek: (key) =>
        set((s) => (s.openFlyout === key && s.flyoutMode === 'peek' ? closedFlyout : s)),
      closeFlyout: () => set(closedFlyout),

      enqueuePopup: (item, now = Date.now()) => {
        if (!get().popups.enabled) return;
        set((s) => {
          const popupSequence = s.popupSequence + 1;
          return {
            popupSequence,
            popupQueue: addToPopupQueue(s.popupQueue, item, now, popupSequence),
          };
        });
      },
      dismissPopup: (id, now = Date.now()) =>
        set((s) => {
          const popupQueue = removeFromPopupQueue(s.popupQueue, id, now);
          return popupQueue === s.popupQueue ? s : { popupQueue };
        }),
    };
  });
}

/** The page's own store; every window has one, and the settings module shares it. */
export const shellStore = createShellStore();

export function useShell<T>(selector: (state: ShellStore) => T): T {
  return useStore(shellStore, selector);
}
