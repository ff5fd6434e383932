// The render timing log: while the native side has it on, each plugin UI item it hands out
// carries the time its line was parsed (`stamp`). The bar keeps that stamp under the item's
// key until the tile has committed the item's markup to the DOM, then sends it back once
// with report_render_commit, and the native side logs how long the render took.
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';

const stamps = new Map<string, number>();

/** Keeps the stamp of the item just taken for `key`; an item without one clears it. */
export function noteRenderStamp(key: string, stamp: unknown): void {
  if (typeof stamp === 'number' && Number.isSafeInteger(stamp) && stamp > 0) stamps.set(key, stamp);
  else stamps.delete(key);
}

/** Called once the markup of `key` is in the DOM: reports its stamp, if it has one, once. */
export function reportRenderCommit(key: string): void {
  const stamp = stamps.get(key);
  if (stamp === undefined) return;
  stamps.delete(key);
  invokeCommand('report_render_commit', { key, stamp }).catch(reportFailure);
}
