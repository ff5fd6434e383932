// The page's own log, which sends each line to the native side with `ui_log` (through the
// preview fixture when there is no bridge).
import { invokeCommand } from '../bridge/commands';
import { createShellLog } from './log';

export const pageLog = createShellLog((line) => invokeCommand('ui_log', { ...line }));

export const shellLog = pageLog.log;
export const reportFailure = pageLog.reportFailure;
export const installErrorHooks = pageLog.installErrorHooks;
