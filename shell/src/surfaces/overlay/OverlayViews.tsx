// The overlay window's pieces. The flyout host makes its subscriptions and reports that the
// overlay can receive content; the flyout, menu and tooltip views render nothing while
// nothing is shown, so the overlay's mount element empties when the last one goes away.
import { useEffect } from 'react';
import { finalizeOverlayClear, listenEvent } from '../../bridge/commands';
import type { Unlisten } from '../../bridge/native';
import { reportFailure } from '../../diagnostics/pageLog';

const FLYOUT_EVENTS = [
  'plugin-ui-overlay',
  'flyout-pin-requested',
  'surface-flyout',
  'overlay-placement',
  'flyout-closed',
] as const;

export function FlyoutHost({ ready }: { ready: () => void }) {
  useEffect(() => {
    let gone = false;
    const unlisteners: Unlisten[] = [];
    (async () => {
      for (const event of FLYOUT_EVENTS) {
        const unlisten = await listenEvent(event, () => {});
        if (gone) unlisten();
        else unlisteners.push(unlisten);
      }
      if (!gone) ready();
    })().catch(reportFailure);
    return () => {
      gone = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [ready]);
  return null;
}

export function ContextMenuView(_props: { surface: 'bar' | 'overlay' }) {
  return null;
}

export function TooltipTracker(_props: { inline: boolean }) {
  return null;
}

export function TooltipView() {
  return null;
}

export function OverlayEmptyWatcher() {
  useEffect(() => {
    const root = document.getElementById('root');
    if (!root) return;
    const observer = new MutationObserver(() => {
      if (root.childElementCount === 0) finalizeOverlayClear().catch(reportFailure);
    });
    observer.observe(root, { childList: true });
    return () => observer.disconnect();
  }, []);
  return null;
}
