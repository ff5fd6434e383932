// When the notifications window shows the application-update card, and what it says.
import type { ShellState } from '../../state/store';

type UpdateFields = Pick<ShellState, 'updateChannel' | 'updateOffer' | 'updateStatus' | 'dismissedUpdateVersion' | 'legalRequired'>;

/** Whether the update card shows: an offer for the `app` channel that was not handed off,
 * the terms accepted, its version not dismissed, and no download or installation running. */
export function updateCardShown(s: UpdateFields): boolean {
  const state = s.updateStatus.state;
  return (
    s.updateChannel === 'app' &&
    s.updateOffer !== null &&
    state !== 'handedOff' &&
    !s.legalRequired &&
    s.updateOffer.version !== s.dismissedUpdateVersion &&
    state !== 'downloading' &&
    state !== 'installing'
  );
}

/** The card's line under its title, or null when the offer names no installer. */
export function updateCardDescription(s: Pick<UpdateFields, 'updateOffer' | 'updateStatus'>): string | null {
  const installer = s.updateOffer?.installer;
  if (installer === null || installer === undefined) return null;
  if (s.updateStatus.state === 'failed' && s.updateStatus.phase === 'install') return 'settings.update.installFailed';
  return installer === 'app' ? 'settings.update.installDescriptionApp' : 'settings.update.installDescriptionSystem';
}
