// What the plugins page and a plugin's own page share: the installed list from
// `list_plugins` (asked again whenever the plugins change, newest answer only), the actions
// that run one at a time, the plugin's icon and provenance badges and the audio level of one
// plugin. The store update link and the install progress line come from the store views.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type Ref } from 'react';
import { Puzzle } from 'lucide-react';
import { invokeCommand } from '../../../bridge/commands';
import { reportFailure } from '../../../diagnostics/pageLog';
import { fill, translate } from '../../../i18n';
import { vetIconSvg, vetPngIcon } from '../../../markup/sanitizer';
import { shellStore, useShell } from '../../../state/store';
import { Alert, ConfirmRow, NumberField, Switch } from '../blocks';
import type { PluginListEntry, Provenance } from '../model/plugins';
import { useNativeEvent, useRequestCounter } from '../pageHooks';
import { writeList } from '../writes';

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

export interface PluginList {
  /** The last answer; null before the first one. */
  installed: PluginListEntry[] | null;
  loadFailed: boolean;
  reload(): void;
  /** Takes a deleted plugin out of the shown list at once. */
  forget(pluginId: string): void;
}

/**
 * The installed plugins. Asked on mount, after every `store-changed`, and whenever the
 * registry, the switched-off list or a plugin's status changes; never while the terms of use
 * wait for acceptance. Only the newest request's answer is shown.
 */
export function usePluginList(): PluginList {
  const legalRequired = useShell((s) => s.legalRequired);
  const registry = useShell((s) => s.pluginRegistryVersion);
  const deactivated = useShell((s) => s.pluginsDeactivated);
  const status = useShell((s) => s.pluginStatus);
  const [installed, setInstalled] = useState<PluginListEntry[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const counter = useRequestCounter();
  const live = useLive();

  const reload = useCallback(() => {
    if (shellStore.getState().legalRequired) return;
    const ticket = counter.next();
    invokeCommand<PluginListEntry[], 'list_plugins'>('list_plugins').then(
      (list) => {
        if (!live.current || !counter.isLatest(ticket)) return;
        setInstalled(Array.isArray(list) ? list : []);
        setLoadFailed(false);
      },
      (error: unknown) => {
        reportFailure(error);
        if (live.current && counter.isLatest(ticket)) setLoadFailed(true);
      },
    );
  }, [counter, live]);

  useEffect(() => {
    if (!legalRequired) reload();
  }, [legalRequired, registry, deactivated, status, reload]);
  useNativeEvent('store-changed', () => reload());

  const forget = useCallback(
    (pluginId: string) => {
      // An answer still on its way may list the plugin again; the reload after the action decides.
      counter.next();
      setInstalled((list) => (list ? list.filter((p) => p.id !== pluginId) : list));
    },
    [counter],
  );
  return { installed, loadFailed, reload, forget };
}

const toggled = (list: readonly string[], item: string) =>
  list.includes(item) ? list.filter((x) => x !== item) : [...list, item];

export interface PluginActions {
  busy: boolean;
  /** The plugin whose last action failed. */
  failedPlugin: string | null;
  toggleHidden(pluginId: string, tileKey: string): void;
  toggleActive(pluginId: string): void;
  remove(pluginId: string, afterDelete?: () => void): void;
}

/** Hide or show, switch on or off and delete; one at a time, the list asked again after each. */
export function usePluginActions(list: PluginList): PluginActions {
  const [busy, setBusy] = useState(false);
  const [failedPlugin, setFailedPlugin] = useState<string | null>(null);
  const running = useRef(false);
  const live = useLive();

  const run = (pluginId: string, action: () => Promise<void>, after?: () => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setFailedPlugin(null);
    action()
      .then(
        () => {
          if (live.current) after?.();
        },
        (error: unknown) => {
          reportFailure(error);
          if (live.current) setFailedPlugin(pluginId);
        },
      )
      .finally(() => {
        running.current = false;
        if (!live.current) return;
        setBusy(false);
        list.reload();
      });
  };

  return {
    busy,
    failedPlugin,
    toggleHidden: (pluginId, tileKey) =>
      run(pluginId, async () => {
        const next = toggled(shellStore.getState().pluginsHidden, tileKey);
        await writeList([{ path: 'pluginsHidden', value: next }]);
        shellStore.getState().setPluginsHidden(next);
      }),
    toggleActive: (pluginId) =>
      run(pluginId, async () => {
        const next = toggled(shellStore.getState().pluginsDeactivated, pluginId);
        await writeList([{ path: 'pluginsDeactivated', value: next }]);
        shellStore.getState().setPluginsDeactivated(next);
      }),
    remove: (pluginId, afterDelete) =>
      run(
        pluginId,
        async () => {
          await invokeCommand('remove_plugin', { pluginId });
          list.forget(pluginId);
        },
        afterDelete,
      ),
  };
}

/** The tile's own SVG icon, else the plugin's icon picture, else a generic sign. */
export function PluginIcon({ iconSvg, iconDataUrl }: { iconSvg?: string | null; iconDataUrl?: string | null }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.replaceChildren();
    const ignore = () => {};
    const icon = (iconSvg ? vetIconSvg(iconSvg, ignore) : null) ?? (iconDataUrl ? vetPngIcon(iconDataUrl, ignore) : null);
    if (icon) el.appendChild(icon);
    setDrawn(icon !== null);
  }, [iconSvg, iconDataUrl]);
  return (
    <span className="settings-plugin-icon" aria-hidden="true">
      <span ref={ref} className="settings-plugin-icon-art" />
      {!drawn && <Puzzle size={16} />}
    </span>
  );
}

