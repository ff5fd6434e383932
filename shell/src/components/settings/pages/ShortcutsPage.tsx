// The shortcuts page: the pinned list (rename in place, move, unpin), the ways to add a pin
// (application search, Computer and Trash, a website, a separator) and the reset that
// removes every pin. Pins change through the shortcut commands or by writing the whole
// `shortcuts.pinned` list; the store follows the settings event that comes back.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { ArrowDown, ArrowUp, Minus, Pencil, X } from 'lucide-react';
import { invokeCommand } from '../../../bridge/commands';
import { errorText } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { useShell } from '../../../state/store';
import type { ShortcutEntry, ShortcutPin } from '../../../state/types';
import { Alert, Block, Page, Row } from '../blocks';
import { rowText, type ControlRow } from '../controls';
import {
  appIconKey,
  createAppSearch,
  movedItem,
  pinDisplayLabel,
  renamedEntries,
  websiteAddress,
  type AppRecord,
  type AppSearchState,
} from '../model/shortcuts';
import { writeList, writeNow } from '../writes';

/** The one setting this page shows: the pinned list, edited by the list below. */
const PINNED = {
  path: 'shortcuts.pinned',
  kind: 'list',
  labelKey: 'settings.shortcuts.pinned',
  helpKey: 'settings.shortcuts.pinnedDescription',
} as const satisfies ControlRow;
export const SHORTCUTS_CONTROLS: readonly ControlRow[] = [PINNED];

// Application icons for as long as the window lives: each is asked for once; a failed
// request is forgotten, so the next showing asks again.
const iconCache = new Map<string, string | null>();
const iconRequests = new Map<string, Promise<string | null>>();

function requestIcon(app: AppRecord, key: string): Promise<string | null> {
  let request = iconRequests.get(key);
  if (!request) {
    const args = app.desktopId ? { desktopId: app.desktopId } : { path: app.path };
    request = invokeCommand<string | null, 'get_app_icon'>('get_app_icon', args).then(
      (icon) => {
        const value = typeof icon === 'string' && icon !== '' ? icon : null;
        iconCache.set(key, value);
        return value;
      },
      (error: unknown) => {
        iconRequests.delete(key);
        throw error;
      },
    );
    iconRequests.set(key, request);
  }
  return request;
}

function AppIcon({ app }: { app: AppRecord }) {
  const key = appIconKey(app);
  const [icon, setIcon] = useState<string | null>(key ? (iconCache.get(key) ?? null) : null);
  useEffect(() => {
    if (!key) return;
    if (iconCache.has(key)) {
      setIcon(iconCache.get(key) ?? null);
      return;
    }
    let live = true;
    requestIcon(app, key).then((value) => {
      if (live) setIcon(value);
    }, reportFailure);
    return () => {
      live = false;
    };
    // The key names the application; the record itself may be a new object each search.
  }, [key]);
  return (
    <span className="settings-shortcut-icon" aria-hidden="true">
      {icon ? <img src={icon} alt="" /> : <span className="settings-letter-badge">{app.name.charAt(0).toUpperCase()}</span>}
    </span>
  );
}

function PinIcon({ pin, label }: { pin: ShortcutPin; label: string }) {
  // Icons arrive as data: URLs; anything else is not loaded in a window that can install code.
  const icon = Array.isArray(pin.icons) ? pin.icons.find((i) => typeof i === 'string' && i.startsWith('data:')) : undefined;
  if (pin.separator) {
    return (
      <span className="settings-shortcut-icon" aria-hidden="true">
        <Minus size={16} />
      </span>
    );
  }
  return (
    <span className="settings-shortcut-icon" aria-hidden="true">
      {icon ? <img src={icon} alt="" /> : <span className="settings-letter-badge">{label.charAt(0).toUpperCase()}</span>}
    </span>
  );
}

