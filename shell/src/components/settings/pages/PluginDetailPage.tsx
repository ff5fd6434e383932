// One installed plugin's page: its card (icon, name, where it came from, status, notes and
// all its actions), the form its settings schema asks for, written to `plugins.<id>.<key>`,
// and its audio level.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../../bridge/commands';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate, fill } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import type { UiState } from '../../../state/types';
import { tileKey } from '../../../state/tiles';
import { Block, ChoiceGroup, Page, Row, Switch } from '../blocks';
import { listItems, schemaFields, type SchemaField } from '../model/plugins';
import { useWindowFocus } from '../pageHooks';
import { flushWrites, writeLater, writeNow } from '../writes';
import {
  Badge,
  PluginActionButtons,
  PluginAudioLevel,
  PluginIcon,
  ProvenanceBadges,
  usePluginActions,
  usePluginList,
} from './pluginShared';
import { UpdateLink } from '../store/shared';

/** A text input that keeps what is typed while it has the focus and shows the stored value otherwise. */
function EditedInput({
  label,
  shown,
  placeholder,
  type = 'text',
  onText,
}: {
  label: string;
  shown: string;
  placeholder?: string;
  type?: 'text' | 'number';
  onText(text: string): void;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type={type}
      className="kv-input settings-plugin-field"
      aria-label={label}
      placeholder={placeholder}
      value={text ?? shown}
      onFocus={() => setText(shown)}
      onBlur={() => setText(null)}
      onChange={(event) => {
        setText(event.target.value);
        onText(event.target.value);
      }}
    />
  );
}

function SchemaControl({ field, write }: { field: SchemaField; write(key: string, value: unknown, later: boolean): void }) {
  switch (field.kind) {
    case 'choice':
      return (
        <ChoiceGroup
          label={field.label}
          choices={field.options.map((option) => ({ value: option, label: option }))}
          value={field.value}
          onChoose={(value) => write(field.key, value, false)}
        />
      );
    case 'switch':
      return <Switch label={field.label} checked={field.value} onChange={(on) => write(field.key, on, false)} />;
    case 'number':
      return (
        <EditedInput
          type="number"
          label={field.label}
          shown={String(field.value)}
          onText={(text) => {
            const value = Number(text);
            if (text.trim() !== '' && Number.isFinite(value)) write(field.key, value, true);
          }}
        />
      );
    case 'text':
      return <EditedInput label={field.label} shown={field.value} onText={(text) => write(field.key, text, true)} />;
    case 'list':
      return (
        <EditedInput
          label={field.label}
          shown={field.value.join(', ')}
          placeholder={translate('settings.plugins.listHint')}
          onText={(text) => write(field.key, listItems(text), true)}
        />
      );
    default:
      return <span className="settings-row-help">{translate('settings.plugins.inPlugin')}</span>;
  }
}

function SettingsForm({ pluginId, schema }: { pluginId: string; schema: unknown }) {
  const stored = useShell((s) => s.pluginSettings[pluginId]);
  const fields = schemaFields(schema, stored);
  if (fields.length === 0) return null;
  // The value goes into the store at once so the form follows it; switches and choices are
  // written now, typed fields after the pause.
  const write = (key: string, value: unknown, later: boolean) => {
    shellStore.getState().patchPluginSetting(pluginId, key, value);
    const path = `plugins.${pluginId}.${key}`;
    if (later) writeLater(path, value);
    else void writeNow(path, value);
  };
  return (
    <Block title={translate('settings.plugins.pluginSettings')}>
      {fields.map((field) => {
        const control = <SchemaControl field={field} write={write} />;
        const wide = field.kind === 'choice' || field.kind === 'list' || field.kind === 'text';
        return (
          <Row
            key={field.key}
            label={field.label}
            help={field.description ?? undefined}
            control={wide ? undefined : control}
            wide={wide ? control : undefined}
          />
        );
      })}
    </Block>
  );
}

/**
 * Reads the plugins' stored settings again when the page opens and whenever the window gains
 * the focus: a plugin changes its own settings (a form in its flyout) without any event to
 * this window, so the page would otherwise show what it read when the window opened. Writes
 * still waiting go out first, and an answer is dropped when the form changed this plugin's
 * values while it was on its way. Gives the data root the answer named ('' until then).
 */
function useStoredPluginSettings(pluginId: string): string {
  const [dataRoot, setDataRoot] = useState('');
  const live = useRef(true);
  const load = useCallback(() => {
    const before = shellStore.getState().pluginSettings[pluginId];
    flushWrites()
      .then(() => invokeCommand<UiState, 'get_ui_state'>('get_ui_state'))
      .then((state) => {
        if (!live.current || !state || typeof state !== 'object') return;
        if (typeof state.dataRoot === 'string') setDataRoot(state.dataRoot);
        const s = shellStore.getState();
        if (s.pluginSettings[pluginId] === before && state.plugins && typeof state.plugins === 'object') s.setPluginSettings(state.plugins);
      }, reportFailure);
  }, [pluginId]);
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useWindowFocus(load);
  return dataRoot;
}

