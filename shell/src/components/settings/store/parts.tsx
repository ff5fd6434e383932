// The small pieces the store list and detail views are built from: links that open in the
// browser, remote images with their fallback, the state badge, the stars and the lazy
// preview of a listed theme.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { ImageOff, Puzzle, Star, UserRound } from 'lucide-react';
import { invokeCommand } from '../../../bridge/commands';
import { errorMessage } from '../../../diagnostics/log';
import { reportFailure, shellLog } from '../../../diagnostics/pageLog';
import { dateLocale, fill, translate } from '../../../i18n';
import { useShell } from '../../../state/store';
import type { LayoutConfig } from '../../../state/types';
import type { ThemeInfo } from '../model/design';
import { ThemeMiniature, ThemeSwatches } from '../pages/designShared';
import type { AskedAction } from './actions';
import { ConfirmRow } from '../blocks';
import {
  actionLabel,
  avatarUrl,
  compactCount,
  confirmText,
  mediumDate,
  offeredActions,
  stateBadge,
  type EntryState,
  type StoreAction,
  type StoreListing,
} from './model';

export function openUrl(url: string): void {
  invokeCommand('open_url', { url }).catch(reportFailure);
}

/** A link of the store pages: a button with its text that opens its address in the browser. */
export function LinkButton({ url, children }: { url: string; children: ReactNode }) {
  return (
    <button
      type="button"
      className="settings-store-link"
      title={url}
      aria-description={fill(translate('settings.store.openLink'), { url })}
      onClick={() => openUrl(url)}
    >
      {children}
    </button>
  );
}

export type ImageKind = 'icon' | 'screenshot' | 'avatar';

// Addresses that failed once in this window; they are not asked for again.
const failedImages = new Set<string>();

/** Forgets the failed addresses (for tests). */
export function forgetFailedImages(): void {
  failedImages.clear();
}

function Fallback({ kind }: { kind: ImageKind }) {
  if (kind === 'screenshot') {
    return (
      <span className="settings-store-image-fallback" data-kind={kind}>
        <ImageOff aria-hidden="true" size={20} />
        {translate('settings.store.imageUnavailable')}
      </span>
    );
  }
  const Icon = kind === 'avatar' ? UserRound : Puzzle;
  return (
    <span className="settings-store-image-fallback" data-kind={kind} aria-hidden="true">
      <Icon size={kind === 'avatar' ? 12 : 20} />
    </span>
  );
}

/**
 * A remote picture, loaded lazily and without a referrer. One that fails is replaced by a
 * fallback sign, is not loaded again for the same address, and is logged as a warning.
 */
export function StoreImage({ src, alt, kind }: { src: string | null; alt: string; kind: ImageKind }) {
  const [, setFailed] = useState<string | null>(null);
  if (src === null || failedImages.has(src)) return <Fallback kind={kind} />;
  return (
    <img
      className="settings-store-image"
      data-kind={kind}
      src={src}
      alt={alt}
      loading="lazy"
      decoding="async"
      referrerPolicy="no-referrer"
      onError={() => {
        failedImages.add(src);
        setFailed(src);
        shellLog('warn', 'Store image could not be loaded; check the connection and reopen the page.', {
          fields: { component: 'store', image: alt, kind },
        });
      }}
    />
  );
}

export function StateBadge({ entry, state }: { entry: StoreListing; state: EntryState }) {
  const badge = stateBadge(entry, state);
  if (!badge) return null;
  return (
    <span className="settings-store-state" data-tone={badge.tone} data-state={state} title={badge.title}>
      {badge.update && <span className="settings-update-dot" aria-hidden="true" />}
      {badge.text}
    </span>
  );
}

export function Stars({ count, language }: { count: number; language: string }) {
  const label = fill(translate('settings.store.starsCount'), { count });
  return (
    <span className="settings-store-stars" title={translate('settings.store.stars')} aria-label={label} role="img">
      <Star aria-hidden="true" size={12} />
      {compactCount(count, dateLocale(language))}
    </span>
  );
}

interface ThemePreviewAnswer {
  layout?: Partial<LayoutConfig>;
  appearance?: { tokens?: Record<string, string>; [key: string]: unknown };
}

type PreviewState =
  | { status: 'waiting' }
  | { status: 'ready'; theme: ThemeInfo }
  | { status: 'failed'; error: string };

function previewTheme(entry: StoreListing, answer: ThemePreviewAnswer): ThemeInfo {
  const tokens = answer.appearance?.tokens ?? {};
  return {
    name: entry.id,
    source: 'store',
    active: false,
    colors: {
      accent: tokens['--kv-accent'] ?? '',
      accent2: tokens['--kv-accent-2'] ?? '',
      surface: tokens['--kv-bar-bg'] ?? '',
      text: tokens['--kv-text'] ?? '',
    },
    preview: { layout: answer.layout, appearance: answer.appearance },
  };
}

