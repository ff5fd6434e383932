// The theme library: save the current look under a name (with a copy at a chosen path),
// import a theme file (from the button or dropped on the window), export and delete, and
// pick the active theme from the cards.
import { useEffect, useRef, useState } from 'react';
import { invokeCommand, showNotice } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import { Alert, Block, ConfirmRow, Page, Row } from '../blocks';
import { themeDisplayName, themeNameFromPath, themeNameSlug } from '../model/appearance';
import { CUSTOMIZATION_KEYS, hasCustomization, type ThemeInfo } from '../model/design';
import { resetItemsFor } from '../model/resets';
import { flushWrites, removeTokens, writeList, writeNow } from '../writes';
import { UpdateLink } from '../store/shared';
import { ThemeMiniature, ThemeSwatches, useThemeList } from './designShared';

interface ThemeCopyResult {
  themes: ThemeInfo[];
  document: string;
  path: string;
  fileError: string | null;
}

interface SaveResult {
  /** The theme the file holds: its line goes when that theme is deleted. */
  theme: string;
  path: string;
  fileError: string | null;
  document: string | null;
}

type Question =
  | { kind: 'overwrite'; id: string }
  | { kind: 'delete'; name: string }
  | { kind: 'import'; path: string };

const chooseFile = (purpose: 'themeSave' | 'themeImport', suggested?: string) =>
  invokeCommand<string | null, 'choose_settings_file'>('choose_settings_file', suggested === undefined ? { purpose } : { purpose, suggested });

/** Why a typed name cannot be saved, or null when it can (an empty field says nothing). */
export function nameProblem(text: string, themes: readonly ThemeInfo[]): string | null {
  if (text === '') return null;
  const id = themeNameSlug(text);
  if (id === null) return 'settings.themes.nameInvalid';
  if (themes.some((t) => t.name === id && t.source === 'bundled')) return 'settings.themes.nameBundled';
  return null;
}

