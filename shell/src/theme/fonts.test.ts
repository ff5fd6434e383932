import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createWebFonts, fontStack, googleFontId, replaceLeadingFamily, type WebFonts } from './fonts';

const invoke = vi.fn();

const tokens = (sans: string, mono = 'system') => ({
  '--kv-font-sans': "system-ui, 'Noto Sans', sans-serif",
  '--kv-font-sans-source': sans,
  '--kv-font-mono': 'ui-monospace, monospace',
  '--kv-font-mono-source': mono,
});

describe('web fonts', () => {
  let fonts: WebFonts;
  beforeEach(() => {
    invoke.mockReset();
    fonts = createWebFonts((...args) => invoke(...args), vi.fn());
    document.documentElement.removeAttribute('style');
  });

  it('reads only exact google: sources with a non-empty id', () => {
    expect(googleFontId('google: inter ')).toBe('inter');
    expect(googleFontId('google:   ')).toBeNull();
    expect(googleFontId('Google:inter')).toBeNull();
    expect(googleFontId('system')).toBeNull();
  });

  it('builds stacks and replaces the leading family with JSON quoting', () => {
    expect(fontStack('monospace', 'sans')).toBe('monospace');
    expect(fontStack('Fira "Code"', 'sans', 'monospace')).toBe('"Fira \\"Code\\"", monospace');
    expect(fontStack('Caveat', 'sans', 'handwriting')).toBe('"Caveat", cursive');
    expect(replaceLeadingFamily('Inter', 'Inter', 'sans')).toBe('"Inter", sans-serif');
    expect(replaceLeadingFamily('Inter', "'Old', Arial, sans-serif", 'sans')).toBe('"Inter", Arial, sans-serif');
  });

  it('asks once for an id both slots want and rewrites both family tokens', async () => {
    invoke.mockResolvedValue({ id: 'inter', family: 'Inter', faces: [] });
    const style = document.documentElement.style;
    style.setProperty('--kv-font-sans', 'system-ui, sans-serif');
    style.setProperty('--kv-font-mono', 'ui-monospace, monospace');
    fonts.syncFontSlots(tokens('google:inter', 'google:inter'));
    await fonts.requestGoogleFont('inter');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(fonts.fontStatus('inter').state).toBe('ready');
    expect(style.getPropertyValue('--kv-font-sans')).toBe('"Inter", sans-serif');
    expect(style.getPropertyValue('--kv-font-mono')).toBe('"Inter", monospace');
    // A later pass keeps the canonical family; an unchanged map keeps its identity.
    const map = tokens('google:inter');
    expect(fonts.withLoadedFontFamilies(map)['--kv-font-sans']).toBe('"Inter", \'Noto Sans\', sans-serif');
    const system = tokens('system');
    expect(fonts.withLoadedFontFamilies(system)).toBe(system);
  });

  it('caches nothing after a failure and does not retry for the same sources', async () => {
    invoke.mockRejectedValueOnce('Could not download Inter.');
    fonts.syncFontSlots(tokens('google:inter'));
    await expect(fonts.requestGoogleFont('inter')).rejects.toBe('Could not download Inter.');
    expect(fonts.fontStatus('inter')).toEqual({ state: 'error', error: 'Could not download Inter.' });
    fonts.syncFontSlots(tokens('google:inter'));
    expect(invoke).toHaveBeenCalledTimes(1);
    invoke.mockResolvedValue({ id: 'inter', family: 'Inter', faces: [] });
    fonts.syncFontSlots(tokens('system'));
    fonts.syncFontSlots(tokens('google:inter'));
    await fonts.requestGoogleFont('inter');
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('fails registration without a font loading interface and leaves no cached answer', async () => {
    const original = globalThis.FontFace;
    // @ts-expect-error removing the interface to stand for a web view without it
    delete globalThis.FontFace;
    try {
      invoke.mockResolvedValue({ id: 'x', family: 'X', faces: [{ family: 'X', path: '/f.woff2', style: 'normal', weight: '400' }] });
      await expect(fonts.requestGoogleFont('x')).rejects.toThrow('This webview cannot register local fonts');
      await expect(fonts.requestGoogleFont('x')).rejects.toThrow();
      expect(invoke).toHaveBeenCalledTimes(2);
    } finally {
      globalThis.FontFace = original;
    }
  });
});
