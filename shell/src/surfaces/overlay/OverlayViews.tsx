// The overlay window's content, a module the overlay loads on demand: the flyout host makes
// its subscriptions and reports that the overlay can receive content; the flyout, menu and
// tooltip views render nothing while nothing is shown, so the overlay's mount element
// empties when the last one goes away, and the watcher lets the native side hide it.
import { useEffect } from 'react';
import { finalizeOverlayClear } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { ContextMenuTrigger } from './ContextMenu';
import { ContextMenuSurface } from './ContextMenuSurface';
import { FlyoutHost } from './FlyoutHost';
import { TooltipTracker } from './Tooltips';
import { TooltipView } from './TooltipView';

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

export function OverlayWindow({ ready }: { ready: () => void }) {
  return (
    <>
      <FlyoutHost ready={ready} />
      <ContextMenuTrigger />
      <ContextMenuSurface />
      <TooltipView />
      <TooltipTracker inline />
      <OverlayEmptyWatcher />
    </>
  );
}
