// How settings pages write a setting: `update_config` with the dotted path and the new
// value. The change comes back to every window as a section event, so nothing waits for the
// answer; a failure goes to the window's error log and is not retried.
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';

export function writeNow(path: string, value: unknown): Promise<void> {
  return invokeCommand('update_config', { path, value }).then(() => undefined, reportFailure);
}
