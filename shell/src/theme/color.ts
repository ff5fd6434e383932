// Colour parsing and the contrast rule (relative luminance and contrast ratio as in WCAG 2).
// Literal hex and rgb() colours are read directly; every other form is resolved through the
// live document, so var() references read what the root holds at that moment.

export type Rgb = [number, number, number];

export const MIN_CONTRAST = 4.5;
export const LIGHT_ON_COLOR = '#ffffff';
export const DARK_ON_COLOR = '#09060f';

function parseLiteral(text: string): Rgb | null | undefined {
  const value = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,8})$/.exec(value);
  if (hex) {
    let digits = hex[1];
    if (digits.length === 3 || digits.length === 4) digits = [...digits].map((d) => d + d).join('');
    if (digits.length !== 6 && digits.length !== 8) return null;
    return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as Rgb;
  }
  const fn = /^rgba?\((.*)\)$/.exec(value);
  if (fn) {
    if (fn[1].includes('%')) return undefined;
    const parts = fn[1].split(/[\s,/]+/).filter((p) => p !== '').map(Number);
    if (parts.length < 3 || !parts.slice(0, 3).every(Number.isFinite)) return null;
    return [parts[0], parts[1], parts[2]];
  }
  return undefined;
}

let paintContext: CanvasRenderingContext2D | null | undefined;

function paintColor(color: string): Rgb | null {
  if (paintContext === undefined) {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    paintContext = canvas.getContext('2d', { willReadFrequently: true });
  }
  const ctx = paintContext;
  if (!ctx) return null;
  const accepted = ['#010203', '#040506'].some((sentinel) => {
    ctx.fillStyle = sentinel;
    ctx.fillStyle = color;
    return ctx.fillStyle !== sentinel;
  });
  if (!accepted) return null;
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

function resolveThroughDocument(text: string): Rgb | null {
  const probe = document.createElement('span');
  probe.style.color = text;
  if (!probe.style.color) return null;
  const container = document.createElement('div');
  container.style.cssText = 'position:fixed;visibility:hidden;pointer-events:none;';
  container.appendChild(probe);
  document.documentElement.appendChild(container);
  let first: string;
  let second: string;
  try {
    container.style.color = 'rgb(1, 2, 3)';
    first = getComputedStyle(probe).color;
    container.style.color = 'rgb(4, 5, 6)';
    second = getComputedStyle(probe).color;
  } finally {
    container.remove();
  }
  if (first !== second) return null;
  const literal = parseLiteral(first);
  if (literal) return literal;
  try {
    return paintColor(first);
  } catch {
    return null;
  }
}

/** [red, green, blue] of a colour text; alpha is ignored. Null when it cannot be resolved. */
export function parseColor(text: string | null | undefined): Rgb | null {
  if (typeof text !== 'string') return null;
  const literal = parseLiteral(text);
  if (literal !== undefined) return literal;
  if (typeof document === 'undefined' || text.trim() === '') return null;
  try {
    return resolveThroughDocument(text);
  } catch {
    return null;
  }
}

export function toHexColor(text: string | null | undefined): string | null {
  const rgb = parseColor(text);
  if (!rgb) return null;
  return `#${rgb
    .map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, '0'))
    .join('')}`;
}

export function sameColor(a: string, b: string): boolean {
  const pa = parseColor(a);
  const pb = parseColor(b);
  if (pa && pb) return pa[0] === pb[0] && pa[1] === pb[1] && pa[2] === pb[2];
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((channel) => {
    const c = Math.min(255, Math.max(0, channel)) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function worstContrast(backgrounds: readonly string[], color: string): number | null {
  if (backgrounds.length === 0) return null;
  const fg = parseColor(color);
  if (!fg) return null;
  let worst = Infinity;
  for (const background of backgrounds) {
    const bg = parseColor(background);
    if (!bg) return null;
    worst = Math.min(worst, contrastRatio(fg, bg));
  }
  return worst;
}

export function bestOnColor(backgrounds: readonly string[]): string | null {
  const light = worstContrast(backgrounds, LIGHT_ON_COLOR);
  const dark = worstContrast(backgrounds, DARK_ON_COLOR);
  if (light === null || dark === null) return null;
  return light >= dark ? LIGHT_ON_COLOR : DARK_ON_COLOR;
}

/** A better foreground for the backgrounds, or null to keep the current one. */
export function improvedOnColor(backgrounds: readonly string[], current?: string | null): string | null {
  const currentContrast =
    current !== undefined && current !== null ? worstContrast(backgrounds, current) : null;
  if (currentContrast !== null && currentContrast >= MIN_CONTRAST) return null;
  const candidate = bestOnColor(backgrounds);
  if (candidate === null) return null;
  const candidateContrast = worstContrast(backgrounds, candidate);
  if (candidateContrast === null) return null;
  if (currentContrast !== null && currentContrast >= candidateContrast) return null;
  if (current !== undefined && current !== null && sameColor(candidate, current)) return null;
  return candidate;
}

export function improvedOnColorFor(
  background: string | null | undefined,
  current?: string | null,
): string | null {
  if (background === undefined || background === null) return null;
  return improvedOnColor([background], current);
}
