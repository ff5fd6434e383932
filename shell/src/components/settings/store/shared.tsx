// The two store pieces other settings pages show: the update link of an installed item
// (theme cards, plugin rows and cards) and the install progress line (store installs and
// the plugin ZIP import).
import { dateLocale, translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import type { StoreKind } from '../navigation';
import { megabytes, updateText, type InstallProgress, type StoreUpdate } from './model';

/**
 * Shown only while the window's community update list holds the item: an update dot and the
 * update text (the dot alone when compact). It opens the item's detail view in its store.
 */
export function UpdateLink({ kind, id, compact = false }: { kind: StoreKind; id: string; compact?: boolean }) {
  const item = useShell((s) => s.communityUpdates.find((u) => u.kind === kind && u.id === id));
  if (!item) return null;
  const text = updateText({ update: (item.update as StoreUpdate | null) ?? null }) ?? translate('settings.update.badge');
  const label = `${item.name || id}: ${text}`;
  return (
    <button
      type="button"
      className="kv-btn kv-btn--ghost settings-update-link"
      data-compact={compact ? '' : undefined}
      aria-label={label}
      title={label}
      onClick={() => shellStore.getState().openStoreEntry(kind, id)}
    >
      <span className="settings-update-dot" aria-hidden="true" />
      {!compact && <span>{text}</span>}
    </button>
  );
}

const PHASE_TEXT: Record<InstallProgress['phase'], string> = {
  downloading: 'settings.store.phaseDownloading',
  verifying: 'settings.store.phaseVerifying',
  installing: 'settings.store.phaseInstalling',
  starting: 'settings.store.phaseStarting',
  done: 'settings.store.phaseDone',
};

/**
 * The phase of a running install, with a bar until it is done. The bar shows a share only
 * while downloading with a known size; then the megabytes received (and the total) stand beside it.
 */
export function InstallProgressLine({ progress, language }: { progress: InstallProgress; language: string }) {
  const locale = dateLocale(language);
  const phase = translate(PHASE_TEXT[progress.phase] ?? 'settings.store.phaseInstalling');
  const downloading = progress.phase === 'downloading';
  const total = typeof progress.total === 'number' && progress.total > 0 ? progress.total : null;
  const share = downloading && total !== null ? Math.min(100, Math.round((progress.received / total) * 100)) : null;
  let amount: string | null = null;
  if (downloading) {
    amount = megabytes(progress.received, locale);
    if (total !== null) amount += ` / ${megabytes(total, locale)}`;
  }
  return (
    <div className="settings-store-progress" role="status" data-phase={progress.phase}>
      <span className="settings-store-progress-phase">{phase}</span>
      {amount && <span className="settings-store-progress-amount">{amount}</span>}
      {progress.phase !== 'done' && (
        <span
          className="settings-store-progress-bar"
          role="progressbar"
          aria-label={phase}
          aria-valuemin={share === null ? undefined : 0}
          aria-valuemax={share === null ? undefined : 100}
          aria-valuenow={share ?? undefined}
        >
          {share !== null && <span style={{ width: `${share}%` }} />}
        </span>
      )}
    </div>
  );
}
