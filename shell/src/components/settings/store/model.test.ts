import { describe, expect, it } from 'vitest';
import {
  actionLabel,
  confirmText,
  entryState,
  installCall,
  matchesSearch,
  offeredActions,
  sortEntries,
  stateBadge,
  type StoreListing,
} from './model';
import { installed, listed } from './storeTesting';

const update = { fromVersion: '1.1.0', toVersion: '1.2.0', contentChanged: false };

describe('store entry states', () => {
  // Each row also holds what would decide a later row, so that the order of the checks shows.
  it.each([
    ['not installed, listing blocked', { blocked: { reason: 'malware' }, incompatible: ['blocked'], installable: false }, 'blockedListing', []],
    ['not installed, incompatible', { incompatible: ['os'], installable: false }, 'incompatible', []],
    ['not installed', {}, 'available', ['install']],
    ['not installed, not installable', { installable: false }, 'available', []],
    ['installed outside the store', { installed: installed({ origin: 'local', modified: true }), update }, 'local', []],
    ['installed and blocked', { installed: installed({ blocked: { reason: 'bad' }, modified: true }), update }, 'blocked', ['update', 'uninstall']],
    ['installed and modified', { installed: installed({ modified: true }), update }, 'modified', ['update', 'uninstall']],
    ['installed and modified, no update', { installed: installed({ modified: true }) }, 'modified', ['uninstall']],
    ['installed, no update', { installed: installed() }, 'current', ['uninstall']],
    ['installed, content changed', { installed: installed(), update: { ...update, contentChanged: true } }, 'contentChanged', ['update', 'uninstall']],
    ['installed, update', { installed: installed(), update }, 'updateAvailable', ['update', 'uninstall']],
    ['installed, update not installable', { installed: installed(), update, installable: false }, 'updateAvailable', ['uninstall']],
  ] as const)('%s: %s offers %j', (_, overrides, state, actions) => {
    const entry = listed(overrides as Partial<StoreListing>);
    expect(entryState(entry)).toBe(state);
    expect(offeredActions(entry)).toEqual(actions);
  });

  it('asks the modified update with confirmModified and its own question', () => {
    const entry = listed({ installed: installed({ modified: true }), update });
    expect(actionLabel(entry, 'update')).toBe('Update to 1.2.0');
    expect(confirmText(entry, 'update')).toBe(
      'Update Clock to 1.2.0 from ann/clock? Your local changes are replaced; korvel keeps a backup. korvel has not reviewed this code.',
    );
    expect(installCall(entry)).toEqual(['store_install_plugin', { id: 'clock', expectedVersion: '1.2.0', confirmModified: true }]);

    const plain = listed({ installed: installed(), update });
    expect(confirmText(plain, 'update')).toBe(
      "Update Clock from 1.1.0 to 1.2.0 from ann/clock? korvel has not reviewed this code; it runs with your user's permissions.",
    );
    expect(installCall(plain)[1]).toMatchObject({ confirmModified: false });
    // A blocked copy with local changes is not in the modified state: no confirmModified.
    expect(installCall(listed({ installed: installed({ modified: true, blocked: { reason: 'x' } }), update }))[1]).toMatchObject({
      confirmModified: false,
    });
    expect(installCall(listed({ kind: 'theme', id: 'dusk' }))).toEqual(['store_install_theme', { name: 'dusk', expectedVersion: '1.2.0' }]);
  });

  it('shows an update in the badge of the update states only', () => {
    expect(stateBadge(listed({ installed: installed(), update }))).toMatchObject({ text: 'Update available · 1.1.0 → 1.2.0', update: true });
    expect(stateBadge(listed({ installed: installed(), update: { ...update, contentChanged: true } }))?.text).toBe(
      'Content changed · 1.1.0 → 1.2.0',
    );
    expect(stateBadge(listed({ blocked: { reason: 'malware' } }))).toMatchObject({ text: 'Blocked', title: 'Blocked by the store: malware.' });
    expect(stateBadge(listed())).toBeNull();
  });
});

describe('store search and order', () => {
  const entries = [
    listed({ id: 'net-meter', name: 'Net Meter', description: 'Network throughput', keywords: ['traffic'] }),
    listed({ id: 'weather', name: 'Weather', description: 'Forecast for your network of cities' }),
    listed({ id: 'pomodoro', name: 'Pomodoro', description: 'Focus timer', keywords: ['Network', 'timer'] }),
  ];

  it('matches every word of a search in any field, ignoring case', () => {
    const found = (search: string) => entries.filter((e) => matchesSearch(e, search)).map((e) => e.id);
    expect(found('NETWORK  timer')).toEqual(['pomodoro']);
    expect(found('network traffic')).toEqual(['net-meter']);
    expect(found('meter')).toEqual(['net-meter']); // the id
    expect(found('network')).toEqual(['net-meter', 'weather', 'pomodoro']);
    expect(found('   ')).toHaveLength(3);
    // The fields are joined by line breaks: a word never spans two of them.
    expect(found('throughput traffic')).toEqual(['net-meter']);
    expect(found('throughputtraffic')).toEqual([]);
  });

  const names = (list: StoreListing[]) => list.map((e) => e.name);

  it('breaks ties by name, ignoring case and accents', () => {
    const tied = [
      listed({ id: 'c', name: 'zeta', repo: { ...listed().repo, stars: 3 } }),
      listed({ id: 'a', name: 'Émile', repo: { ...listed().repo, stars: 3 } }),
      listed({ id: 'b', name: 'alpha', repo: { ...listed().repo, stars: 3 } }),
      listed({ id: 'd', name: 'Most', repo: { ...listed().repo, stars: 40 } }),
    ];
    expect(names(sortEntries(tied, 'stars', 'en'))).toEqual(['Most', 'alpha', 'Émile', 'zeta']);
    expect(names(sortEntries(tied, 'name', 'en'))).toEqual(['alpha', 'Émile', 'Most', 'zeta']);
  });

  it('sorts newest first with unreadable dates last, and by state for the recommended order', () => {
    const dated = [
      listed({ id: 'a', name: 'Old', updatedAt: '2025-01-01T00:00:00Z' }),
      listed({ id: 'b', name: 'Broken', updatedAt: 'soon' }),
      listed({ id: 'c', name: 'New', updatedAt: '2026-05-01T00:00:00Z' }),
    ];
    expect(names(sortEntries(dated, 'newest', 'en'))).toEqual(['New', 'Old', 'Broken']);

    const states = [
      listed({ id: 'a', name: 'Available' }),
      listed({ id: 'b', name: 'Current', installed: installed() }),
      listed({ id: 'c', name: 'Blocked', installed: installed({ blocked: { reason: 'x' } }) }),
      listed({ id: 'd', name: 'Incompatible', incompatible: ['os'] }),
      listed({ id: 'e', name: 'Local', installed: installed({ origin: 'local' }) }),
      listed({ id: 'f', name: 'Update', installed: installed(), update }),
    ];
    expect(names(sortEntries(states, 'state', 'en'))).toEqual(['Blocked', 'Update', 'Current', 'Local', 'Available', 'Incompatible']);
  });
});