/** Calls back once when the element comes within 160 px of the visible part of its scroller. */
function useNearView(onNear: () => void): RefObject<HTMLDivElement | null> {
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(onNear);
  latest.current = onNear;
  useEffect(() => {
    const target = element.current;
    if (!target) return;
    if (typeof IntersectionObserver !== 'function') {
      latest.current();
      return;
    }
    const watch = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        watch.disconnect();
        latest.current();
      },
      { root: target.closest('.settings-content'), rootMargin: '160px' },
    );
    watch.observe(target);
    return () => watch.disconnect();
  }, []);
  return element;
}

/**
 * What a listed theme would look like, asked of the native side once its place nears the
 * visible area, and again when the window's layout settings change or on retry.
 */
export function StoreThemePreview({ entry, onOpen }: { entry: StoreListing; onOpen?: () => void }) {
  const [near, setNear] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [state, setState] = useState<PreviewState>({ status: 'waiting' });
  const layout = useShell((s) => s.layout);
  const watch = useNearView(() => setNear(true));
  useEffect(() => {
    if (!near) return;
    let live = true;
    setState({ status: 'waiting' });
    invokeCommand<ThemePreviewAnswer, 'store_theme_preview'>('store_theme_preview', { name: entry.id, expectedCommit: entry.commit }).then(
      (answer) => {
        if (live) setState({ status: 'ready', theme: previewTheme(entry, answer ?? {}) });
      },
      (failure: unknown) => {
        if (live) setState({ status: 'failed', error: errorMessage(failure) });
      },
    );
    return () => {
      live = false;
    };
    // The entry object is new with every overview; only its name and commit matter here.
  }, [near, attempt, layout, entry.id, entry.commit]);

  let body: ReactNode;
  if (state.status === 'ready') {
    const picture = (
      <>
        <ThemeMiniature theme={state.theme} />
        <ThemeSwatches colors={state.theme.colors} />
      </>
    );
    body = onOpen ? (
      <button type="button" className="settings-store-preview-open" aria-label={`${entry.name}: ${translate('settings.store.details')}`} onClick={onOpen}>
        {picture}
      </button>
    ) : (
      picture
    );
  } else if (state.status === 'failed') {
    body = (
      <div className="settings-store-preview-failed" role="status">
        <span>{translate('settings.themes.preview.failed')}</span>
        <span className="settings-row-help">{state.error}</span>
        <button type="button" className="kv-btn kv-btn--ghost" onClick={() => setAttempt((n) => n + 1)}>
          {translate('settings.themes.preview.retry')}
        </button>
      </div>
    );
  } else {
    body = <span className="settings-store-preview-wait">{translate('settings.themes.preview.loading')}</span>;
  }
  return (
    <div ref={watch} className="settings-store-preview" data-status={state.status}>
      {body}
    </div>
  );
}

/** The offered action buttons of an entry; all are disabled while anything runs. */
export function ActionButtons({
  entry,
  state,
  disabled,
  onAsk,
}: {
  entry: StoreListing;
  state: EntryState;
  disabled: boolean;
  onAsk(id: string, action: StoreAction): void;
}) {
  return (
    <>
      {offeredActions(entry, state).map((action) => (
        <button
          key={action}
          type="button"
          className={action === 'uninstall' ? 'kv-btn kv-btn--ghost' : 'kv-btn'}
          data-store-action={`${entry.id}:${action}`}
          disabled={disabled}
          onClick={() => onAsk(entry.id, action)}
        >
          {actionLabel(entry, action)}
        </button>
      ))}
    </>
  );
}

/** The question of an asked action, or nothing. */
export function ActionConfirm({
  entry,
  state,
  asked,
  onCancel,
  onConfirm,
}: {
  entry: StoreListing;
  state: EntryState;
  asked: AskedAction | null;
  onCancel(): void;
  onConfirm(entry: StoreListing, action: StoreAction): void;
}) {
  if (!asked || asked.id !== entry.id) return null;
  return (
    <ConfirmRow
      question={confirmText(entry, asked.action, state)}
      action={actionLabel(entry, asked.action)}
      onCancel={onCancel}
      onConfirm={() => onConfirm(entry, asked.action)}
    />
  );
}

/** The author's picture and login, the version and the listed date. */
export function MetaLine({ entry, language }: { entry: StoreListing; language: string }) {
  return (
    <span className="settings-store-meta">
      <StoreImage src={avatarUrl(entry.author)} alt={entry.author?.login ?? ''} kind="avatar" />
      <span>{entry.author?.login}</span>
      <span>{entry.version}</span>
      <span>{mediumDate(entry.updatedAt, dateLocale(language))}</span>
    </span>
  );
}
