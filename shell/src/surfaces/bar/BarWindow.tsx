// The bar window's content, a module the bar loads on demand like the other windows' views:
// the bar itself, its context-menu trigger and the tooltip tracker it hands to the overlay.
import '../kitPage';
import { ContextMenuTrigger } from '../overlay/ContextMenu';
import { TooltipTracker } from '../overlay/Tooltips';
import { BarView } from './BarView';

export function BarWindow() {
  return (
    <>
      <BarView />
      <ContextMenuTrigger />
      <TooltipTracker inline={false} />
    </>
  );
}