type Tone = 'neutral' | 'success' | 'warning' | 'danger' | 'info';

export function Badge({ tone = 'neutral', title, children }: { tone?: Tone; title?: string; children: string }) {
  return (
    <span className="settings-badge" data-tone={tone} title={title}>
      {children}
    </span>
  );
}

/** Where the plugin came from, and whether the store blocks it or it was changed locally. */
export function ProvenanceBadges({ provenance }: { provenance: Provenance }) {
  const origin =
    provenance.origin === 'community'
      ? `${translate('settings.plugins.originCommunity')}${provenance.version ? ` ${provenance.version}` : ''}`
      : translate(provenance.origin === 'base' ? 'settings.plugins.originBase' : 'settings.plugins.originUser');
  return (
    <span className="settings-badges">
      <Badge tone={provenance.origin === 'community' ? 'info' : 'neutral'}>{origin}</Badge>
      {provenance.blocked !== null && provenance.blocked !== undefined && (
        <Badge tone="danger" title={fill(translate('settings.plugins.originBlocked'), { reason: provenance.blocked })}>
          {translate('settings.store.stateBlocked')}
        </Badge>
      )}
      {provenance.modified && <Badge tone="warning">{translate('settings.plugins.originModified')}</Badge>}
    </span>
  );
}

export interface ActionTile {
  key: string;
  name: string;
  hidden: boolean;
}

/**
 * The buttons of one plugin: hide or show per tile, switch on or off, and delete after a
 * question. The full form names each tile when the plugin has several.
 */
/**
 * A button acting on the whole plugin. The full form (the plugin's own page) says in its text
 * that all its tiles are affected; the compact form of a list row keeps that to its accessible
 * name and tooltip, so the row stays on one line.
 */
function PluginWideButton({
  ref,
  label,
  affects,
  full,
  className,
  disabled,
  onClick,
}: {
  ref?: Ref<HTMLButtonElement>;
  label: string;
  affects: string;
  full: boolean;
  className: string;
  disabled: boolean;
  onClick(): void;
}) {
  const named = affects === '' || full ? undefined : `${label}${affects}`;
  return (
    <button ref={ref} type="button" className={className} disabled={disabled} aria-label={named} title={named} onClick={onClick}>
      {label}
      {full ? affects : ''}
    </button>
  );
}

export function PluginActionButtons({
  pluginId,
  name,
  tiles,
  tileCount,
  deactivated,
  full,
  pluginWide = true,
  actions,
  onDeleted,
}: {
  pluginId: string;
  name: string;
  tiles: readonly ActionTile[];
  tileCount: number;
  deactivated: boolean;
  full: boolean;
  /** Whether the actions on the whole plugin (switch, delete) are shown here. */
  pluginWide?: boolean;
  actions: PluginActions;
  onDeleted?: () => void;
}) {
  const [asking, setAsking] = useState(false);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const several = tileCount > 1;
  const affects = several ? ` — ${fill(translate('settings.plugins.affectsAll'), { count: tileCount })}` : '';
  const close = () => {
    setAsking(false);
    setTimeout(() => deleteButton.current?.focus(), 0);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    close();
  };
  return (
    <div className="settings-plugin-actions-wrap">
      <div className="settings-plugin-actions" role="group" aria-label={fill(translate('settings.plugins.actions'), { name })}>
        {tiles.map((tile) => (
          <button
            key={tile.key}
            type="button"
            className="kv-btn kv-btn--ghost"
            disabled={actions.busy}
            onClick={() => actions.toggleHidden(pluginId, tile.key)}
          >
            {translate(tile.hidden ? 'settings.plugins.show' : 'settings.plugins.hide')}
            {full && tiles.length > 1 ? `: ${tile.name}` : ''}
          </button>
        ))}
        {pluginWide && (
          <>
            <PluginWideButton
              label={translate(deactivated ? 'settings.plugins.switchOn' : 'settings.plugins.switchOff')}
              affects={affects}
              full={full}
              className="kv-btn kv-btn--ghost"
              disabled={actions.busy}
              onClick={() => actions.toggleActive(pluginId)}
            />
            <PluginWideButton
              ref={deleteButton}
              label={translate('settings.plugins.delete')}
              affects={affects}
              full={full}
              className="kv-btn kv-btn--danger"
              disabled={actions.busy}
              onClick={() => setAsking(true)}
            />
          </>
        )}
      </div>
      {asking && (
        <div onKeyDown={onKeyDown}>
          <ConfirmRow
            question={fill(translate('settings.plugins.deleteConfirm'), { name })}
            action={translate('settings.plugins.deleteConfirmAction')}
            busy={actions.busy}
            onCancel={close}
            onConfirm={() => {
              setAsking(false);
              actions.remove(pluginId, onDeleted);
            }}
          />
        </div>
      )}
      {actions.failedPlugin === pluginId && <Alert>{translate('settings.plugins.actionFailed')}</Alert>}
    </div>
  );
}

