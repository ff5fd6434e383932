// One store entry in full: header with state and actions, the notes on what it needs and how
// it is installed, the theme's preview and screenshots, the facts with what the store
// checked, and the README with the releases.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { invokeCommand } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { dateLocale, fill, translate } from '../../../i18n';
import { Alert } from '../blocks';
import { ReaderView } from '../ReaderView';
import { useViewActions, type AskOverview } from './actions';
import {
  entryState,
  extraUpdateLine,
  mediumDate,
  osNames,
  releaseUrl,
  reportUrl,
  sourceCommitUrl,
  type StoreDetail,
  type StoreListing,
  type StoreOverview,
} from './model';
import { ActionButtons, ActionConfirm, LinkButton, MetaLine, Stars, StateBadge, StoreImage, StoreThemePreview } from './parts';
import { InstallProgressLine } from './shared';

type DetailState = { status: 'loading' } | { status: 'ready'; detail: StoreDetail } | { status: 'failed'; error: string };

const INCOMPATIBLE_TEXT: Record<string, string> = {
  os: 'settings.store.incompatibleOs',
  minKorvel: 'settings.store.incompatibleMinKorvel',
  basePlugin: 'settings.store.incompatibleBasePlugin',
  userPlugin: 'settings.store.incompatibleUserPlugin',
  blocked: 'settings.store.blockedBy',
  bundledTheme: 'settings.store.incompatibleBundledTheme',
};

function Notes({ entry, overview }: { entry: StoreListing; overview: StoreOverview }) {
  const notes: ReactNode[] = [];
  const external = entry.requires?.external ?? [];
  if (external.length > 0) {
    notes.push(
      <Alert key="external" tone="warn">
        <strong>{translate('settings.store.external')}</strong>{' '}
        {fill(translate('settings.store.externalWarning'), { programs: external.join(', ') })}
      </Alert>,
    );
  }
  const installed = entry.installed;
  if (!installed) {
    for (const reason of entry.incompatible) {
      // A blocked listing has its own note below.
      if (reason === 'blocked' && entry.blocked) continue;
      const key = INCOMPATIBLE_TEXT[reason];
      if (!key) continue;
      const text = fill(translate(key), {
        os: osNames(overview.hostOs ? [overview.hostOs] : []),
        required: entry.requires?.korvel ?? '',
        current: overview.appVersion,
        reason: entry.blocked?.reason ?? '',
      });
      notes.push(
        <Alert key={`incompatible-${reason}`} tone="info">
          {text}
        </Alert>,
      );
    }
    if (entry.blocked) {
      notes.push(
        <Alert key="blocked-listing">
          {fill(translate('settings.store.blockedBy'), { reason: entry.blocked.reason })} {translate('settings.store.blockedListing')}
        </Alert>,
      );
    }
  } else if (installed.origin === 'local') {
    notes.push(
      <Alert key="local" tone="info">
        <strong>{translate('settings.store.stateLocal')}</strong> {translate('settings.store.installedLocal')}
      </Alert>,
    );
  } else {
    let line = fill(translate('settings.store.installedVersion'), { version: installed.version, commit: installed.commit.slice(0, 7) });
    if (installed.deactivated) line += ` · ${translate('settings.store.installedOff')}`;
    if (entry.update) line += ` · ${fill(translate('settings.store.updateListed'), { version: entry.update.toVersion })}`;
    notes.push(
      <p key="installed" className="settings-store-installed">
        {line}
      </p>,
    );
    if (installed.blocked) {
      notes.push(
        <Alert key="installed-blocked">
          {fill(translate('settings.store.blockedBy'), { reason: installed.blocked.reason })} {translate('settings.store.installedBlocked')}
        </Alert>,
      );
    }
    if (installed.modified) {
      notes.push(
        <Alert key="modified" tone="warn">
          {translate('settings.store.installedModified')}
        </Alert>,
      );
    }
    if (entry.update?.contentChanged) {
      notes.push(
        <Alert key="content" tone="warn">
          {fill(translate('settings.store.contentChanged'), { version: entry.update.toVersion })}
        </Alert>,
      );
    }
  }
  return notes.length > 0 ? <div className="settings-store-notes">{notes}</div> : null;
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt>{translate(label)}</dt>
      <dd>{children}</dd>
    </>
  );
}

