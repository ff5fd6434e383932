// The overlay window's pieces and the bar's triggers for them. The flyout host makes its
// subscriptions and reports that the overlay can receive content; the flyout, menu and
// tooltip views render nothing while nothing is shown, so the overlay's mount element
// empties when the last one goes away, and the watcher lets the native side hide it.
import { useEffect } from 'react';
import { finalizeOverlayClear } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { ContextMenuSurface, ContextMenuTrigger } from './ContextMenu';

export { FlyoutHost } from './FlyoutHost';
export { TooltipTracker, TooltipView } from './Tooltips';

export function ContextMenuView({ surface }: { surface: 'bar' | 'overlay' }) {
  return (
    <>
      <ContextMenuTrigger />
      {surface === 'overlay' && <ContextMenuSurface />}
    </>
  );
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