interface AudioSettings {
  muted: boolean;
  volume: number;
  notificationSounds: boolean;
  plugins?: Record<string, { volume?: number; muted?: boolean }>;
}

/** korvel's audio settings: asked once, replaced by every pushed change. */
function useAudioSettings() {
  const [audio, setAudio] = useState<AudioSettings | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const counter = useRequestCounter();
  const live = useLive();
  const load = useCallback((): Promise<void> => {
    const ticket = counter.next();
    return invokeCommand<AudioSettings, 'get_audio_settings'>('get_audio_settings').then(
      (answer) => {
        if (!live.current || !counter.isLatest(ticket)) return;
        setAudio(answer);
        setLoadFailed(false);
      },
      (error: unknown) => {
        reportFailure(error);
        if (live.current && counter.isLatest(ticket)) setLoadFailed(true);
      },
    );
  }, [counter, live]);
  useEffect(() => {
    void load();
  }, [load]);
  useNativeEvent<AudioSettings>('audio-settings-changed', (payload) => {
    counter.next();
    setAudio(payload);
  });
  return { audio, loadFailed, load };
}

/** One plugin's volume and mute switch at `audio.plugins.<id>`; one write at a time. */
export function PluginAudioLevel({ pluginId }: { pluginId: string }) {
  const { audio, loadFailed, load } = useAudioSettings();
  const [saving, setSaving] = useState(false);
  const [writeFailed, setWriteFailed] = useState(false);
  const savingRef = useRef(false);
  const live = useLive();
  const path = `audio.plugins.${pluginId}`;
  const level = audio?.plugins?.[pluginId];
  const volume = typeof level?.volume === 'number' ? level.volume : 100;
  const muted = level?.muted === true;

  const write = (key: 'volume' | 'muted', value: unknown) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    writeList([{ path: `${path}.${key}`, value }])
      .then(
        () => {
          if (live.current) setWriteFailed(false);
        },
        (error: unknown) => {
          reportFailure(error);
          if (live.current) setWriteFailed(true);
        },
      )
      .then(() => load())
      .finally(() => {
        savingRef.current = false;
        if (live.current) setSaving(false);
      });
  };

  if (audio === null && !loadFailed) return <span className="settings-row-help">{translate('settings.audio.loading')}</span>;
  return (
    <span className="settings-audio-level">
      {audio !== null && (
        <span className="settings-audio-master">
          <NumberField label={translate('settings.audio.volume')} value={volume} min={0} max={100} disabled={saving} onChange={(v) => write('volume', v)} />
          <span aria-hidden="true">%</span>
          <label className="settings-inline-switch">
            <Switch label={translate('settings.audio.muted')} checked={muted} disabled={saving} onChange={(m) => write('muted', m)} />
            <span aria-hidden="true">{translate('settings.audio.muted')}</span>
          </label>
        </span>
      )}
      {audio?.muted && <span className="settings-row-help">{translate('settings.audio.masterMuted')}</span>}
      {(loadFailed || writeFailed) && (
        <Alert>
          <span>{translate('settings.audio.failed')}</span>{' '}
          <button
            type="button"
            className="kv-btn kv-btn--ghost"
            onClick={() => {
              setWriteFailed(false);
              void load();
            }}
          >
            {translate('settings.plugins.retry')}
          </button>
        </Alert>
      )}
    </span>
  );
}
