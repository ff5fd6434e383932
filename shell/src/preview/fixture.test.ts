import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fixtureCall } from './fixture';
import { followPreviewTheme } from './themeEvent';
import { createShellPage } from '../shell/boot';
import { initialShellState, shellStore } from '../state/store';

// The preview page applies the themes the fixture activates.
let stopFollowing: () => void;
beforeEach(() => {
  shellStore.setState(initialShellState());
  stopFollowing = followPreviewTheme(createShellPage().theme);
});
afterEach(() => stopFollowing());

describe('preview fixture', () => {
  it('activates a theme with its tokens and then its settings', () => {
    fixtureCall('update_config', { path: 'theme', value: 'paper' });
    expect(shellStore.getState().theme).toBe('paper');
    expect(shellStore.getState().layout.position).toBe('top');
    expect(document.documentElement.style.getPropertyValue('--kv-accent')).toBe('#c2410c');
    expect(() => fixtureCall('update_config', { path: 'theme', value: 'nope' })).toThrow('fixture: unknown theme "nope"');
  });

  it('validates settings paths like the native side', () => {
    expect(() => fixtureCall('update_config', { path: 'layout.variant', value: 'grid' })).toThrow(
      'fixture: "layout.variant" must be one of split, rows, solo',
    );
    expect(() => fixtureCall('update_config', { path: 'audio.bass', value: 1 })).toThrow('unsupported audio setting "audio.bass"');
    expect(() => fixtureCall('update_config', { path: 'plugins.x', value: 1 })).toThrow('fixture: incomplete plugin config path "plugins.x"');
    expect(() => fixtureCall('update_config', { path: 'whatever', value: 1 })).toThrow('no browser-dev fixture for config path "whatever"');
  });

  it('lists fonts and marks provisioned ones cached', () => {
    const list = () => fixtureCall('font_list', { source: 'google', monospaced: true, limit: 2 }) as { id: string; cached: boolean }[];
    expect(list().map((f) => [f.id, f.cached])).toEqual([
      ['jetbrains-mono', false],
      ['space-mono', false],
    ]);
    fixtureCall('ensure_google_font', { id: 'space-mono' });
    expect(list()[1].cached).toBe(true);
  });

  it('checks installs in order: version, compatibility, local modification', () => {
    expect(() => fixtureCall('store_install_plugin', { id: 'future-thing', expectedVersion: '0.9', confirmModified: false })).toThrow(
      '"future-thing" is listed as 1.0.0, not 0.9; refresh the catalog and try again',
    );
    expect(() => fixtureCall('store_install_plugin', { id: 'future-thing', expectedVersion: '1.0.0', confirmModified: false })).toThrow(
      '"future-thing" cannot be installed on this system (minKorvel)',
    );
    expect(() => fixtureCall('store_install_plugin', { id: 'tinkered', expectedVersion: '1.0.0' })).toThrow(
      'fixture: "confirmModified" must be a boolean',
    );
    expect(() => fixtureCall('store_install_plugin', { id: 'tinkered', expectedVersion: '1.0.0', confirmModified: false })).toThrow(
      'was modified locally',
    );
    fixtureCall('store_install_plugin', { id: 'tinkered', expectedVersion: '1.0.0', confirmModified: true });
    const overview = fixtureCall('store_overview', undefined) as { entries: { id: string; installed: { modified: boolean } }[] };
    expect(overview.entries.find((e) => e.id === 'tinkered')?.installed.modified).toBe(false);
  });

  it('pins websites without their www and returns audio settings as a copy', () => {
    fixtureCall('pin_shortcut', { url: 'https://www.example.org/a' });
    expect(shellStore.getState().shortcuts.pinned[0].label).toBe('example.org');
    const audio = fixtureCall('get_audio_settings', undefined) as { volume: number };
    audio.volume = 3;
    expect((fixtureCall('get_audio_settings', undefined) as { volume: number }).volume).toBe(100);
  });
});
