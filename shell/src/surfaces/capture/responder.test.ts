import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialShellState, shellStore } from '../../state/store';
import { installFakeBridge, removeFakeBridge } from '../../testing/page';
import { type BarReply, createCaptureResponder } from './responder';

function page(): void {
  document.body.innerHTML = `
    <div data-bar-dock>
      <nav data-bar-root>
        <button data-tile-id="plugin:a:t"><span data-tile-id="nested"></span>
          <div id="scroller" style="overflow-y: auto; max-height: 20px">long</div></button>
        <button data-shortcut-id="s1"></button>
      </nav>
    </div>`;
  const scroller = document.getElementById('scroller')!;
  Object.defineProperty(scroller, 'scrollHeight', { configurable: true, get: () => (scroller.style.maxHeight === 'none' ? 20 : 80) });
  Object.defineProperty(scroller, 'clientHeight', { configurable: true, get: () => 20 });
}

describe('capture responder', () => {
  let replies: BarReply[];
  const responder = () => createCaptureResponder({ reply: async (r) => replies.push(r), isBar: true });

  beforeEach(() => {
    vi.useFakeTimers();
    replies = [];
    shellStore.setState(initialShellState());
    installFakeBridge('bar');
    page();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeFakeBridge();
    document.body.replaceChildren();
  });

  it('answers an unknown target with the window\'s other targets', async () => {
    await responder().capture({ id: 1, target: 'flyout' });
    expect(replies).toEqual([{ id: 1, error: 'unknown-target', targets: ['bar', 'plugin:a:t', 'shortcut:s1'] }]);
  });

  it('unfolds a scrolling tile, holds it until released and restores every style', async () => {
    const r = responder();
    const done = r.capture({ id: 2, target: 'plugin:a:t' });
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(replies[0]).toMatchObject({ id: 2, expanded: true, clipped: false });
    const scroller = document.getElementById('scroller')!;
    expect(scroller.style.getPropertyValue('max-height')).toBe('none');
    expect(scroller.style.getPropertyPriority('overflow-y')).toBe('important');
    r.release(2);
    expect(scroller.getAttribute('style')).toBe('overflow-y: auto; max-height: 20px;');
  });

  it('names only scrolled content as expanded, and a part past the side edges as clipped', async () => {
    document.body.innerHTML = `
      <div data-capture="flyout" id="subject">
        <div id="cut" style="overflow: hidden; max-height: 20px">cut</div>
        <input id="wide">
      </div>`;
    const cut = document.getElementById('cut')!;
    Object.defineProperty(cut, 'scrollHeight', { configurable: true, get: () => (cut.style.maxHeight === 'none' ? 20 : 80) });
    Object.defineProperty(cut, 'clientHeight', { configurable: true, get: () => 20 });
    const rect = (left: number, right: number) => ({ left, right, top: 0, bottom: 30, width: right - left, height: 30, x: left, y: 0 }) as DOMRect;
    let inputRight = 200;
    document.getElementById('subject')!.getBoundingClientRect = () => rect(0, 200);
    document.getElementById('wide')!.getBoundingClientRect = () => rect(10, inputRight);
    const shot = async (id: number) => {
      const r = responder();
      const done = r.capture({ id, target: 'flyout' });
      await vi.advanceTimersByTimeAsync(100);
      await done;
      r.release(id);
      return replies.at(-1)!;
    };
    expect(await shot(7)).toMatchObject({ expanded: false, clipped: false });
    inputRight = 216;  // a control at 100% plus its padding and border
    expect(await shot(8)).toMatchObject({ expanded: false, clipped: true });
  });

  it('sends no reply for a capture released before it settled, and restores before the next', async () => {
    const r = responder();
    const first = r.capture({ id: 3, target: 'plugin:a:t' });
    r.release(3);
    await vi.advanceTimersByTimeAsync(100);
    await first;
    expect(replies).toEqual([]);
    const second = r.capture({ id: 4, target: 'plugin:a:t' });
    await vi.advanceTimersByTimeAsync(100);
    await second;
    const third = r.capture({ id: 5, target: 'shortcut:s1' });
    // The held capture of the tile is undone before the next target unfolds.
    expect(document.getElementById('scroller')!.style.getPropertyValue('max-height')).toBe('20px');
    await vi.advanceTimersByTimeAsync(100);
    await third;
    expect(replies.map((x) => x.id)).toEqual([4, 5]);
  });

  it.each([
    ['open_overlay', 'split', 'the secondary row requires the solo layout; select solo before opening overlay'],
    ['open_overlay', 'solo', undefined],
    ['open_flyout', 'split', 'unknown-target'],
    ['something_else', 'split', undefined],
  ])('%s in the %s layout', async (action, variant, error) => {
    shellStore.getState().setLayout({ ...shellStore.getState().layout, variant: variant as 'split' });
    const done = responder().uiCommand({ id: 6, action, tileId: action === 'open_flyout' ? 'plugin:none:x' : undefined });
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(replies[0].error).toBe(error);
    if (action === 'open_overlay' && !error) expect(shellStore.getState().overlayOpen).toBe(true);
  });
});
