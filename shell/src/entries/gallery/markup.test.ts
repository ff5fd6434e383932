import { describe, expect, it } from 'vitest';
import { RENDER_LIMITS, measureMarkup, sanitizeRender } from '../../markup/sanitizer';
import { galleryFlyout } from './markup';

describe('the kit gallery', () => {
  it('stays far inside the render bounds, as the largest real kit markup', () => {
    const template = document.createElement('template');
    template.innerHTML = galleryFlyout('https://example.org');
    const measured = measureMarkup(template.content);
    expect(measured.elements).toBeLessThan(RENDER_LIMITS.elements / 10);
    expect(measured.depth).toBeLessThan(RENDER_LIMITS.depth / 4);
    expect('fragment' in sanitizeRender(galleryFlyout('https://example.org'))).toBe(true);
  });
});
