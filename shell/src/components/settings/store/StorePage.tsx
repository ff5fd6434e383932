// The store page of one kind of item (plugins or themes): the header with its refresh, the
// catalog line, and either the list of entries with search and sorting or the detail view
// of the entry the window store names.
import { memo, useEffect, useRef, useState } from 'react';
import { ArrowLeft, RefreshCw } from 'lucide-react';
import { dateLocale, fill, translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import { Alert, Page } from '../blocks';
import type { StoreKind } from '../navigation';
import { useStoreOverview, useViewActions, type AskedAction, type AskOverview } from './actions';
import { StoreDetailView } from './StoreDetailView';
import {
  SORT_KEYS,
  SORT_LABELS,
  entryState,
  extraUpdateLine,
  matchesSearch,
  mediumDate,
  mediumDateTime,
  sortEntries,
  type InstallProgress,
  type SortKey,
  type StoreAction,
  type StoreListing,
  type StoreOverview,
} from './model';
import { ActionButtons, ActionConfirm, MetaLine, Stars, StateBadge, StoreImage, StoreThemePreview } from './parts';
import { InstallProgressLine } from './shared';

const listPage = (kind: StoreKind) => (kind === 'plugin' ? 'plugins/store' : 'bar/community');

export function CatalogLine({ overview, language }: { overview: StoreOverview; language: string }) {
  const locale = dateLocale(language);
  const checked = mediumDateTime(overview.fetchedAt, locale);
  if (overview.catalogState === 'unavailable') {
    return (
      <Alert tone="warn">
        {translate('settings.store.catalogUnavailable')}
        {overview.lastError && <> {fill(translate('settings.store.catalogError'), { error: overview.lastError })}</>}
      </Alert>
    );
  }
  const text =
    overview.catalogState === 'stale'
      ? fill(translate('settings.store.catalogStale'), { checked })
      : fill(translate('settings.store.catalogFresh'), { generated: mediumDate(overview.generatedAt, locale), checked });
  return <p className="settings-store-catalog settings-row-help">{text}</p>;
}

interface EntryProps {
  entry: StoreListing;
  language: string;
  disabled: boolean;
  asked: AskedAction | null;
  progress: InstallProgress | null;
  onAsk(id: string, action: StoreAction): void;
  onCancel(): void;
  onConfirm(entry: StoreListing, action: StoreAction): void;
  onDetails(entry: StoreListing): void;
}

// A row renders again only when something it shows changed, so that a keystroke in the
// search re-renders the list, not every row.
const ListEntry = memo(function ListEntry({ entry, language, disabled, asked, progress, onAsk, onCancel, onConfirm, onDetails }: EntryProps) {
  const state = entryState(entry);
  const theme = entry.kind === 'theme';
  const extra = extraUpdateLine(entry, state);
  const side = (
    <div className="settings-store-side">
      {!theme && <Stars count={entry.repo?.stars ?? 0} language={language} />}
      <button type="button" className="kv-btn kv-btn--ghost" data-store-details={entry.id} onClick={() => onDetails(entry)}>
        {translate('settings.store.details')}
      </button>
      <ActionButtons entry={entry} state={state} disabled={disabled} onAsk={onAsk} />
    </div>
  );
  return (
    <li className="settings-store-entry" data-kind={entry.kind} data-entry-id={entry.id} data-state={state}>
      <div className="settings-store-entry-main">
        {!theme && <StoreImage src={entry.icon} alt={entry.name} kind="icon" />}
        <div className="settings-store-entry-text">
          <span className="settings-store-entry-head">
            <h4 className="settings-store-name">{entry.name}</h4>
            <StateBadge entry={entry} state={state} />
            {theme && <Stars count={entry.repo?.stars ?? 0} language={language} />}
          </span>
          <MetaLine entry={entry} language={language} />
          <p className="settings-store-description">{entry.description}</p>
          {extra && <span className="settings-store-extra">{extra}</span>}
        </div>
        {theme ? (
          <div className="settings-store-theme-side">
            <StoreThemePreview entry={entry} onOpen={() => onDetails(entry)} />
            {side}
          </div>
        ) : (
          side
        )}
      </div>
      {progress && <InstallProgressLine progress={progress} language={language} />}
      <ActionConfirm entry={entry} state={state} asked={asked} onCancel={onCancel} onConfirm={onConfirm} />
    </li>
  );
});

function StoreList({
  kind,
  overview,
  ask,
  language,
  search,
  sort,
  onSearch,
  onSort,
  focusDetails,
}: {
  kind: StoreKind;
  overview: StoreOverview | null;
  ask: AskOverview;
  language: string;
  search: string;
  sort: SortKey;
  onSearch(text: string): void;
  onSort(key: SortKey): void;
  focusDetails: { id: string } | null;
}) {
  const root = useRef<HTMLDivElement>(null);
  const actions = useViewActions(ask, root);
  const locale = dateLocale(language);
  const all = overview ? overview.entries.filter((e) => e.kind === kind) : [];
  const shown = sortEntries(
    all.filter((e) => matchesSearch(e, search)),
    sort,
    locale,
  );
  const pending = overview?.pending ?? null;
  const disabled = actions.busy || pending !== null;

  // Coming back from an entry's detail view puts the focus on its Details button.
  useEffect(() => {
    if (focusDetails === null) return;
    root.current?.querySelector<HTMLElement>(`[data-store-details="${focusDetails.id}"]`)?.focus();
  }, [focusDetails]);

  const onDetails = useRef((entry: StoreListing) => shellStore.getState().openStoreEntry(entry.kind, entry.id)).current;
  let status: string;
  if (!overview) status = translate('settings.store.loading');
  else status = fill(translate('settings.store.count'), { shown: shown.length, total: all.length });

  return (
    <div ref={root} className="settings-store-list-view">
      <div className="settings-store-toolbar">
        <input
          type="search"
          className="settings-store-search"
          aria-label={translate('settings.store.search')}
          placeholder={translate('settings.store.searchPlaceholder')}
          value={search}
          onChange={(event) => onSearch(event.target.value)}
        />
        <select
          className="settings-store-sort"
          aria-label={translate('settings.store.sortBy')}
          value={sort}
          onChange={(event) => onSort(event.target.value as SortKey)}
        >
          {SORT_KEYS.map((key) => (
            <option key={key} value={key}>
              {translate(SORT_LABELS[key])}
            </option>
          ))}
        </select>
        <span className="settings-store-status" role="status">
          {status}
        </span>
      </div>
      {actions.error && <Alert>{actions.error}</Alert>}
      {overview && overview.catalogState !== 'unavailable' && all.length === 0 && (
        <p className="settings-store-empty">{translate('settings.store.empty')}</p>
      )}
      {overview && all.length > 0 && shown.length === 0 && <p className="settings-store-empty">{translate('settings.store.noMatch')}</p>}
      <ul className="settings-store-list" data-kind={kind}>
        {shown.map((entry) => (
          <ListEntry
            key={entry.id}
            entry={entry}
            language={language}
            disabled={disabled}
            asked={actions.asked?.id === entry.id ? actions.asked : null}
            progress={pending && pending.kind === entry.kind && pending.id === entry.id ? pending : null}
            onAsk={actions.askFor}
            onCancel={actions.cancel}
            onConfirm={actions.run}
            onDetails={onDetails}
          />
        ))}
      </ul>
    </div>
  );
}

export function StorePage({ kind }: { kind: StoreKind }) {
  const { overview, error, refreshing, refresh, ask } = useStoreOverview();
  const selected = useShell((s) => s.settingsStoreEntry);
  const language = useShell((s) => s.language);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortKey>('state');
  // A new object for every return, so that coming back from the same entry twice focuses twice.
  const [focusDetails, setFocusDetails] = useState<{ id: string } | null>(null);
  const entry =
    selected && selected.kind === kind ? (overview?.entries.find((e) => e.kind === kind && e.id === selected.id) ?? null) : null;

  const title = translate(kind === 'theme' ? 'settings.themes.communityTitle' : 'settings.store.title');
  const description = translate(kind === 'theme' ? 'settings.themes.communityDescription' : 'settings.store.description');
  const backToList = (id: string) => {
    setFocusDetails({ id });
    shellStore.getState().setSettingsGroup(listPage(kind));
  };
  const leave = () => shellStore.getState().setSettingsGroup(kind === 'theme' ? 'bar/themes' : 'plugins');

  return (
    <Page title={title}>
      <div className="settings-store-head">
        {!entry && (
          <button type="button" className="kv-btn kv-btn--ghost" data-store-back="" onClick={leave}>
            <ArrowLeft aria-hidden="true" size={14} />
            {fill(translate('settings.store.backTo'), {
              page: translate(kind === 'theme' ? 'settings.page.themes' : 'settings.group.plugins'),
            })}
          </button>
        )}
        <button type="button" className="kv-btn kv-btn--ghost settings-store-refresh" disabled={refreshing} onClick={refresh}>
          <RefreshCw aria-hidden="true" size={14} />
          {translate(refreshing ? 'settings.store.refreshing' : 'settings.store.refresh')}
        </button>
      </div>
      <p className="settings-row-help settings-store-about">{description}</p>
      {error && <Alert>{error}</Alert>}
      {overview && <CatalogLine overview={overview} language={language} />}
      {entry && overview ? (
        <StoreDetailView entry={entry} overview={overview} ask={ask} language={language} onBack={() => backToList(entry.id)} />
      ) : (
        <StoreList
          kind={kind}
          overview={overview}
          ask={ask}
          language={language}
          search={search}
          sort={sort}
          onSearch={setSearch}
          onSort={setSort}
          focusDetails={focusDetails}
        />
      )}
    </Page>
  );
}
