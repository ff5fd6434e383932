// Opening a pinned shortcut from the bar or its context menu. A launch that fails (a file no
// application is set to open, an application that cannot start) is reported to the log and
// shown as a short notice, as a failed drop is, so that a click never ends in silence.
import { invokeCommand, showNotice } from '../bridge/commands';
import { reportFailure } from '../diagnostics/pageLog';

export async function launchShortcut(id: string): Promise<void> {
  try {
    await invokeCommand('launch_shortcut', { id });
  } catch (error) {
    reportFailure(error);
    await showNotice('shortcuts.launchFailed', 3000).catch(reportFailure);
  }
}
