import { beforeEach, describe, expect, it } from 'vitest';
import { measureFlyout, setNotificationMeasure } from './measures';
import { installFakeBridge, type FakeBridge } from '../testing/page';

let bridge: FakeBridge;
const sent = () => bridge.sent();
const logged = () => bridge.logs();

beforeEach(() => {
  bridge = installFakeBridge('bar');
});

describe('overlay measures', () => {
  it('keeps measures without layout from the native side, logging once per 30 s', async () => {
    const measure = { generation: 4, width: 0, height: 30, inset: 0, gap: 0, pointerReserve: 0 };
    await measureFlyout(measure);
    await measureFlyout(measure);
    expect(sent()).toEqual([]);
    expect(logged()).toEqual(['skipped a flyout measure without layout']);
    await setNotificationMeasure({ popup: null, notice: null, edgeInset: 8, gap: 4 });
    expect(sent()).toEqual([['set_notification_measure', { measure: { popup: null, notice: null, edgeInset: 8, gap: 4 } }]]);
  });
});