function RenameField({ label, onSave, onClose }: { label: string; onSave(text: string): void; onClose(): void }) {
  const [text, setText] = useState(label);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      // The window would close on Escape; here it only closes the field.
      event.preventDefault();
      onClose();
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSave(text);
  };
  return (
    <form className="settings-shortcut-rename" onSubmit={submit}>
      <input
        ref={input}
        className="kv-input"
        aria-label={translate('settings.shortcuts.rename')}
        placeholder={label}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <button type="submit" className="kv-btn">
        {translate('settings.shortcuts.renameSave')}
      </button>
      <button type="button" className="kv-btn kv-btn--ghost" onClick={onClose}>
        {translate('settings.cancel')}
      </button>
    </form>
  );
}

function PinnedList() {
  const { pinned, entries } = useShell((s) => s.shortcuts);
  const [renaming, setRenaming] = useState<number | null>(null);
  if (pinned.length === 0) return <p className="settings-row-help">{translate('shortcuts.empty')}</p>;
  const move = (index: number, to: number) => void writeNow(PINNED.path, movedItem(entries, index, to));
  const unpin = (pin: ShortcutPin, entry: ShortcutEntry | undefined) => {
    const id = entry?.id ?? pin.id;
    // A pin without an id is refused by the native side, as it always was.
    invokeCommand('unpin_shortcut', { id: id as string }).catch(reportFailure);
  };
  return (
    <ul className="settings-shortcut-list">
      {pinned.map((pin, index) => {
        const entry = entries[index];
        const separator = pin.separator === true || entry?.separator === true;
        const label = separator ? translate('settings.shortcuts.separator') : pinDisplayLabel(pin, entry, translate);
        return (
          <li key={entry?.id ?? pin.id ?? index} className="settings-shortcut-row">
            <PinIcon pin={{ ...pin, separator }} label={label} />
            {renaming === index ? (
              <RenameField
                label={label}
                onClose={() => setRenaming(null)}
                onSave={(text) => {
                  setRenaming(null);
                  void writeNow(PINNED.path, renamedEntries(entries, index, text));
                }}
              />
            ) : (
              <span className="settings-shortcut-label">{label}</span>
            )}
            <span className="settings-shortcut-actions">
              {!separator && renaming !== index && (
                <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.shortcuts.rename')}: ${label}`} title={translate('settings.shortcuts.rename')} onClick={() => setRenaming(index)}>
                  <Pencil aria-hidden="true" size={14} />
                </button>
              )}
              <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.moveUp')}: ${label}`} title={translate('settings.moveUp')} disabled={index === 0} onClick={() => move(index, index - 1)}>
                <ArrowUp aria-hidden="true" size={14} />
              </button>
              <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.moveDown')}: ${label}`} title={translate('settings.moveDown')} disabled={index === pinned.length - 1} onClick={() => move(index, index + 1)}>
                <ArrowDown aria-hidden="true" size={14} />
              </button>
              <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.shortcuts.unpin')}: ${label}`} title={translate('settings.shortcuts.unpin')} onClick={() => unpin(pin, entry)}>
                <X aria-hidden="true" size={14} />
              </button>
            </span>
          </li>
        );
      })}
    </ul>
  );
}

const listApps = (query: string) =>
  invokeCommand<AppRecord[], 'list_apps'>('list_apps', query === '' ? undefined : { query });

function pinApp(app: AppRecord): Promise<unknown> {
  const args = app.desktopId ? { desktopId: app.desktopId } : { path: app.path };
  return invokeCommand('pin_shortcut', args);
}

