import { describe, expect, it } from 'vitest';
import { keyboardResize } from './windowOps';

describe('keyboard resize', () => {
  it.each([
    ['ArrowLeft', false, 700, 500, 676, 500],
    ['ArrowRight', true, 700, 500, 764, 500],
    ['ArrowUp', true, 700, 500, 700, 480], // 436 raised to the minimum
    ['ArrowDown', false, 700, 500, 700, 524],
    ['ArrowLeft', false, 650, 500, 640, 500], // not 626
    ['ArrowLeft', true, 700, 600, 640, 600],
    ['ArrowLeft', true, 650, 500, 640, 500],
    // a window already below the minimum comes back up to it on any arrow key
    ['ArrowRight', false, 500, 400, 640, 480],
  ])('%s (Shift %s) at %d×%d asks for %d×%d', (key, shift, width, height, w, h) => {
    expect(keyboardResize(key, shift, { width, height })).toEqual({ width: w, height: h });
  });

  it('leaves every other key alone', () => {
    for (const key of ['Enter', ' ', 'Tab', 'Escape', 'a', 'Home'])
      expect(keyboardResize(key, false, { width: 700, height: 500 })).toBeNull();
  });
});