export function ThemesPage() {
  const [themes, setThemes, listed] = useThemeList();
  const active = useShell((s) => s.theme);
  const tokens = useShell((s) => s.appearance.tokens);
  const dropped = useShell((s) => s.themeImportPath);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [result, setResult] = useState<SaveResult | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const busyRef = useRef(false);
  const importingRef = useRef(false);
  const saveButton = useRef<HTMLButtonElement>(null);
  const importButton = useRef<HTMLButtonElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // One operation of the library at a time; its failure shows under the toolbar.
  const operate = (run: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    run()
      .catch((failure: unknown) => {
        reportFailure(failure);
        if (live.current) setError(errorMessage(failure));
      })
      .finally(() => {
        busyRef.current = false;
        if (!live.current) return;
        setBusy(false);
        setTimeout(() => saveButton.current?.focus(), 0);
      });
  };

  const save = (id: string, overwrite: boolean) =>
    operate(async () => {
      const path = await chooseFile('themeSave', `${id}.json`);
      if (path === null || path === undefined) return;
      await flushWrites();
      const answer = await invokeCommand<ThemeCopyResult, 'save_theme_copy'>('save_theme_copy', { name: id, overwrite, path });
      if (!live.current) return;
      setThemes(answer.themes);
      setResult({ theme: id, path: answer.path, fileError: answer.fileError, document: answer.document });
      setName('');
    });

  const retryCopy = (failed: SaveResult) =>
    operate(async () => {
      if (failed.document === null) return;
      const file = failed.path.replace(/\\/g, '/').split('/').pop() ?? '';
      const suggested = `${themeNameFromPath(file) ?? 'theme'}.json`;
      const path = await chooseFile('themeSave', suggested);
      if (path === null || path === undefined) return;
      await invokeCommand('write_theme_copy', { path, document: failed.document });
      if (live.current) setResult({ theme: failed.theme, path, fileError: null, document: failed.document });
    });

  const exportTheme = (themeName: string) =>
    operate(async () => {
      const path = await chooseFile('themeSave', `${themeName}.json`);
      if (path === null || path === undefined) return;
      const document = await invokeCommand<string, 'theme_file_document'>('theme_file_document', { name: themeName });
      await invokeCommand('write_theme_copy', { path, document });
      if (live.current) setResult({ theme: themeName, path, fileError: null, document });
    });

  const deleteTheme = (themeName: string) =>
    operate(async () => {
      const list = await invokeCommand<ThemeInfo[], 'delete_theme'>('delete_theme', { name: themeName });
      if (!live.current) return;
      setThemes(list);
      setResult((shown) => (shown?.theme === themeName ? null : shown));
    });

  const runImport = (path: string, overwrite: boolean) => {
    if (importingRef.current) return;
    importingRef.current = true;
    setImporting(true);
    setImportError(null);
    invokeCommand<ThemeInfo[], 'import_theme'>('import_theme', { path, overwrite })
      .then((list) => {
        if (!live.current) return;
        setThemes(list);
        importButton.current?.focus();
        return showNotice('settings.themes.imported', 3000);
      })
      .catch((failure: unknown) => {
        reportFailure(failure);
        if (live.current) setImportError(errorMessage(failure));
      })
      .finally(() => {
        importingRef.current = false;
        if (live.current) setImporting(false);
      });
  };

  const startImport = (raw: string) => {
    const path = raw.trim();
    if (path === '' || importingRef.current) return;
    setImportError(null);
    const id = themeNameFromPath(path);
    const existing = id === null ? undefined : themes.find((t) => t.name === id);
    if (existing?.source === 'bundled') {
      setImportError(translate('settings.themes.nameBundled'));
      return;
    }
    if (existing) {
      setQuestion({ kind: 'import', path });
      return;
    }
    runImport(path, false);
  };

  const chooseImport = () => {
    if (importingRef.current) return;
    chooseFile('themeImport').then((path) => {
      if (typeof path === 'string') startImport(path);
    }, reportFailure);
  };

  // A theme file dropped on the window arrives through the store; it is taken once the
  // list is known, so that its name can be checked against the themes there are.
  useEffect(() => {
    if (dropped === null || !listed) return;
    shellStore.getState().setThemeImportPath(null);
    startImport(dropped);
  }, [dropped, listed]);

  const problem = nameProblem(name, themes);
  const id = themeNameSlug(name);
  const onSave = () => {
    if (id === null || problem !== null || busy) return;
    if (themes.some((t) => t.name === id)) setQuestion({ kind: 'overwrite', id });
    else save(id, false);
  };

  const confirmRow = () => {
    if (!question) return null;
    const cancel = () => setQuestion(null);
    if (question.kind === 'overwrite') {
      return (
        <ConfirmRow
          question={translate('settings.themes.saveOverwrite')}
          action={translate('settings.themes.overwrite')}
          onCancel={cancel}
          onConfirm={() => {
            setQuestion(null);
            save(question.id, true);
          }}
        />
      );
    }
    if (question.kind === 'import') {
      return (
        <ConfirmRow
          question={translate('settings.themes.importOverwrite')}
          action={translate('settings.themes.overwrite')}
          onCancel={cancel}
          onConfirm={() => {
            setQuestion(null);
            runImport(question.path, true);
          }}
        />
      );
    }
    return (
      <ConfirmRow
        question={translate('settings.themes.deleteConfirm')}
        action={translate('settings.themes.delete')}
        onCancel={cancel}
        onConfirm={() => {
          setQuestion(null);
          deleteTheme(question.name);
        }}
      />
    );
  };

  return (
    <Page title={translate('settings.page.themes')} onReset={() => writeList(resetItemsFor('themes'))}>
      <Block title={translate('settings.design.theme')}>
        <div className="settings-theme-toolbar">
          <input
            className="kv-input settings-theme-name"
            aria-label={translate('settings.themes.saveTitle')}
            placeholder={translate('settings.themes.savePlaceholder')}
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') onSave();
            }}
          />
          <button
            ref={saveButton}
            type="button"
            className="kv-btn"
            disabled={busy || id === null || problem !== null}
            onClick={onSave}
          >
            {translate('settings.themes.save')}
          </button>
          <button ref={importButton} type="button" className="kv-btn kv-btn--ghost" disabled={importing} onClick={chooseImport}>
            {translate('settings.themes.import')}
          </button>
        </div>
        <span className="settings-row-help">{translate('settings.themes.saveDescription')}</span>
        {problem && <Alert>{translate(problem)}</Alert>}
        {confirmRow()}
        {error && <Alert>{error}</Alert>}
        {importError && <Alert>{importError}</Alert>}
        {result &&
          (result.fileError === null ? (
            <div className="settings-theme-result" role="status">
              {translate('settings.themes.savedCopy')} <code>{result.path}</code>
            </div>
          ) : (
            <Alert>
              {translate('settings.themes.copyFailed')} <code>{result.path}</code> {result.fileError}{' '}
              <button type="button" className="kv-btn kv-btn--ghost" disabled={busy} onClick={() => retryCopy(result)}>
                {translate('settings.themes.retryCopy')}
              </button>
            </Alert>
          ))}
        {hasCustomization(tokens) && (
          <div className="settings-theme-customized">
            <span className="kv-badge settings-badge">{translate('settings.design.customized')}</span>
            <button type="button" className="kv-btn kv-btn--ghost" onClick={() => removeTokens(CUSTOMIZATION_KEYS)}>
              {translate('settings.design.resetOverrides')}
            </button>
          </div>
        )}
        <ul className="settings-theme-cards">
          {themes.map((theme) => {
            const isActive = theme.name === active;
            const state = isActive
              ? 'settings.themes.active'
              : theme.source === 'bundled'
                ? 'settings.themes.bundled'
                : 'settings.themes.custom';
            const title = themeDisplayName(theme);
            const unreadable = theme.problem?.unreadable === true;
            return (
              // The whole card applies the theme (its title button is the keyboard's way in);
              // the buttons among its actions do their own thing. A file nothing of which can
              // be read would only draw another theme's look, so it cannot be chosen.
              <li
                key={theme.name}
                className="settings-theme-card"
                data-active={isActive ? '' : undefined}
                onClick={(event) => {
                  if (event.target instanceof Element && event.target.closest('.settings-theme-actions')) return;
                  if (!isActive && !unreadable) void writeNow('theme', theme.name);
                }}
              >
                <button type="button" className="settings-theme-select" aria-pressed={isActive} disabled={!isActive && unreadable}>
                  <span className="settings-theme-title">{title}</span>
                  <span className="settings-theme-state">{translate(state)}</span>
                </button>
                {theme.problem && <Alert>{theme.problem.message}</Alert>}
                <ThemeMiniature theme={theme} />
                <ThemeSwatches colors={theme.colors} />
                <span className="settings-theme-actions">
                  <UpdateLink kind="theme" id={theme.name} />
                  <button type="button" className="kv-btn kv-btn--ghost" disabled={busy} onClick={() => exportTheme(theme.name)}>
                    {translate('settings.themes.export')}
                  </button>
                  {theme.source === 'dropin' && (
                    <button
                      type="button"
                      className="kv-btn kv-btn--danger"
                      disabled={busy}
                      onClick={() => setQuestion({ kind: 'delete', name: theme.name })}
                    >
                      {translate('settings.themes.delete')}
                    </button>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      </Block>
      <Block title={translate('settings.themes.communityTitle')}>
        <Row
          label={translate('settings.themes.communityTitle')}
          help={translate('settings.themes.storeTeaser')}
          control={
            <button
              type="button"
              className="kv-btn kv-btn--ghost"
              onClick={() => shellStore.getState().setSettingsGroup('design/themes')}
            >
              {translate('settings.themes.storeTeaserAction')}
            </button>
          }
        />
      </Block>
    </Page>
  );
}
