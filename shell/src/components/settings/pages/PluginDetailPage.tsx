// One installed plugin's page: its card (icon, name, where it came from, status, notes and
// all its actions), the form its settings schema asks for, written to `plugins.<id>.<key>`,
// and its audio level.
import { useState } from 'react';
import { translate, fill } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import { tileKey } from '../../../state/tiles';
import { Block, ChoiceGroup, Page, Row, Switch } from '../blocks';
import { listItems, schemaFields, type SchemaField } from '../model/plugins';
import { writeLater, writeNow } from '../writes';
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

const STATUS_TONES: Record<string, 'success' | 'danger' | 'neutral'> = { running: 'success', failed: 'danger' };

function focusContent() {
  setTimeout(() => document.querySelector<HTMLElement>('.settings-content')?.focus(), 0);
}

export function PluginDetailPage({ pluginId }: { pluginId: string }) {
  const list = usePluginList();
  const actions = usePluginActions(list);
  const hidden = useShell((s) => s.pluginsHidden);
  const deactivatedIds = useShell((s) => s.pluginsDeactivated);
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
          <p className="settings-plugin-note" data-tone="danger" title={entry.error ?? undefined}>
            {translate('settings.plugins.startFailed')}
          </p>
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
