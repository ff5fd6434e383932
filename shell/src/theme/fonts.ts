// Web fonts: a slot whose source token reads "google:<id>" asks the native side for that
// catalog family once per page, registers the cached faces with the document's font set,
// then puts the canonical family at the front of the slot's stack. What the page has asked
// for and registered is held by one WebFonts object per page.
import { assetUrl, hasNativeBridge } from '../bridge/native';
import { errorMessage } from '../diagnostics/log';
import type { TokenMap } from '../state/types';

export type FontSlot = 'sans' | 'mono';
export const FONT_SLOTS: readonly FontSlot[] = ['sans', 'mono'];

export const fontFamilyToken = (slot: FontSlot | string) => `--kv-font-${slot}`;
export const fontSourceToken = (slot: FontSlot | string) => `--kv-font-${slot}-source`;
export const fontTokenNames = [
  '--kv-font-sans',
  '--kv-font-sans-source',
  '--kv-font-mono',
  '--kv-font-mono-source',
] as const;

const GENERIC_FAMILIES = new Set([
  'serif',
  'sans-serif',
  'cursive',
  'fantasy',
  'monospace',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'math',
  'fangsong',
]);

export function isGenericFamily(name: string): boolean {
  return GENERIC_FAMILIES.has(name.toLowerCase());
}

export function fontStack(family: string, slot: FontSlot | string, category?: string): string {
  if (isGenericFamily(family)) return family;
  let fallback = 'sans-serif';
  if (slot === 'mono' || category === 'monospace') fallback = 'monospace';
  else if (category === 'serif') fallback = 'serif';
  else if (category === 'handwriting') fallback = 'cursive';
  return `${JSON.stringify(family)}, ${fallback}`;
}

export function googleFontId(source: string | null | undefined): string | null {
  if (typeof source !== 'string' || !source.startsWith('google:')) return null;
  const id = source.slice('google:'.length).trim();
  return id === '' ? null : id;
}

export function replaceLeadingFamily(family: string, stack: string, slot: FontSlot | string): string {
  const comma = stack.indexOf(',');
  const rest =
    comma >= 0 ? stack.slice(comma + 1).trim() : slot === 'mono' ? 'monospace' : 'sans-serif';
  return `${JSON.stringify(family)}, ${rest}`;
}

export interface ProvisionedFace {
  family: string;
  path: string;
  style: string;
  weight: string;
  unicodeRange?: string;
}

export interface ProvisionedFont {
  id: string;
  family: string;
  faces: ProvisionedFace[];
}

export type FontStatus =
  | { state: 'idle' }
  | { state: 'loading' }
  | { state: 'ready' }
  | { state: 'error'; error: string };

const idleStatus: FontStatus = Object.freeze({ state: 'idle' });

const faceKey = (face: ProvisionedFace) =>
  [face.family, face.path, face.style, face.weight, face.unicodeRange ?? ''].join('\0');

/** Sends a native command; the page passes its `invokeCommand`. */
export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface WebFonts {
  fontStatus(id?: string | null): FontStatus;
  subscribeFontStatus(callback: () => void): () => void;
  registerFontFaces(faces: readonly ProvisionedFace[]): Promise<void>;
  requestGoogleFont(id: string): Promise<ProvisionedFont>;
  /** Asks for the catalog families the slots' source tokens name, when those changed. */
  syncFontSlots(tokens: TokenMap): void;
  /** The tokens with each slot's family led by its loaded catalog family. */
  withLoadedFontFamilies(tokens: TokenMap): TokenMap;
}

