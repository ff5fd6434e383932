// The system group's pages: General (launch at login, language), Notifications & Audio and
// Advanced (agent server, rendering mode, Python runtime). One component draws them; the
// route gives it the section.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../../bridge/commands';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { useShell } from '../../../state/store';
import type { RuntimeStatus } from '../../../state/types';
import { settingValue } from '../../../state/settingValues';
import { Alert, Block, ChoiceGroup, LanguageChoice, Page, Row, Switch, useOfferedLanguages } from '../blocks';
import { NumberControl, NumberRow, OwnRow, rowChoices, rowText, SwitchControl, SwitchRow, type ControlRow } from '../controls';
import { resetItemsFor } from '../model/resets';
import { useNativeEvent, useRequestCounter, useWindowFocus } from '../pageHooks';
import { writeLater, writeList, writeNow } from '../writes';
import { NotificationsBlock, resetNotifications } from './BarPages';

export type SystemSection = 'general' | 'audio' | 'advanced';

export type AutostartStatus =
  | { state: 'unavailable' }
  | { state: 'ready'; registered: boolean }
  | { state: 'failed'; registered?: boolean };

export interface AudioSection {
  volume: number;
  muted: boolean;
  notificationSounds: boolean;
  plugins?: Record<string, unknown>;
}

export type RenderingMode = 'auto' | 'native' | 'software';

export interface SystemSettingsView {
  updateChannel?: string | null;
  languages?: string[];
  mcp?: { enabled: boolean; port: number };
  rendering?: { mode: RenderingMode; startupMode: RenderingMode; applied: 'native' | 'pinned' | 'software' } | null;
}

