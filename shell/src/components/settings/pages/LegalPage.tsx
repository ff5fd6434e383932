// The legal documents (terms of use, licence, privacy notice) and, while the current terms
// wait for acceptance, the language choice and the accept and decline actions.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure } from '../../../diagnostics/pageLog';
import { dateLocale, fill, translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import { ConfirmRow, LanguageChoice, Row, useOfferedLanguages } from '../blocks';
import { ReaderView } from '../ReaderView';

export interface LegalDocument {
  title: string;
  updated: string | null;
  html: string;
}

export interface LegalStatus {
  required: boolean;
  termsVersion: string;
  privacyVersion: string;
  acceptedAt: number | null;
  terms: LegalDocument;
  privacy: LegalDocument;
  license: LegalDocument;
}

const TABS = [
  { id: 'terms', labelKey: 'settings.legal.tabTerms' },
  { id: 'license', labelKey: 'settings.legal.tabLicense' },
  { id: 'privacy', labelKey: 'settings.legal.tabPrivacy' },
] as const;
type TabId = (typeof TABS)[number]['id'];

// A calendar date ("2026-09-07", optionally with a time) as a point in time, or null.
function parseDate(text: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}(?:$|[T ])/.test(text)) return null;
  const time = Date.parse(text.length === 10 ? `${text}T00:00:00Z` : text);
  return Number.isNaN(time) ? null : new Date(time);
}

/** A date text as a long date in UTC in the interface language; other text as it is. */
export function longDate(text: string, language: string): string {
  const date = parseDate(text);
  if (!date) return text;
  return new Intl.DateTimeFormat(dateLocale(language), { dateStyle: 'long', timeZone: 'UTC' }).format(date);
}

/** The acceptance time as a medium date and a short time in the interface language. */
export function acceptanceTime(ms: number, language: string): string {
  return new Intl.DateTimeFormat(dateLocale(language), { dateStyle: 'medium', timeStyle: 'short' }).format(
    new Date(ms),
  );
}

/** The sentence above the documents, or null when there is none. */
export function statusLine(status: LegalStatus, language: string): string | null {
  if (status.required) {
    return translate(status.acceptedAt === null ? 'settings.legal.hint' : 'settings.legal.hintUpdated');
  }
  if (status.acceptedAt === null) return null;
  return fill(translate('settings.legal.acceptedOn'), {
    date: acceptanceTime(status.acceptedAt, language),
    version: longDate(status.termsVersion, language),
  });
}

export function LegalPage() {
  const language = useShell((s) => s.language);
  const [status, setStatus] = useState<LegalStatus | null>(null);
  const languages = useOfferedLanguages();
  const [tab, setTab] = useState<TabId>('terms');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let live = true;
    invokeCommand<LegalStatus, 'legal_status'>('legal_status').then((answer) => {
      if (live) setStatus(answer);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, []);

  if (!status) return <p className="settings-legal-loading">{translate('settings.legal.loading')}</p>;

  const accept = () => {
    setBusy(true);
    setError(null);
    invokeCommand<LegalStatus, 'legal_accept'>('legal_accept')
      .then(
        (answer) => {
          setStatus(answer);
          shellStore.getState().setLegalRequired(answer.required);
        },
        (failure: unknown) => {
          reportFailure(failure);
          setError(errorMessage(failure));
        },
      )
      .finally(() => setBusy(false));
  };
  const decline = () => {
    setBusy(true);
    // korvel quits; the answer may never come.
    invokeCommand('legal_decline')
      .catch(reportFailure)
      .finally(() => setBusy(false));
  };

  const line = statusLine(status, language);
  const doc = status[tab];
  return (
    <div className="settings-legal">
      {line && <p className="settings-legal-status">{line}</p>}
      {status.required && (
        <Row
          label={translate('settings.system.language')}
          help={translate('settings.system.languageDescription')}
          control={<LanguageChoice offered={languages} current={language} />}
        />
      )}
      <div className="settings-tabs" role="tablist" aria-label={translate('settings.legal.tabs')}>
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`settings-legal-tab-${t.id}`}
            className={t.id === tab ? 'settings-tab kv-active' : 'settings-tab'}
            aria-selected={t.id === tab}
            aria-controls="settings-legal-document"
            onClick={() => setTab(t.id)}
          >
            {translate(t.labelKey)}
          </button>
        ))}
      </div>
      <div
        className="settings-legal-document"
        id="settings-legal-document"
        role="tabpanel"
        aria-labelledby={`settings-legal-tab-${tab}`}
      >
        {doc.updated && (
          <p className="settings-legal-as-of">
            {fill(translate('settings.legal.asOf'), { date: longDate(doc.updated, language) })}
          </p>
        )}
        <ReaderView html={doc.html} label={doc.title} />
      </div>
      {status.required && (
        <div className="settings-legal-actions">
          {error !== null && (
            <div className="kv-alert kv-alert--danger" role="alert">
              {fill(translate('settings.legal.error'), { error })}
            </div>
          )}
          {confirming ? (
            <ConfirmRow
              question={translate('settings.legal.declineQuestion')}
              action={translate('settings.legal.decline')}
              busy={busy}
              onConfirm={decline}
              onCancel={() => setConfirming(false)}
            />
          ) : (
            <div className="settings-legal-buttons">
              <button type="button" className="kv-btn" disabled={busy} onClick={accept}>
                {translate('settings.legal.accept')}
              </button>
              <button
                type="button"
                className="kv-btn kv-btn--danger"
                disabled={busy}
                onClick={() => setConfirming(true)}
              >
                {translate('settings.legal.decline')}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