export function createWebFonts(invokeCommand: Invoke, reportFailure: (error: unknown) => void): WebFonts {
  const statuses = new Map<string, FontStatus>();
  const answers = new Map<string, ProvisionedFont>();
  const inFlight = new Map<string, Promise<ProvisionedFont>>();
  const registeredFaces = new Set<string>();
  const listeners = new Set<() => void>();
  let slotSignature = '';
  let slotMap = new Map<FontSlot, string>();

  function setStatus(id: string, status: FontStatus): void {
    statuses.set(id, status);
    for (const listener of [...listeners]) listener();
  }

  function fontStatus(id?: string | null): FontStatus {
    if (!id) return idleStatus;
    return statuses.get(id) ?? idleStatus;
  }

  function subscribeFontStatus(callback: () => void): () => void {
    const entry = () => callback();
    listeners.add(entry);
    return () => {
      listeners.delete(entry);
    };
  }

  async function registerFontFaces(faces: readonly ProvisionedFace[]): Promise<void> {
    if (faces.length === 0) return;
    if (typeof FontFace !== 'function' || typeof document === 'undefined' || !document.fonts) {
      throw new Error('This webview cannot register local fonts; keep the system-font fallback active');
    }
    const loaded: { key: string; face: FontFace }[] = [];
    for (const face of faces) {
      const key = faceKey(face);
      if (registeredFaces.has(key) || loaded.some((l) => l.key === key)) continue;
      const url = hasNativeBridge() ? assetUrl(face.path) : face.path;
      const descriptors: FontFaceDescriptors = { style: face.style, weight: face.weight };
      if (face.unicodeRange !== undefined) descriptors.unicodeRange = face.unicodeRange;
      const fontFace = new FontFace(face.family, `url(${JSON.stringify(url)}) format("woff2")`, descriptors);
      await fontFace.load();
      loaded.push({ key, face: fontFace });
    }
    for (const { key, face } of loaded) {
      document.fonts.add(face);
      registeredFaces.add(key);
    }
  }

  function rewriteSlotsFor(id: string, family: string): void {
    if (typeof document === 'undefined') return;
    const style = document.documentElement.style;
    for (const slot of FONT_SLOTS) {
      if (slotMap.get(slot) !== id) continue;
      const name = fontFamilyToken(slot);
      style.setProperty(name, replaceLeadingFamily(family, style.getPropertyValue(name), slot));
    }
  }

  function requestGoogleFont(id: string): Promise<ProvisionedFont> {
    const cached = answers.get(id);
    if (cached) return Promise.resolve(cached);
    const pending = inFlight.get(id);
    if (pending) return pending;
    setStatus(id, { state: 'loading' });
    const request = (async () => {
      try {
        const answer = await invokeCommand<ProvisionedFont>('ensure_google_font', { id });
        await registerFontFaces(answer.faces ?? []);
        answers.set(id, answer);
        setStatus(id, { state: 'ready' });
        rewriteSlotsFor(id, answer.family);
        return answer;
      } catch (error) {
        setStatus(id, { state: 'error', error: errorMessage(error) });
        throw error;
      } finally {
        inFlight.delete(id);
      }
    })();
    inFlight.set(id, request);
    return request;
  }

  function syncFontSlots(tokens: TokenMap): void {
    const wanted: [FontSlot, string][] = [];
    for (const slot of FONT_SLOTS) {
      const id = googleFontId(tokens[fontSourceToken(slot)]);
      if (id !== null) wanted.push([slot, id]);
    }
    const signature = wanted
      .map(([slot, id]) => `${slot}:${id}`)
      .sort()
      .join('\0');
    if (signature === slotSignature) return;
    slotSignature = signature;
    slotMap = new Map(wanted);
    for (const [, id] of wanted) requestGoogleFont(id).catch(reportFailure);
  }

  function withLoadedFontFamilies(tokens: TokenMap): TokenMap {
    let out = tokens;
    for (const slot of FONT_SLOTS) {
      const id = googleFontId(tokens[fontSourceToken(slot)]);
      const answer = id !== null ? answers.get(id) : undefined;
      if (!answer) continue;
      const name = fontFamilyToken(slot);
      const next = replaceLeadingFamily(answer.family, out[name] ?? '', slot);
      if (next === out[name]) continue;
      if (out === tokens) out = { ...tokens };
      out[name] = next;
    }
    return out;
  }

  return {
    fontStatus,
    subscribeFontStatus,
    registerFontFaces,
    requestGoogleFont,
    syncFontSlots,
    withLoadedFontFamilies,
  };
}