function useSystemSettings(): [SystemSettingsView | null, (next: SystemSettingsView) => void] {
  const [view, setView] = useState<SystemSettingsView | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand<SystemSettingsView, 'get_system_settings'>('get_system_settings').then((answer) => {
      if (live && answer && typeof answer === 'object') setView(answer);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, []);
  return [view, setView];
}

// Launch at login: the status, a failure mark, and requests that run one after another.
function useAutostart() {
  const [status, setStatus] = useState<AutostartStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const counter = useRequestCounter();
  const loading = useRef<Promise<void> | null>(null);
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback((): Promise<void> => {
    if (loading.current) return loading.current;
    const ticket = counter.next();
    const run = invokeCommand<AutostartStatus, 'get_autostart_status'>('get_autostart_status')
      .then(
        (answer) => {
          if (live.current && counter.isLatest(ticket)) setStatus(answer);
        },
        (error) => {
          reportFailure(error);
          if (live.current && counter.isLatest(ticket)) setFailed(true);
        },
      )
      .finally(() => {
        loading.current = null;
      });
    loading.current = run;
    return run;
  }, [counter]);

  const change = useCallback(
    (enabled: boolean): Promise<void> => {
      const run = tail.current.then(async () => {
        const ticket = counter.next();
        if (live.current) setBusy(true);
        try {
          const answer = await invokeCommand<AutostartStatus, 'set_autostart'>('set_autostart', { enabled });
          if (live.current && counter.isLatest(ticket)) setStatus(answer);
        } catch (error) {
          reportFailure(error);
          if (live.current && counter.isLatest(ticket)) setFailed(true);
        } finally {
          if (live.current) setBusy(false);
        }
      });
      tail.current = run;
      return run;
    },
    [counter],
  );

  useEffect(() => {
    void load();
  }, [load]);
  useWindowFocus(() => void load());
  useNativeEvent<AutostartStatus>('autostart-changed', (payload) => {
    counter.next();
    setStatus(payload);
    setFailed(false);
  });
  return { status, failed, busy, load, change };
}

/** The rows of the system pages that show one setting each; the value table says what each accepts. */
const SYSTEM = {
  language: { path: 'language', kind: 'language', labelKey: 'settings.system.language', helpKey: 'settings.system.languageDescription' },
  volume: { path: 'audio.volume', kind: 'number', labelKey: 'settings.audio.volume' },
  muted: { path: 'audio.muted', kind: 'switch', labelKey: 'settings.audio.muted' },
  notificationSounds: { path: 'audio.notificationSounds', kind: 'switch', labelKey: 'settings.audio.notifications' },
  mcp: { path: 'mcp.enabled', kind: 'switch', labelKey: 'settings.system.mcp', helpKey: 'settings.system.mcpDescription' },
  mcpPort: { path: 'mcp.port', kind: 'number', labelKey: 'settings.system.mcpPort', helpKey: 'settings.system.mcpPortDescription' },
  rendering: { path: 'rendering', kind: 'choice', labelKey: 'settings.system.rendering', helpKey: 'settings.system.renderingDescription' },
} as const satisfies Record<string, ControlRow>;
export const SYSTEM_CONTROLS: readonly ControlRow[] = Object.values(SYSTEM);

const RENDERING_LABELS: Record<RenderingMode, string> = {
  auto: 'settings.system.renderingAuto',
  native: 'settings.system.renderingNative',
  software: 'settings.system.renderingSoftware',
};

function GeneralSection() {
  const language = useShell((s) => s.language);
  const languages = useOfferedLanguages();
  const autostart = useAutostart();
  const { status } = autostart;
  const unavailable = status?.state === 'unavailable';
  const reset = async () => {
    await writeList(resetItemsFor('general'));
    if (!unavailable) await autostart.change(true);
  };
  const on = status?.state === 'ready' && status.registered;
  return (
    <Page title={translate('settings.page.general')} onReset={reset}>
      <Block title={translate('settings.system.general')}>
        <Row
          label={translate('settings.system.autostart')}
          help={translate('settings.system.autostartDescription')}
          disabledReason={unavailable ? translate('settings.system.autostartUnavailable') : undefined}
          control={
            <Switch
              label={translate('settings.system.autostart')}
              checked={on}
              disabled={autostart.busy || status === null || unavailable}
              onChange={(enabled) => void autostart.change(enabled)}
            />
          }
        />
        {(autostart.failed || status?.state === 'failed') && (
          <Alert>
            <span>{translate('settings.system.autostartFailed')}</span>{' '}
            <button
              type="button"
              className="kv-btn kv-btn--ghost"
              disabled={autostart.busy}
              onClick={() => void autostart.load()}
            >
              {translate('settings.system.autostartRefresh')}
            </button>
          </Alert>
        )}
        <OwnRow row={SYSTEM.language} control={<LanguageChoice offered={languages} current={language} />} />
      </Block>
    </Page>
  );
}

// korvel's own audio: one write at a time, each followed by a reload of the section.
function AudioBlock() {
  const [audio, setAudio] = useState<AudioSection | null>(null);
  const [saving, setSaving] = useState(false);
  const [failedPath, setFailedPath] = useState<string | null>(null);
  const counter = useRequestCounter();
  const savingRef = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(
    (keepMark = false): Promise<void> => {
      const ticket = counter.next();
      return invokeCommand<AudioSection, 'get_audio_settings'>('get_audio_settings').then(
        (answer) => {
          if (!live.current || !counter.isLatest(ticket)) return;
          setAudio(answer);
          if (!keepMark) setFailedPath(null);
        },
        (error) => {
          reportFailure(error);
          if (live.current && counter.isLatest(ticket)) setFailedPath('audio');
        },
      );
    },
    [counter],
  );
  useEffect(() => {
    void load();
  }, [load]);
  useNativeEvent<AudioSection>('audio-settings-changed', (payload) => {
    counter.next();
    setAudio(payload);
  });

  const write = (path: string, value: unknown) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    writeList([{ path, value }])
      .then(
        () => load(),
        (error) => {
          reportFailure(error);
          if (live.current) setFailedPath(path);
          return load(true);
        },
      )
      .finally(() => {
        savingRef.current = false;
        if (live.current) setSaving(false);
      });
  };

  const showFailure = failedPath !== null && (failedPath === 'audio' || failedPath.startsWith('audio.'));
  return (
    <Block title={translate('settings.audio.title')}>
      <Row
        label={translate('settings.audio.master')}
        help={translate('settings.audio.description')}
        wide={
          audio === null ? (
            <span className="settings-row-help">{translate('settings.audio.loading')}</span>
          ) : (
            <span className="settings-audio-master">
              <NumberControl
                row={SYSTEM.volume}
                value={audio.volume}
                disabled={saving}
                onChange={(volume) => write('audio.volume', volume)}
              />
              <span aria-hidden="true">%</span>
              <label className="settings-inline-switch">
                <SwitchControl
                  row={SYSTEM.muted}
                  checked={audio.muted}
                  disabled={saving}
                  onChange={(muted) => write('audio.muted', muted)}
                />
                <span aria-hidden="true">{rowText(SYSTEM.muted).label}</span>
              </label>
            </span>
          )
        }
      />
      {audio !== null && (
        <SwitchRow
          row={SYSTEM.notificationSounds}
          checked={audio.notificationSounds}
          disabled={saving}
          onChange={(on) => write('audio.notificationSounds', on)}
        />
      )}
      {showFailure && (
        <Alert>
          <span>{translate('settings.audio.failed')}</span>{' '}
          <button type="button" className="kv-btn kv-btn--ghost" onClick={() => void load()}>
            {translate('settings.plugins.retry')}
          </button>
        </Alert>
      )}
    </Block>
  );
}

// One page at the full width: the notification block (whose reset is the page's) and korvel's
// own audio.
function AudioSectionPage() {
  return (
    <Page title={translate('settings.page.audio')} onReset={resetNotifications}>
      <NotificationsBlock />
      <AudioBlock />
    </Page>
  );
}

