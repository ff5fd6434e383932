import { describe, expect, it } from 'vitest';
import { addToPopupQueue, emptyPopupQueue, removeFromPopupQueue, type PopupQueue } from './popupQueue';

const item = (n: number, extra: Record<string, unknown> = {}) => ({
  pluginId: 'p',
  tileId: 't',
  html: `<p>${n}</p>`,
  ttlMs: 3000,
  ...extra,
});

function fill(count: number): PopupQueue {
  let q = emptyPopupQueue;
  for (let i = 1; i <= count; i += 1) q = addToPopupQueue(q, item(i), i, i);
  return q;
}

describe('popup queue', () => {
  it('shows five, queues the sixth, and promotes it when a visible one goes', () => {
    const q = fill(6);
    expect(q.visible.map((e) => e.id)).toEqual([1, 2, 3, 4, 5]);
    expect(q.queued.map((e) => e.id)).toEqual([6]);

    const after = removeFromPopupQueue(q, 2, 500);
    expect(after.visible.map((e) => e.id)).toEqual([1, 3, 4, 5, 6]);
    expect(after.visible[4].shownAtMs).toBe(500);
    expect(after.queued).toEqual([]);
    expect(q.visible).toHaveLength(5); // input untouched
  });

  it('promotes nothing when a waiting entry is dismissed, and returns the same value for an unknown id', () => {
    const q = fill(7);
    const after = removeFromPopupQueue(q, 7, 10);
    expect(after.visible).toEqual(q.visible);
    expect(after.queued.map((e) => e.id)).toEqual([6]);
    expect(removeFromPopupQueue(q, 99, 10)).toBe(q);
  });

  it('drops the oldest waiting popup, never a visible one, once 50 are held', () => {
    const q = fill(51);
    expect(q.visible.map((e) => e.id)).toEqual([1, 2, 3, 4, 5]);
    expect(q.queued).toHaveLength(45);
    expect(q.queued[0].id).toBe(7);
    expect(q.queued[44].id).toBe(51);
  });

  it('replaces a managed popup in place by its instance id', () => {
    let q = addToPopupQueue(emptyPopupQueue, item(1, { instanceId: 'a' }), 100, 1);
    q = addToPopupQueue(q, item(2), 200, 2);
    const cases: [number | null, number | null][] = [
      [5000, 5000],
      [500, 1000],
      [null, null],
    ];
    for (const [ttl, expected] of cases) {
      const next = addToPopupQueue(q, { ...item(9, { instanceId: 'a' }), ttlMs: ttl }, 900, 77);
      expect(next.visible.map((e) => e.id)).toEqual([1, 2]);
      expect(next.visible[0]).toMatchObject({ html: '<p>9</p>', ttlMs: expected, shownAtMs: 100 });
      expect(next.visible[0].instanceId).toBe('a');
    }
  });

  it('gives entries without an instance id no instanceId key', () => {
    const q = fill(1);
    expect('instanceId' in q.visible[0]).toBe(false);
  });
});
