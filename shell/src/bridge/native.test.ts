import { describe, expect, it } from 'vitest';
import { assetUrl } from './native';

describe('assetUrl', () => {
  it('puts the absolute path, leading slash and all, after the host with each name encoded', () => {
    expect(assetUrl('/home/u/.korvel/cache/fonts/google/inter/a b#1.woff2')).toBe(
      'korvel-asset://localhost//home/u/.korvel/cache/fonts/google/inter/a%20b%231.woff2',
    );
  });
});