function Facts({ entry, overview, language }: { entry: StoreListing; overview: StoreOverview; language: string }) {
  const locale = dateLocale(language);
  const license = entry.repo.license;
  const fromStoreUnchanged = entry.installed?.origin === 'store' && !entry.installed.modified;
  return (
    <section className="settings-store-facts" aria-label={translate('settings.store.details')}>
      <h4>{translate('settings.store.details')}</h4>
      <dl>
        <Fact label="settings.store.repository">
          <LinkButton url={entry.repo.url}>{entry.repo.nameWithOwner}</LinkButton>
          {entry.repo.archived && <span className="settings-store-tag settings-store-archived">{translate('settings.store.archived')}</span>}
        </Fact>
        <Fact label="settings.store.sourceCommit">
          <LinkButton url={sourceCommitUrl(entry)}>{`${entry.commit.slice(0, 7)} · ${entry.ref}`}</LinkButton>
        </Fact>
        <Fact label="settings.store.author">
          <LinkButton url={entry.author.url}>{entry.author.login}</LinkButton>
        </Fact>
        {entry.runtime && (
          <Fact label="settings.store.runtime">
            {translate(entry.runtime === 'python' ? 'settings.store.runtimePython' : 'settings.store.runtimeExec')}
          </Fact>
        )}
        <Fact label="settings.store.os">{osNames(entry.requires?.os ?? [])}</Fact>
        <Fact label="settings.store.minKorvel">{entry.requires?.korvel ?? translate('settings.store.notDeclared')}</Fact>
        <Fact label="settings.store.license">{license ?? translate('settings.store.notDeclared')}</Fact>
        {entry.repo.pushedAt && <Fact label="settings.store.pushedAt">{mediumDate(entry.repo.pushedAt, locale)}</Fact>}
        <Fact label="settings.store.updatedAt">{mediumDate(entry.updatedAt, locale)}</Fact>
      </dl>
      <h4>{translate('settings.store.trust')}</h4>
      <ul className="settings-store-trust">
        <li>{translate('settings.store.trustPublicSource')}</li>
        {overview.catalogState !== 'unavailable' && <li>{translate('settings.store.trustSignature')}</li>}
        <li>{license ? fill(translate('settings.store.trustLicense'), { license }) : translate('settings.store.trustNoLicense')}</li>
        {fromStoreUnchanged && <li>{translate('settings.store.trustHash')}</li>}
      </ul>
      <LinkButton url={reportUrl(entry)}>{translate('settings.store.report')}</LinkButton>
    </section>
  );
}

function Readme({ state, name }: { state: DetailState; name: string }) {
  let body: ReactNode;
  if (state.status === 'loading') body = <p className="settings-row-help">{translate('settings.store.detailLoading')}</p>;
  else if (state.status === 'failed') body = <Alert>{fill(translate('settings.store.detailFailed'), { error: state.error })}</Alert>;
  else if (state.detail.readmeHtml) body = <ReaderView html={state.detail.readmeHtml} label={name} />;
  else if (state.detail.readme) body = <div className="settings-readme settings-readme-plain">{state.detail.readme}</div>;
  else body = <p className="settings-row-help">{translate('settings.store.readmeNone')}</p>;
  return (
    <section className="settings-store-readme">
      <h4>{translate('settings.store.readme')}</h4>
      {body}
    </section>
  );
}

