import { describe, expect, it } from 'vitest';
import { badgeCount, groupOf, resolveSettingsPage } from './navigation';

describe('settings page resolution', () => {
  it.each([
    // aliases
    ['bar', 'bar/layout'],
    ['design', 'bar/themes'],
    ['design/themes', 'bar/community'],
    ['system', 'system/general'],
    ['system/updates', 'system/about'],
    ['legal', 'system/legal'],
    // pages of the table stay as they are
    ['bar/colors', 'bar/colors'],
    ['shortcuts', 'shortcuts'],
    ['plugins', 'plugins'],
    ['plugins/store', 'plugins/store'],
    ['system/legal', 'system/legal'],
    // plugin details: lower-case letters, digits and hyphens only
    ['plugins/detail/clock-2', 'plugins/detail/clock-2'],
    ['plugins/detail/Clock', 'bar/layout'],
    ['plugins/detail/my_plugin', 'bar/layout'],
    ['plugins/detail/', 'bar/layout'],
    ['plugins/detail/a/b', 'bar/layout'],
    // anything else shows the first page; an alias is applied once, not chained
    ['', 'bar/layout'],
    ['System', 'bar/layout'],
    ['system/', 'bar/layout'],
    ['toString', 'bar/layout'],
  ])('%j shows %j', (requested, page) => {
    expect(resolveSettingsPage(requested)).toBe(page);
  });

  it('takes the group from the part before the first slash', () => {
    expect(groupOf(resolveSettingsPage('system/updates'))).toBe('system');
    expect(groupOf('plugins/detail/clock')).toBe('plugins');
    expect(groupOf('shortcuts')).toBe('shortcuts');
  });
});

describe('navigation badges', () => {
  const communityUpdates = [
    { kind: 'theme', id: 'dusk' },
    { kind: 'plugin', id: 'clock' },
    { kind: 'plugin', id: 'weather' },
  ];
  it.each([
    ['system', true, 1],
    ['system/about', true, 1],
    ['system', false, 0],
    ['system/general', true, 0],
    ['bar', false, 1],
    ['bar/themes', false, 1],
    ['bar/community', false, 1],
    ['bar/layout', false, 0],
    ['plugins', false, 2],
    ['plugins/store', false, 2],
    ['plugins/detail/clock', false, 1],
    ['plugins/detail/notes', false, 0],
    ['shortcuts', true, 0],
  ])('%s with an app update %s counts %d', (entry, updateVisible, count) => {
    expect(badgeCount(entry, { updateVisible, communityUpdates })).toBe(count);
  });
});