const RENDERING_STATUS: Record<string, string> = {
  native: 'settings.system.renderingNativeActive',
  pinned: 'settings.system.renderingPinnedActive',
  software: 'settings.system.renderingSoftwareActive',
};

export function RuntimeRow({ status }: { status: RuntimeStatus | null }) {
  const label = translate('settings.system.runtime');
  // What runs the plugins on this machine, once the runtime has said so.
  const help = translate(status?.python === 'system' ? 'settings.system.runtimeSystemPython' : 'settings.system.runtimeDescription');
  if (status?.state === 'installing') {
    return (
      <Row
        label={label}
        help={help}
        control={
          <span className="settings-runtime">
            <progress aria-label={translate('settings.system.runtimeInstalling')} />
            <span>{translate('settings.system.runtimeInstalling')}</span>
            {status.detail ? <span className="settings-row-help">{status.detail}</span> : null}
          </span>
        }
      />
    );
  }
  if (status?.state === 'failed') {
    const key =
      status.kind === 'offline'
        ? 'settings.system.runtimeOffline'
        : status.kind === 'uvMissing'
          ? 'settings.system.runtimeUvMissing'
          : 'settings.system.runtimeFailed';
    return (
      <Row
        label={label}
        help={help}
        wide={
          <div className="settings-runtime-failed">
            <span className="kv-alert kv-alert--danger" role="alert" title={status.message ?? undefined}>
              {translate(key)}
            </span>
            <button
              type="button"
              className="kv-btn settings-runtime-retry"
              onClick={() => void invokeCommand('retry_provisioning').catch(reportFailure)}
            >
              {translate('settings.system.runtimeRetry')}
            </button>
          </div>
        }
      />
    );
  }
  const text = status?.state === 'ready' ? 'settings.system.runtimeReady' : 'settings.system.runtimeAbsent';
  return <Row label={label} help={help} control={<span className="settings-runtime">{translate(text)}</span>} />;
}

const mcpDefaultPort = settingValue('mcp.port').default as number;

function AdvancedSection() {
  const [view, setView] = useSystemSettings();
  const runtime = useShell((s) => s.runtimeStatus);
  const mcp = view?.mcp;
  const rendering = view?.rendering ?? null;
  const reset = async () => {
    await writeList(resetItemsFor('advanced'));
    if (view) {
      setView({
        ...view,
        mcp: { enabled: settingValue('mcp.enabled').default as boolean, port: mcpDefaultPort },
        rendering: view.rendering ? { ...view.rendering, mode: 'auto' } : view.rendering,
      });
    }
  };
  const mcpOff = mcp !== undefined && !mcp.enabled;
  const renderingText = rowText(SYSTEM.rendering);
  return (
    <Page title={translate('settings.page.advanced')} onReset={reset}>
      <Block title={translate('settings.system.agent')}>
        <SwitchRow
          row={SYSTEM.mcp}
          checked={mcp?.enabled ?? false}
          disabled={!mcp}
          onChange={(enabled) => {
            if (!view || !mcp) return;
            setView({ ...view, mcp: { ...mcp, enabled } });
            void writeNow('mcp.enabled', enabled);
          }}
        />
        <NumberRow
          row={SYSTEM.mcpPort}
          value={mcp?.port ?? mcpDefaultPort}
          disabled={!mcp}
          disabledReason={mcpOff ? translate('settings.system.mcpOff') : undefined}
          onChange={(port) => {
            if (!view || !mcp) return;
            setView({ ...view, mcp: { ...mcp, port } });
            writeLater('mcp.port', port);
          }}
        />
      </Block>
      {rendering && (
        <Block title={translate('settings.system.rendering')}>
          <Row
            {...renderingText}
            wide={
              <div className="settings-rendering">
                <ChoiceGroup<RenderingMode>
                  label={renderingText.label}
                  choices={rowChoices<RenderingMode>(SYSTEM.rendering, (mode) => ({ label: translate(RENDERING_LABELS[mode]) }))}
                  value={rendering.mode}
                  onChoose={(mode) => {
                    if (!view) return;
                    setView({ ...view, rendering: { ...rendering, mode } });
                    void writeNow('rendering', mode);
                  }}
                />
                {RENDERING_STATUS[rendering.applied] && (
                  <span className="settings-row-help">{translate(RENDERING_STATUS[rendering.applied])}</span>
                )}
                {rendering.mode !== rendering.startupMode && (
                  <span className="kv-alert kv-alert--warn" role="status">
                    {translate('settings.system.renderingRestart')}
                  </span>
                )}
              </div>
            }
          />
        </Block>
      )}
      <Block title={translate('settings.system.runtime')}>
        <RuntimeRow status={runtime} />
      </Block>
    </Page>
  );
}

export function SystemPage({ section }: { section: SystemSection }) {
  if (section === 'general') return <GeneralSection />;
  if (section === 'audio') return <AudioSectionPage />;
  return <AdvancedSection />;
}