function Releases({ entry, detail, language }: { entry: StoreListing; detail: StoreDetail | null; language: string }) {
  const releases = detail?.releases ?? [];
  return (
    <section className="settings-store-releases">
      <h4>{translate('settings.store.releases')}</h4>
      {releases.length === 0 ? (
        <p className="settings-row-help">{translate('settings.store.releasesNone')}</p>
      ) : (
        <ul>
          {releases.map((release) => (
            <li key={release.tag}>
              <span className="settings-store-release-version">{release.version}</span>
              <span>{mediumDate(release.publishedAt, dateLocale(language))}</span>
              <LinkButton url={releaseUrl(entry, release.tag)}>{release.tag}</LinkButton>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Gallery({ entry }: { entry: StoreListing }) {
  if (!entry.screenshots || entry.screenshots.length === 0) return null;
  return (
    <section className="settings-store-gallery">
      <h4>{translate('settings.store.gallery')}</h4>
      <ul>
        {entry.screenshots.map((url, i) => (
          <li key={url}>
            <StoreImage src={url} alt={fill(translate('settings.store.galleryAlt'), { name: entry.name, n: i + 1 })} kind="screenshot" />
          </li>
        ))}
      </ul>
    </section>
  );
}

export function StoreDetailView({
  entry,
  overview,
  ask,
  language,
  onBack,
}: {
  entry: StoreListing;
  overview: StoreOverview;
  ask: AskOverview;
  language: string;
  onBack(): void;
}) {
  const root = useRef<HTMLDivElement>(null);
  const actions = useViewActions(ask, root);
  const [state, setState] = useState<DetailState>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    setState({ status: 'loading' });
    invokeCommand<StoreDetail, 'store_detail'>('store_detail', { kind: entry.kind, id: entry.id }).then(
      (detail) => {
        if (live) setState({ status: 'ready', detail: detail ?? { readme: null, readmeHtml: null, releases: [] } });
      },
      (failure: unknown) => {
        reportFailure(failure);
        if (live) setState({ status: 'failed', error: errorMessage(failure) });
      },
    );
    return () => {
      live = false;
    };
  }, [entry.kind, entry.id]);

  const entryStateNow = entryState(entry);
  const theme = entry.kind === 'theme';
  const pending = overview.pending;
  const progress = pending && pending.kind === entry.kind && pending.id === entry.id ? pending : null;
  const disabled = actions.busy || pending !== null;
  const extra = extraUpdateLine(entry, entryStateNow);
  const buttons = (
    <div className="settings-store-actions">
      <ActionButtons entry={entry} state={entryStateNow} disabled={disabled} onAsk={actions.askFor} />
    </div>
  );
  const detail = state.status === 'ready' ? state.detail : null;
  const hasReadme = state.status !== 'ready' || Boolean(detail?.readmeHtml || detail?.readme);
  const hasReleases = (detail?.releases?.length ?? 0) > 0;
  const readme = <Readme state={state} name={entry.name} />;
  const releases = <Releases entry={entry} detail={detail} language={language} />;
  const facts = <Facts entry={entry} overview={overview} language={language} />;

  return (
    <div ref={root} className="settings-store-detail" data-kind={entry.kind} data-entry-id={entry.id} data-state={entryStateNow}>
      <button type="button" className="kv-btn kv-btn--ghost" data-store-back="" onClick={onBack}>
        <ArrowLeft aria-hidden="true" size={14} />
        {translate('settings.store.back')}
      </button>
      <header className="settings-store-detail-head">
        {(!theme || entry.icon) && <StoreImage src={entry.icon} alt={entry.name} kind="icon" />}
        <div className="settings-store-entry-text">
          <span className="settings-store-entry-head">
            <h3 className="settings-store-name">{entry.name}</h3>
            <StateBadge entry={entry} state={entryStateNow} />
            {!theme && <Stars count={entry.repo?.stars ?? 0} language={language} />}
          </span>
          <MetaLine entry={entry} language={language} />
          <p className="settings-store-description">{entry.description}</p>
          {entry.keywords?.length > 0 && (
            <span className="settings-store-keywords">
              {entry.keywords.map((keyword) => (
                <span key={keyword} className="settings-store-tag">{`#${keyword}`}</span>
              ))}
            </span>
          )}
          {extra && <span className="settings-store-extra">{extra}</span>}
        </div>
        {!theme && buttons}
      </header>
      {actions.error && <Alert>{actions.error}</Alert>}
      {progress && <InstallProgressLine progress={progress} language={language} />}
      <ActionConfirm entry={entry} state={entryStateNow} asked={actions.asked} onCancel={actions.cancel} onConfirm={actions.run} />
      <Notes entry={entry} overview={overview} />
      {theme && (
        <div className="settings-store-theme-side">
          <StoreThemePreview entry={entry} />
          {buttons}
        </div>
      )}
      <Gallery entry={entry} />
      {theme ? (
        <div className="settings-store-columns" data-layout="stacked">
          {facts}
          {hasReadme && readme}
          {hasReleases && releases}
        </div>
      ) : (
        <div className="settings-store-columns" data-layout="side">
          <div className="settings-store-column">
            {readme}
            {releases}
          </div>
          {facts}
        </div>
      )}
    </div>
  );
}
