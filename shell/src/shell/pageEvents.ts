// Each page subscribes to the native events of its role, then loads its first state, and
// only then lets the events through: what arrives meanwhile is held and replayed after the
// loaded state, in arrival order. What a page remembers between its boot attempts lives in
// the one PageEvents object the page makes.
import { invokeCommand, showNotice } from '../bridge/commands';
import { reportFailure, shellLog } from '../diagnostics/pageLog';
import { countLiveBatch, countPluginUi, startMemoryProbe, suppressLiveState } from '../diagnostics/probe';
import { applyLanguageTable } from '../i18n';
import { tileAccentTokens } from '../theme/accent';
import { POPUP_QUEUE_MAX, popupQueueSize } from '../state/popupQueue';
import { shellStore } from '../state/store';
import type {
  AppearanceConfig,
  EffectsConfig,
  LayoutConfig,
  PluginRecord,
  PluginUiItem,
  PopupsConfig,
  Role,
  RuntimeStatus,
  SettingsWindowConfig,
  ShortcutsView,
  TokenMap,
  UiState,
  ZOrder,
} from '../state/types';
import { handleBarPointerSample } from '../surfaces/bar/pointer';
import { createTakeBatcher } from '../surfaces/bar/takeBatcher';
import { renderKey } from '../state/keys';
import { tileKey } from '../state/tiles';
import type { OnceSubscriptions } from '../bridge/listenOnce';
import { noteRenderStamp } from '../surfaces/bar/renderTiming';
import { setPluginMarkupRoots } from '../surfaces/markupRoots';
import { checkRequested, pluginStarting, unchangedRenderArrived } from '../surfaces/host/markupHost';
import { startManagedPopups } from '../surfaces/services';
import type { ThemeEngine } from '../theme/tokens';

const store = () => shellStore.getState();

export function applyPluginUi(item: PluginUiItem, acceptPopups: boolean, source: 'live' | 'snapshot'): void {
  countPluginUi(item.html?.length ?? 0, source);
  if (source === 'live' && item.target !== 'popup' && suppressLiveState()) return;
  if (item.target === 'popup') {
    if (!acceptPopups) return;
    const full = popupQueueSize(store().popupQueue) >= POPUP_QUEUE_MAX;
    store().enqueuePopup({ pluginId: item.pluginId, tileId: item.tileId, html: item.html, ttlMs: item.ttlMs });
    if (full && store().popups.enabled) {
      shellLog('warn', 'popup queue reached 50 items; the oldest waiting popup was discarded', {
        pluginId: item.pluginId,
      });
    }
    return;
  }
  const key = renderKey(item.pluginId, item.tileId, item.target);
  noteRenderStamp(key, item.stamp, item.delivered);
  // A tile render numbered by the bar's pull: a tool waits until its host has checked it.
  if (item.target === 'tile' && typeof item.generation === 'number') {
    checkRequested(item.pluginId, item.tileId, item.generation);
  }
  const unchanged = store().pluginUi[key] === item.html;
  store().setPluginUi(key, item.html);
  if (unchanged) unchangedRenderArrived(item.pluginId, item.tileId, item.target);
}

export function applyPluginRecord(plugin: PluginRecord): void {
  store().setPluginSchema(plugin.pluginId, { name: plugin.name, settingsSchema: plugin.settingsSchema ?? null });
  const tiles = Array.isArray(plugin.tiles) ? plugin.tiles : [];
  store().setPluginTiles(
    plugin.pluginId,
    tiles.map((tile) => ({
      id: tileKey(plugin.pluginId, tile.id),
      pluginId: plugin.pluginId,
      iconDataUrl: plugin.iconDataUrl ?? null,
      tile,
      meta: { name: tile.name },
      accent: tileAccentTokens(tile),
    })),
  );
}

function handleRuntimeStatus(role: Role, status: RuntimeStatus): void {
  const due = status.state === 'failed' && !store().runtimeFailureNoticed;
  store().setRuntimeStatus(status);
  if (!due) return;
  store().markRuntimeFailureNoticed();
  if (role === 'bar') showNotice('settings.system.runtimeFailedNotice').catch(reportFailure);
}

const FOCUSABLE =
  "input, select, textarea, button, iframe, a[href], [tabindex], [contenteditable], [role='combobox']";