/** Where the plugin's log file is: `logs` beside the plugins' `data` folder of the data root. */
export function pluginLogPath(dataRoot: string, pluginId: string): string {
  const root = dataRoot.replace(/[/\\]+$/, '').replace(/[/\\]data$/, '');
  return `${root === '' ? '~/.korvel' : root}/logs/plugin-${pluginId}.log`;
}

const STATUS_TONES: Record<string, 'success' | 'danger' | 'neutral'> = { running: 'success', failed: 'danger' };

function focusContent() {
  setTimeout(() => document.querySelector<HTMLElement>('.settings-content')?.focus(), 0);
}

export function PluginDetailPage({ pluginId }: { pluginId: string }) {
  const list = usePluginList();
  const actions = usePluginActions(list);
  const hidden = useShell((s) => s.pluginsHidden);
  const deactivatedIds = useShell((s) => s.pluginsDeactivated);
  const dataRoot = useStoredPluginSettings(pluginId);
  if (list.installed === null) {
    return (
      <Page title={translate('settings.plugins.installed')}>
        <p className="settings-row-help">{translate(list.loadFailed ? 'settings.plugins.loadFailed' : 'settings.plugins.loading')}</p>
      </Page>
    );
  }
  const entry = list.installed.find((p) => p.id === pluginId);
  if (!entry) {
    return (
      <Page title={translate('settings.plugins.installed')}>
        <p className="settings-row-help">{translate('settings.plugins.missing')}</p>
      </Page>
    );
  }
  const name = entry.name || entry.id;
  const deactivated = deactivatedIds.includes(entry.id);
  const state = deactivated ? 'deactivated' : entry.status;
  const tiles = (entry.tiles ?? []).map((t) => {
    const key = tileKey(entry.id, t.id);
    return { key, name: t.name || t.id, hidden: hidden.includes(key) };
  });
  const allHidden = tiles.length > 0 && tiles.every((t) => t.hidden);
  return (
    <Page title={name}>
      <section className="settings-box settings-plugin-card">
        <div className="settings-plugin-head">
          <PluginIcon iconSvg={entry.tiles?.[0]?.iconSvg ?? null} iconDataUrl={entry.iconDataUrl} />
          <span className="settings-plugin-title">{name}</span>
          <ProvenanceBadges provenance={entry} />
          <UpdateLink kind="plugin" id={entry.id} />
          {entry.origin !== 'community' && entry.version && <span className="settings-plugin-version">v{entry.version}</span>}
          <Badge tone={STATUS_TONES[state] ?? 'neutral'}>{translate(`settings.plugins.status.${state}`)}</Badge>
          {allHidden && <Badge>{translate('settings.plugins.stateHidden')}</Badge>}
        </div>
        {entry.description && <p className="settings-plugin-description">{entry.description}</p>}
        {state === 'failed' && (
          <div className="settings-plugin-note settings-plugin-failure" data-tone="danger" role="status">
            <p>{translate('settings.plugins.startFailed')}</p>
            {entry.error && <pre className="settings-plugin-error">{entry.error}</pre>}
            <p>{fill(translate('settings.plugins.logAt'), { path: pluginLogPath(dataRoot, entry.id) })}</p>
          </div>
        )}
        {state === 'starting' && entry.error && <p className="settings-plugin-note">{translate('settings.plugins.waitingRuntime')}</p>}
        {entry.blocked && (
          <p className="settings-plugin-note" data-tone="danger">
            {fill(translate('settings.plugins.originBlocked'), { reason: entry.blocked })}
          </p>
        )}
        {tiles.length > 1 && (
          <p className="settings-plugin-note">{fill(translate('settings.plugins.sharedSettings'), { count: tiles.length })}</p>
        )}
        <PluginActionButtons
          pluginId={entry.id}
          name={name}
          tiles={tiles}
          tileCount={tiles.length}
          deactivated={deactivated}
          full
          actions={actions}
          onDeleted={() => {
            shellStore.getState().setSettingsGroup('plugins');
            focusContent();
          }}
        />
      </section>
      <SettingsForm pluginId={entry.id} schema={entry.settingsSchema} />
      <div className="settings-box">
        <Row label={translate('settings.audio.plugin')} help={translate('settings.audio.pluginDescription')} wide={<PluginAudioLevel pluginId={entry.id} />} />
      </div>
    </Page>
  );
}