function AppSearch() {
  const [text, setText] = useState('');
  const [state, setState] = useState<AppSearchState>({ state: 'idle' });
  // Why the last Pin failed ("this shortcut is already pinned …"), in the command's words.
  const [pinFailure, setPinFailure] = useState<string | null>(null);
  const search = useRef<ReturnType<typeof createAppSearch> | null>(null);
  useEffect(() => {
    const s = createAppSearch(listApps, setState, reportFailure);
    search.current = s;
    return () => s.dispose();
  }, []);
  const label = translate('settings.shortcuts.search');
  return (
    <div className="settings-app-search">
      <input
        type="search"
        className="kv-input"
        aria-label={label}
        placeholder={label}
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          setPinFailure(null);
          search.current?.change(event.target.value);
        }}
      />
      {state.state === 'searching' && <span className="settings-row-help">{translate('settings.shortcuts.searching')}</span>}
      {state.state === 'failed' && <Alert>{translate('settings.shortcuts.searchFailed')}</Alert>}
      {state.state === 'done' && state.apps.length === 0 && (
        <span className="settings-row-help">{translate('settings.shortcuts.noResults')}</span>
      )}
      {state.state === 'done' && state.apps.length > 0 && (
        <ul className="settings-app-results">
          {state.apps.map((app) => (
            <li key={appIconKey(app) ?? app.name} className="settings-app-result">
              <AppIcon app={app} />
              <span className="settings-app-text">
                <span className="settings-app-name">{app.name}</span>
                {app.comment && <span className="settings-row-help">{app.comment}</span>}
              </span>
              <button type="button" className="kv-btn kv-btn--ghost" aria-label={`${translate('settings.shortcuts.pin')}: ${app.name}`} onClick={() => {
                  setPinFailure(null);
                  pinApp(app).catch((error: unknown) => {
                    reportFailure(error);
                    setPinFailure(errorText(error));
                  });
                }}
              >
                {translate('settings.shortcuts.pin')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {pinFailure !== null && <Alert>{pinFailure}</Alert>}
    </div>
  );
}

function WebsiteForm() {
  const [text, setText] = useState('');
  const [failed, setFailed] = useState(false);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const url = websiteAddress(text);
    if (url === null) return;
    invokeCommand('pin_shortcut', { url }).then(
      () => setText(''),
      (error: unknown) => {
        reportFailure(error);
        setFailed(true);
      },
    );
  };
  return (
    <form className="settings-website-form" onSubmit={submit}>
      <input
        className="kv-input"
        aria-label={translate('settings.shortcuts.website')}
        placeholder={translate('settings.shortcuts.websitePlaceholder')}
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          setFailed(false);
        }}
      />
      <button type="submit" className="kv-btn">
        {translate('settings.shortcuts.addWebsite')}
      </button>
      {failed && <Alert>{translate('settings.shortcuts.websiteFailed')}</Alert>}
    </form>
  );
}

const pinSpecial = (special: 'computer' | 'trash') =>
  invokeCommand('pin_special_shortcut', { special }).catch(reportFailure);

export function ShortcutsPage() {
  const pinned = rowText(PINNED);
  return (
    <Page
      title={translate('settings.group.shortcuts')}
      resetQuestion={translate('settings.shortcuts.resetConfirm')}
      onReset={() => writeList([{ path: PINNED.path, value: [] }])}
    >
      <Block title={pinned.label}>
        <span className="settings-row-help">{pinned.help}</span>
        <PinnedList />
      </Block>
      <Block title={translate('settings.shortcuts.add')}>
        <Row label={translate('settings.shortcuts.search')} help={translate('settings.shortcuts.searchDescription')} wide={<AppSearch />} />
        <Row
          label={translate('settings.shortcuts.special')}
          help={translate('settings.shortcuts.specialDescription')}
          control={
            <span className="settings-inline-buttons">
              <button type="button" className="kv-btn kv-btn--ghost" onClick={() => void pinSpecial('computer')}>
                {translate('settings.shortcuts.specialComputer')}
              </button>
              <button type="button" className="kv-btn kv-btn--ghost" onClick={() => void pinSpecial('trash')}>
                {translate('settings.shortcuts.specialTrash')}
              </button>
            </span>
          }
        />
        <Row label={translate('settings.shortcuts.website')} help={translate('settings.shortcuts.websiteDescription')} wide={<WebsiteForm />} />
        <Row
          label={translate('settings.shortcuts.separator')}
          help={translate('settings.shortcuts.separatorDescription')}
          control={
            <button
              type="button"
              className="kv-btn kv-btn--ghost"
              onClick={() => invokeCommand('pin_shortcut', { separator: true }).catch(reportFailure)}
            >
              {translate('settings.shortcuts.addSeparator')}
            </button>
          }
        />
      </Block>
    </Page>
  );
}
