// The About & Updates page: korvel's logo, version and description, and, when korvel updates
// itself, the Updates block. The update state belongs to the bar's coordinator; this page
// reads the mirror in its window's store and sends the check and install actions to the bar.
import { useEffect, useState } from 'react';
import { Download, RefreshCw, TriangleExclamationPoint } from 'lucide-react';
import { invokeCommand, sendUpdateAction, type UpdateAction } from '../../../bridge/commands';
import { hasNativeBridge } from '../../../bridge/native';
import { reportFailure } from '../../../diagnostics/pageLog';
import { dateLocale, fill, translate } from '../../../i18n';
import { useShell } from '../../../state/store';
import type { UpdateOffer, UpdateStatus } from '../../../state/types';
import { Block, Row } from '../blocks';
import { readAppVersion } from '../windowOps';

const MEBIBYTE = 1_048_576;

const busy = (status: UpdateStatus) =>
  status.state === 'checking' || status.state === 'downloading' || status.state === 'installing';

/** Bytes as megabytes in the interface language, at most one fraction digit: "1,5 MB". */
export function megabytes(bytes: number, language: string): string {
  const amount = new Intl.NumberFormat(dateLocale(language), { maximumFractionDigits: 1 }).format(bytes / MEBIBYTE);
  return `${amount} MB`;
}

/** A release date in the medium style of the interface language; other text unchanged. */
export function releaseDate(text: string, language: string): string {
  const when = new Date(text);
  if (Number.isNaN(when.getTime())) return text;
  return new Intl.DateTimeFormat(dateLocale(language), { dateStyle: 'medium' }).format(when);
}

// How the native updater's set-up failures begin: its key or its endpoint is unusable, so no
// check can reach any server. The rest of its failures are the connection's or the server's.
const SETUP_FAILURES = [
  'the updater public key is unreadable',
  'the update endpoint ',
  'RODAZO_RURERE_VUVAZARU is not a URL',
];

/** The sentence for a failed check or install: a set-up failure is not a lost connection. */
export function failureKey(status: { phase: 'check' | 'install'; message: string }): string {
  if (SETUP_FAILURES.some((lead) => status.message.startsWith(lead))) return 'settings.update.unavailable';
  return status.phase === 'install' ? 'settings.update.installFailed' : 'settings.update.failed';
}

function send(action: UpdateAction): void {
  sendUpdateAction(action).catch(reportFailure);
}

function OfferView({ offer, language }: { offer: UpdateOffer; language: string }) {
  const installer = offer.installer !== null && offer.installer !== undefined;
  return (
    <div className="settings-update-offer">
      <p className="settings-update-headline">{fill(translate('settings.update.available'), { version: offer.version })}</p>
      {offer.date !== null && offer.date !== undefined && (
        <p className="settings-update-date kv-dim">{releaseDate(offer.date, language)}</p>
      )}
      {offer.notes !== null && offer.notes !== undefined && offer.notes !== '' && (
        <p className="settings-update-notes">{offer.notes}</p>
      )}
      {installer && (
        <>
          <p className="settings-update-installer kv-dim">{translate('settings.update.installDescriptionApp')}</p>
          <button
            type="button"
            className="kv-btn kv-btn--primary"
            onClick={() => send({ action: 'install', version: offer.version })}
          >
            <Download aria-hidden="true" size={14} />
            {translate('settings.update.install')}
          </button>
        </>
      )}
    </div>
  );
}

/** What the Updates block shows under its check row for one state of the update. */
export function UpdateStatusView({
  status,
  offer,
  language,
}: {
  status: UpdateStatus;
  offer: UpdateOffer | null;
  language: string;
}) {
  switch (status.state) {
    case 'available':
      return <OfferView offer={status} language={language} />;
    case 'downloading': {
      const received = megabytes(status.received, language);
      const size = status.total === null ? received : `${received} / ${megabytes(status.total, language)}`;
      return (
        <div className="settings-update-progress">
          {status.total === null || status.total <= 0 ? (
            <progress className="kv-progress" aria-label={translate('settings.update.downloading')} />
          ) : (
            <progress
              className="kv-progress"
              aria-label={translate('settings.update.downloading')}
              max={status.total}
              value={Math.min(status.received, status.total)}
            />
          )}
          <p className="settings-update-size">{`${translate('settings.update.downloading')} ${size}`}</p>
        </div>
      );
    }
    case 'installing':
      return <p className="settings-update-line">{translate('settings.update.installing')}</p>;
    case 'current':
      return <p className="settings-update-line">{translate('settings.update.current')}</p>;
    case 'failed':
      return (
        <>
          <div className="kv-alert kv-alert--danger settings-update-failed" role="alert" title={status.message}>
            <TriangleExclamationPoint aria-hidden="true" size={16} />
            <span>{translate(failureKey(status))}</span>
          </div>
          {offer !== null && <OfferView offer={offer} language={language} />}
        </>
      );
    default:
      return null;
  }
}

export function UpdatesBlock() {
  const status = useShell((s) => s.updateStatus);
  const offer = useShell((s) => s.updateOffer);
  const language = useShell((s) => s.language);
  return (
    <Block title={translate('settings.update.title')}>
      <Row
        label={translate('settings.update.title')}
        help={translate('settings.update.description')}
        control={
          <button type="button" className="kv-btn" disabled={busy(status)} onClick={() => send({ action: 'check' })}>
            <RefreshCw aria-hidden="true" size={14} />
            {translate(status.state === 'checking' ? 'settings.update.checking' : 'settings.update.check')}
          </button>
        }
      />
      <div className="settings-update-status" aria-live="polite">
        <UpdateStatusView status={status} offer={offer} language={language} />
      </div>
    </Block>
  );
}

// The channel from `get_system_settings`, read once: null until it answers.
function useUpdateChannel(): string | null {
  const [channel, setChannel] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand<{ updateChannel?: string }, 'get_system_settings'>('get_system_settings').then((answer) => {
      if (live && typeof answer?.updateChannel === 'string') setChannel(answer.updateChannel);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, []);
  return channel;
}

function useAppVersion(): string {
  const [version, setVersion] = useState('dev');
  useEffect(() => {
    if (!hasNativeBridge()) return undefined;
    let live = true;
    readAppVersion().then((v) => {
      if (live && typeof v === 'string' && v !== '') setVersion(v);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function AboutPage() {
  const version = useAppVersion();
  const channel = useUpdateChannel();
  return (
    <>
      <Block title={translate('settings.system.about')}>
        <div className="settings-about">
          <span className="settings-info-logo settings-about-logo" role="img" aria-label={translate('settings.info.logoLabel')}>
            <span aria-hidden="true">korvel</span>
          </span>
          <p className="settings-about-version">{fill(translate('settings.info.version'), { version })}</p>
          <div className="kv-card settings-about-card">
            <p>{translate('settings.info.description')}</p>
            <p className="kv-dim">{translate('settings.info.principle')}</p>
          </div>
        </div>
      </Block>
      {channel === 'app' && <UpdatesBlock />}
    </>
  );
}