function applyUiState(state: UiState, role: Role, theme: ThemeEngine): void {
  startMemoryProbe(state.memoryProbe, role);
  setPluginMarkupRoots(state.dataRoot, state.embedRoot);
  applyLanguageTable(state.locale ?? {}, state.language);
  theme.applyThemeTokens(state.theme ?? {});
  const s = store();
  s.setLayout(state.layout);
  s.setZOrder(state.zOrder);
  s.setLanguage(state.language);
  s.setAppearance(state.appearance);
  s.setPopups(state.popups);
  s.setSettingsWindow(state.settingsWindow);
  s.setShortcuts(state.shortcuts);
  s.setPluginsHidden(state.pluginsHidden);
  s.setPluginsDeactivated(state.pluginsDeactivated);
  s.setEffects(state.effects);
  s.setPluginOrder(state.pluginOrder);
  s.setTheme(state.themeName);
  s.setPluginSettings(state.plugins);
  s.setLegalRequired(state.legalRequired);
}

// The first load's commands go out together and are awaited as one set (none of them
// depends on another's answer); their answers are applied in the boot order, the state first.
async function firstLoad(role: Role, theme: ThemeEngine): Promise<void> {
  const [state, plugins, items, runtime] = await Promise.all([
    invokeCommand<UiState, 'get_ui_state'>('get_ui_state'),
    invokeCommand<PluginRecord[], 'get_plugins'>('get_plugins'),
    role === 'bar' ? invokeCommand<PluginUiItem[], 'get_plugin_ui'>('get_plugin_ui') : Promise.resolve([]),
    invokeCommand<RuntimeStatus, 'get_runtime_status'>('get_runtime_status'),
  ]);
  applyUiState(state, role, theme);
  for (const plugin of Array.isArray(plugins) ? plugins : []) applyPluginRecord(plugin);
  for (const item of Array.isArray(items) ? items : []) applyPluginUi(item, false, 'snapshot');
  store().setRuntimeStatus(runtime);
}

export interface PageEvents {
  /** Subscribes the role's events and loads the first state; a retry after a failure may call it again. */
  subscribe(role: Role): Promise<void>;
  /** Removes the document and window listeners; a page keeps them for its life, so only tests call this. */
  close(): void;
}

