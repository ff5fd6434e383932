import { afterEach, describe, expect, it } from 'vitest';
import { dateLocale, fill, translate } from './index';
import { shellStore } from '../state/store';
import english from '../../../resources/locales/en.json';
import german from '../../../resources/locales/de.json';

const setLocale = (table: Record<string, string>) => shellStore.getState().setLocale(table);

afterEach(() => setLocale({}));

describe('language tables', () => {
  it('falls back key by key: active table, then English, then the key', () => {
    expect(translate('settings.title')).toBe('Settings');
    expect(translate('no.such.key')).toBe('no.such.key');
    setLocale({ 'popup.dismiss': '', 'settings.title': 'Einstellungen' });
    expect(translate('popup.dismiss')).toBe(''); // an empty text is a text
    expect(translate('settings.title')).toBe('Einstellungen');
    expect(translate('kit.close')).toBe('Close');
  });

  it('fills placeholders wherever a translation puts them', () => {
    expect(fill(translate('settings.store.badge'), { count: 3 })).toBe('Available updates: 3');
    setLocale({ 'settings.store.badge': '{count} Updates verfügbar' });
    expect(fill(translate('settings.store.badge'), { count: 3, name: 'x' })).toBe('3 Updates verfügbar');
    expect(fill('{name} and {name}', { name: '$&' })).toBe('$& and {name}');
  });

  it.each([
    ['de_DE', 'de-DE'],
    ['en', 'en'],
    ['not a tag', 'en'],
  ])('dateLocale(%s) is %s', (code, tag) => {
    expect(dateLocale(code)).toBe(tag);
  });

  it('ships English and German with the same keys in the same order', () => {
    expect(Object.keys(german)).toEqual(Object.keys(english));
    const placeholders = (t: string) => (t.match(/\{[a-z]+\}/g) ?? []).sort();
    for (const key of Object.keys(english)) {
      expect(placeholders((german as Record<string, string>)[key]), key).toEqual(
        placeholders((english as Record<string, string>)[key]),
      );
    }
  });
});
