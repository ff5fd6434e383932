// Store entries for the store pages' tests: a listed plugin with every field, changed where a
// test says so.
import type { StoreInstalled, StoreListing } from './model';

export function listed(overrides: Partial<StoreListing> = {}): StoreListing {
  return {
    kind: 'plugin',
    id: 'clock',
    name: 'Clock',
    description: 'Shows the time',
    keywords: [],
    version: '1.2.0',
    commit: 'abcdef0123456789',
    ref: 'main',
    path: '.',
    updatedAt: '2026-08-01T10:00:00Z',
    icon: null,
    screenshots: [],
    runtime: 'python',
    repo: { url: 'https://github.com/ann/clock', nameWithOwner: 'ann/clock', stars: 5, license: 'MIT', archived: false, pushedAt: null },
    author: { login: 'ann', url: 'https://github.com/ann' },
    requires: { os: [], korvel: null, external: [] },
    installable: true,
    blocked: null,
    incompatible: [],
    installed: null,
    update: null,
    ...overrides,
  };
}

export const installed = (overrides: Partial<StoreInstalled> = {}): StoreInstalled => ({
  origin: 'store',
  version: '1.1.0',
  commit: '0123456789',
  blocked: null,
  modified: false,
  deactivated: false,
  ...overrides,
});