export function createPageEvents(subscriptions: OnceSubscriptions, theme: ThemeEngine): PageEvents {
  const { listenOnce } = subscriptions;
  const domListeners = new AbortController();
  let focusForwarding = false;
  let barBlurListening = false;
  let pending: (() => void)[] | null = null;
  let shortcutRequests = 0;
  let loadedOnce = false;
  let managedPopupsStarted = false;

  function installFocusForwarding(): void {
    if (focusForwarding) return;
    focusForwarding = true;
    document.addEventListener(
      'focusin',
      (event) => {
        const origin = event.composedPath()[0];
        if (!(origin instanceof Element)) return;
        if (origin.matches(FOCUSABLE) || origin.closest("[role='menu']")) {
          invokeCommand('focus_bar').catch(reportFailure);
        }
      },
      { signal: domListeners.signal },
    );
  }

  function held<T>(handler: (payload: T) => void): (payload: T) => void {
    return (payload) => {
      if (pending) pending.push(() => handler(payload));
      else handler(payload);
    };
  }

  async function subscribeHeldEvents(role: Role): Promise<void> {
    const events: [string, (payload: never) => void][] = [
      [
        'locale-changed',
        (p: { locale: Record<string, string>; language: string }) => {
          applyLanguageTable(p.locale, p.language);
          store().setLanguage(p.language);
        },
      ],
      ['layout-changed', (p: { layout: LayoutConfig }) => store().setLayout(p.layout)],
      ['z-order-changed', (p: { zOrder: ZOrder }) => store().setZOrder(p.zOrder)],
      ['legal-changed', (p: { required: boolean }) => store().setLegalRequired(p.required)],
      [
        'shortcuts-changed',
        () => {
          shortcutRequests += 1;
          const mine = shortcutRequests;
          invokeCommand<ShortcutsView, 'get_shortcuts'>('get_shortcuts').then(
            (view) => {
              if (mine === shortcutRequests) store().setShortcuts(view);
            },
            reportFailure,
          );
        },
      ],
      ['effects-changed', (p: { effects: EffectsConfig }) => store().setEffects(p.effects)],
      ['appearance-changed', (p: { appearance: AppearanceConfig }) => store().setAppearance(p.appearance)],
      ['popups-changed', (p: { popups: PopupsConfig }) => store().setPopups(p.popups)],
      [
        'settings-window-changed',
        (p: { settingsWindow: SettingsWindowConfig }) => store().setSettingsWindow(p.settingsWindow),
      ],
      ['plugins-hidden-changed', (p: { disabled: string[] }) => store().setPluginsHidden(p.disabled)],
      [
        'plugins-deactivated-changed',
        (p: { deactivated: string[] }) => store().setPluginsDeactivated(p.deactivated),
      ],
      [
        'theme-changed',
        (p: { theme: TokenMap; themeName: string }) => {
          theme.applyThemeTokens(p.theme);
          store().setTheme(p.themeName);
        },
      ],
      ['plugin-order-changed', (p: { order: string[] }) => store().setPluginOrder(p.order)],
      ['plugin-added', (p: PluginRecord) => applyPluginRecord(p)],
      [
        'plugin-removed',
        (p: { pluginId: string }) => store().removePlugin(p.pluginId),
      ],
      [
        'plugin-status',
        (p: { pluginId: string; status: string; error: string | null }) => {
          if (p.status === 'starting') pluginStarting(p.pluginId);
          store().setPluginStatus(p.pluginId, { status: p.status, error: p.error ?? null });
        },
      ],
      ['runtime-status', (p: RuntimeStatus) => handleRuntimeStatus(role, p)],
    ];
    for (const [event, handler] of events) {
      await listenOnce(`page:${event}`, event, held(handler as (payload: unknown) => void));
    }
  }

  async function subscribeRoleEvents(role: Role): Promise<void> {
    if (role === 'bar') {
      const take = createTakeBatcher(
        () => invokeCommand<PluginUiItem[], 'take_plugin_ui'>('take_plugin_ui'),
        (items) => {
          countLiveBatch();
          for (const item of Array.isArray(items) ? items : []) applyPluginUi(item, false, 'live');
        },
        reportFailure,
      );
      await listenOnce('page:plugin-ui-bar', 'plugin-ui-bar', held(() => take()));
    }
    if (role === 'notifications') {
      const onPopup = held((item: PluginUiItem) => applyPluginUi(item, true, 'live'));
      await listenOnce('page:plugin-ui', 'plugin-ui', (item: PluginUiItem) => {
        if (item?.target === 'popup') onPopup(item);
      });
      await listenOnce(
        'page:surface-notice',
        'surface-notice',
        held((p: { key: string; ttlMs?: number }) => store().flashNotice(p.key, p.ttlMs ?? 3000)),
      );
    }
  }

  function releasePending(): void {
    const calls = pending ?? [];
    pending = null;
    for (const call of calls) {
      try {
        call();
      } catch (error) {
        reportFailure(error);
      }
    }
  }

  async function subscribe(role: Role): Promise<void> {
    if (role !== 'settings') installFocusForwarding();
    const holding = pending === null && !loadedOnce;
    if (holding) pending = [];
    try {
      if (role === 'bar') {
        await listenOnce('page:bar-pointer-sample', 'bar-pointer-sample', (sample: [number, number] | null) => {
          const [x, y] = Array.isArray(sample) ? sample : [NaN, NaN];
          handleBarPointerSample(Number(x), Number(y));
        });
        if (!barBlurListening) {
          barBlurListening = true;
          window.addEventListener('blur', () => handleBarPointerSample(NaN, NaN, false), {
            signal: domListeners.signal,
          });
        }
      }
      await subscribeHeldEvents(role);
      await subscribeRoleEvents(role);
    } catch (error) {
      releasePending();
      throw error;
    }
    let failure: unknown;
    let failed = false;
    try {
      await firstLoad(role, theme);
      loadedOnce = true;
    } catch (error) {
      failed = true;
      failure = error;
    }
    releasePending();
    if (failed) throw failure;
    if (role === 'notifications' && !managedPopupsStarted) {
      managedPopupsStarted = true;
      startManagedPopups();
    }
  }

  return { subscribe, close: () => domListeners.abort() };
}
