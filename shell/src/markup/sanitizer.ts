// Turns a plugin's HTML text into safe page content. The text is parsed into an inert
// template, each node is vetted there, and what passed is moved into the page's document;
// nothing of it runs while it is vetted. Whatever is not allowed is dropped or unwrapped and
// reported with a reason written for the plugin's author.
//
// This module depends on nothing else in the shell: the settings pages clean store README
// HTML with it, and the bridge-bound asset rule lives in ./rules.ts.

export interface MarkupReport {
  /** A tag name, a tag name with the attribute in square brackets, `iconSvg` or `icon`. */
  what: string;
  reason: string;
}

export type ReportSink = (report: MarkupReport) => void;

/** Resolves a `kv-asset:` reference of one plugin into a URL the page may load, or null. */
export interface AssetRule {
  resolve(value: string): string | null;
}

/** Present only for a host that may show remote media players. */
export interface EmbedRule {
  embedUrl(source: string, title: string): string | null;
}

export interface SanitizeOptions {
  asset?: AssetRule | null;
  report?: ReportSink;
  embed?: EmbedRule | null;
  /** Whether the user prefers reduced motion (drops a video's autoplay). */
  reducedMotion?: boolean;
  /** The document the fragment is built for; the page's own by default. */
  doc?: Document;
}

export const SVG_NS = 'http://www.w3.org/2000/svg';
const HTML_NS = 'http://www.w3.org/1999/xhtml';
export const EMBED_TITLE_MAX = 512;
export const EMBED_SOURCE_MAX = 8192;
export const ICON_SVG_MAX_BYTES = 8192;
export const PNG_ICON_MAX_CHARS = 131072;

/** The host names of the shell's own schemes (page and asset); media pointing there is refused. */
export const LOCAL_HOST_NAMES: ReadonlySet<string> = new Set(['localhost']);

const ASSET_SCHEME = 'kv-asset:';

const DROPPED_WITH_CONTENT: Readonly<Record<string, string>> = {
  script: '<script> is dropped and never runs. Compute in the plugin process and render the result.',
  style: '<style> is dropped. Use the kv-* kit classes and --kv-* tokens instead of your own CSS.',
  template: '<template> is dropped; its content would never render. Emit the markup you want directly.',
  embed: '<embed> is dropped. Use a titled iframe with the provider\'s HTTPS embed URL in a pinned flyout.',
  object: '<object> is dropped. Use a titled iframe with the provider\'s HTTPS embed URL in a pinned flyout.',
  link: '<link> is dropped by the sanitizer.',
  meta: '<meta> is dropped by the sanitizer.',
};

export const ALLOWED_TAGS: ReadonlySet<string> = new Set(
  (
    'a abbr b blockquote br code em h1 h2 h3 h4 h5 h6 hr i kbd mark p pre s samp small span strong sub sup ' +
    'time u var wbr article aside div figcaption figure footer header main nav section dd dl dt li ol ul ' +
    'caption col colgroup table tbody td tfoot th thead tr button datalist fieldset form input label legend ' +
    'meter optgroup option output progress select textarea details dialog summary audio iframe img picture ' +
    'source track video'
  ).split(' '),
);

export const GLOBAL_ATTRIBUTES: readonly string[] = (
  'alt aria-busy aria-controls aria-current aria-describedby aria-disabled aria-expanded aria-haspopup ' +
  'aria-hidden aria-label aria-labelledby aria-live aria-modal aria-pressed aria-roledescription ' +
  'aria-selected datetime class colspan dir for headers hidden id lang placeholder role rowspan scope span ' +
  'style tabindex title'
).split(' ');
const GLOBAL_SET = new Set(GLOBAL_ATTRIBUTES);
const DATA_ATTRIBUTE = /^data-[a-z0-9-]+$/;

const VIDEO_ATTRIBUTES = new Set(['autoplay', 'controls', 'crossorigin', 'loop', 'muted', 'playsinline', 'poster', 'preload']);
const AUDIO_ATTRIBUTES = new Set(['autoplay', 'controls', 'crossorigin', 'loop', 'muted', 'preload']);
const TRACK_KINDS = ['captions', 'chapters', 'descriptions', 'metadata', 'subtitles'];
const SIZED_TAGS = new Set(['iframe', 'img', 'video', 'canvas']);
const AUTOFOCUS_TAGS = new Set(['button', 'input', 'select', 'textarea']);
const BUTTON_TYPES = new Set(['button', 'reset', 'submit']);
export const INPUT_TYPES: readonly string[] = (
  'checkbox color date datetime-local email month number password radio range search tel text time url week'
).split(' ');
const INPUT_TYPE_SET = new Set(INPUT_TYPES);
const FORM_ATTRIBUTES = new Set(['action', 'enctype', 'formaction', 'method', 'novalidate', 'target']);
const FORM_CONTROLS = new Set(['button', 'fieldset', 'input', 'meter', 'optgroup', 'option', 'output', 'progress', 'select', 'textarea']);
const CONTROL_ATTRIBUTES = new Set(
  'checked inputmode cols disabled list max maxlength min minlength multiple name readonly required rows selected size step value'.split(' '),
);
const INVOKER_ATTRIBUTES = new Set(['command', 'commandfor', 'open', 'popover', 'popovertarget', 'popovertargetaction']);
const COMMANDS = ['close', 'hide-popover', 'request-close', 'show-modal', 'show-popover', 'toggle-popover'];

const FIXED_FRAME: Readonly<Record<string, string>> = {
  loading: 'lazy',
  allow: 'autoplay; encrypted-media; fullscreen; picture-in-picture',
  referrerpolicy: 'strict-origin-when-cross-origin',
  sandbox: 'allow-same-origin allow-scripts',
};
const FIXED_FRAME_NAMES = new Set(['allow', 'allowfullscreen', 'frameborder', 'loading', 'referrerpolicy', 'sandbox', 'src', 'title']);

export const SVG_ELEMENTS: ReadonlySet<string> = new Set(
  'circle defs ellipse g line linearGradient path polygon polyline radialGradient rect stop svg text tspan'.split(' '),
);
export const SVG_ATTRIBUTES: ReadonlySet<string> = new Set(
  (
    'aria-hidden aria-label aria-labelledby class cx cy d dx dy fill fill-opacity fill-rule gradientUnits height ' +
    'id offset opacity points r role rx ry stop-color stop-opacity stroke stroke-dasharray stroke-dashoffset ' +
    'stroke-linecap stroke-linejoin stroke-opacity stroke-width style text-anchor transform viewBox width x x1 ' +
    'x2 y y1 y2'
  ).split(' '),
);

type MediaKind = 'image' | 'audio' | 'track' | 'video';
const KIND_PREFIX: Record<MediaKind, string> = { image: 'image/', audio: 'audio/', track: 'text/vtt', video: 'video/' };

const CONTROL_CHARS = /[\u0000-\u0020]/g;

/** A value in double quotes with backslash escapes, as the reasons quote plugin input. */
export function quoted(value: string): string {
  let out = '"';
  for (const ch of value) {
    const code = ch.codePointAt(0) ?? 0;
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (code === 0) out += '\\0';
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) out += `\\u{${code.toString(16)}}`;
    else out += ch;
  }
  return `${out}"`;
}

function hasJavascriptUrl(value: string): boolean {
  // Most values have no colon at all, and without one there is no URL scheme to find.
  if (!value.includes(':')) return false;
  return value.replace(CONTROL_CHARS, '').toLowerCase().includes('javascript:');
}

function isAssetReference(value: string): boolean {
  return value.trim().toLowerCase().startsWith(ASSET_SCHEME);
}

/** The relative path a `kv-asset:` reference names inside the plugin's data folder, or null. */
export function assetRelativePath(value: string): string | null {
  const text = value.trim();
  if (!text.startsWith(ASSET_SCHEME)) return null;
  const rest = text.slice(ASSET_SCHEME.length).trim();
  if (rest === '' || rest.includes('?') || rest.includes('#')) return null;
  if (/^[/\\]/.test(rest) || /^[A-Za-z]:/.test(rest)) return null;
  const segments = rest.split(/[/\\]/);
  if (segments.some((s) => s === '' || s === '.' || s === '..')) return null;
  return segments.join('/');
}

/**
 * The asset rule of one plugin: `kv-asset:<path>` becomes the URL of
 * `<dataRoot>/<pluginId>/<path>` through the shell's conversion of local paths.
 */
export function assetRule(dataRoot: string, pluginId: string, toUrl: (path: string) => string): AssetRule | null {
  const root = dataRoot.replace(/[/\\]+$/, '');
  if (root === '' || pluginId === '') return null;
  return {
    resolve(value) {
      const relative = assetRelativePath(value);
      return relative === null ? null : toUrl(`${root}/${pluginId}/${relative}`);
    },
  };
}

/** Whether an http(s) URL parses and points somewhere other than the shell's own hosts. */
function isRemoteHttpUrl(value: string): boolean {
  if (!/^https?:\/\//i.test(value)) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase().replace(/\.$/, '');
  return !LOCAL_HOST_NAMES.has(host);
}

export function passesMediaCheck(value: string, kind: MediaKind): boolean {
  const text = value.replace(CONTROL_CHARS, '');
  const lower = text.toLowerCase();
  if (kind === 'track') {
    if (lower.startsWith('data:text/vtt,') || lower.startsWith('data:text/vtt;')) return true;
  } else if (lower.startsWith(`data:${KIND_PREFIX[kind]}`)) {
    return true;
  }
  return isRemoteHttpUrl(text);
}

/** The media embed route for a player, or null when it cannot be isolated. */
export function buildEmbedUrl(embedRoot: string, source: string, title: string): string | null {
  if (!embedRoot) return null;
  const name = title.trim();
  const length = [...name].length;
  if (length < 1 || length > EMBED_TITLE_MAX) return null;
  let url: URL;
  try {
    url = new URL(source.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return null;
  if (url.href.length > EMBED_SOURCE_MAX) return null;
  return `${embedRoot}?${new URLSearchParams({ src: url.href, title: name }).toString()}`;
}

export function embedRule(embedRoot: string): EmbedRule {
  return { embedUrl: (source, title) => buildEmbedUrl(embedRoot, source, title) };
}

interface Context {
  asset: AssetRule | null;
  embed: EmbedRule | null;
  reducedMotion: boolean;
  doc: Document;
  report: ReportSink;
  inLightbox: boolean;
  inDialog: boolean;
  inAudio: boolean;
}

type Verdict = { copy: string } | { reason: string };

function mediaKind(tag: string, name: string, ctx: Context): MediaKind {
  if (tag === 'img' || name === 'poster') return 'image';
  if (tag === 'audio' || (tag === 'source' && ctx.inAudio)) return 'audio';
  if (tag === 'track') return 'track';
  if (tag === 'video' || tag === 'source') return 'video';
  return 'image';
}

function mediaSource(tag: string, name: string, value: string, ctx: Context): Verdict {
  const kind = mediaKind(tag, name, ctx);
  if (isAssetReference(value)) {
    if (kind === 'track') {
      return {
        reason: `${ASSET_SCHEME} cannot serve WebVTT with the required text/vtt type. Read the local file in the plugin and render it as a data:text/vtt URI.`,
      };
    }
    const url = ctx.asset?.resolve(value) ?? null;
    if (url !== null) return { copy: url };
    return {
      reason: `${ASSET_SCHEME} paths are relative to your own data directory: no "..", no absolute path, no query string.`,
    };
  }
  if (passesMediaCheck(value, kind)) return { copy: value };
  const tail = kind === 'track' ? '' : ` or ${ASSET_SCHEME}`;
  return { reason: `${name} must start with https://, http:// or data:${KIND_PREFIX[kind]}${tail}` };
}

function linkTarget(tag: string, value: string, ctx: Context): Verdict {
  if (tag === 'a' && ctx.inLightbox) {
    if (isAssetReference(value)) {
      const url = ctx.asset?.resolve(value) ?? null;
      if (url !== null) return { copy: url };
      return { reason: `${ASSET_SCHEME} path must stay inside the plugin's own data directory.` };
    }
    if (/^https?:/i.test(value.replace(CONTROL_CHARS, '')) && passesMediaCheck(value, 'image')) return { copy: value };
    return { reason: `a lightbox image must use http://, https:// or a safe ${ASSET_SCHEME} path.` };
  }
  if (tag === 'a') {
    const text = value.replace(CONTROL_CHARS, '');
    if (/^https?:\/\//i.test(text)) {
      try {
        new URL(text);
        return { copy: value };
      } catch {
        // falls through to the link reason
      }
    }
  }
  return { reason: 'only <a href> with http:// or https:// is kept; the shell opens it in the system browser.' };
}

/** The attribute rules for an HTML element; the first that matches decides. */
function attributeVerdict(tag: string, name: string, value: string, ctx: Context): Verdict {
  if (hasJavascriptUrl(value)) {
    return { reason: 'a javascript: URL is never copied. Use data-action and handle the click with @app.on_action.' };
  }
  if (name === 'src' || (name === 'poster' && tag === 'video')) return mediaSource(tag, name, value, ctx);
  if (name === 'href') return linkTarget(tag, value, ctx);
  if (name === 'crossorigin' && (tag === 'audio' || tag === 'video')) {
    if (value === '' || value.toLowerCase() === 'anonymous') return { copy: 'anonymous' };
    return { reason: 'crossorigin supports only "anonymous"; credentialed media requests are not allowed.' };
  }
  if (tag === 'video' && VIDEO_ATTRIBUTES.has(name)) return { copy: value };
  if (tag === 'audio' && AUDIO_ATTRIBUTES.has(name)) return { copy: value };
  if (tag === 'source' && (name === 'media' || name === 'type')) return { copy: value };
  if (tag === 'track') {
    if (name === 'default' || name === 'label' || name === 'srclang') return { copy: value };
    if (name === 'kind') {
      const kind = value.toLowerCase();
      if (TRACK_KINDS.includes(kind)) return { copy: kind };
      return { reason: `track kind ${quoted(value)} is unsupported. Use one of: ${TRACK_KINDS.join(', ')}.` };
    }
  }
  if ((name === 'width' || name === 'height') && SIZED_TAGS.has(tag)) {
    if (/^[0-9]+$/.test(value)) return { copy: value };
    return { reason: `${name}=${quoted(value)} must be a plain pixel count; use style for anything else.` };
  }
  if (name === 'autofocus') {
    if (AUTOFOCUS_TAGS.has(tag) && ctx.inDialog) return { copy: '' };
    return {
      reason: 'autofocus is only kept on a control inside a <dialog>; elsewhere it would steal focus on every re-render.',
    };
  }
  if (name === 'type' && tag === 'button') {
    const type = value.toLowerCase();
    if (BUTTON_TYPES.has(type)) return { copy: type };
    return { reason: `button type ${quoted(value)} is not a button type.` };
  }
  if (name === 'name' && tag === 'details') return { copy: value };
  if (name === 'type' && tag === 'input') {
    const type = value.toLowerCase();
    if (INPUT_TYPE_SET.has(type)) return { copy: type };
    return {
      reason: `input type ${quoted(type)} is not supported; it renders as text. Supported: ${INPUT_TYPES.join(', ')}.`,
    };
  }
  if (tag === 'form' && FORM_ATTRIBUTES.has(name)) {
    return {
      reason: `<form ${name}> is removed; a tile never navigates. Submit is delivered to @app.on_action via the data-action on your submit button.`,
    };
  }
  if (FORM_CONTROLS.has(tag) && CONTROL_ATTRIBUTES.has(name)) return { copy: value };
  if (INVOKER_ATTRIBUTES.has(name)) {
    if (name === 'command' && !COMMANDS.includes(value.toLowerCase())) {
      return { reason: `command ${quoted(value)} does nothing here. Use one of: ${COMMANDS.join(', ')}.` };
    }
    return { copy: value };
  }
  if (!GLOBAL_SET.has(name) && !DATA_ATTRIBUTE.test(name)) {
    return {
      reason: `attribute ${quoted(name)} is not allowed. Allowed: ${GLOBAL_ATTRIBUTES.join(', ')}, plus data-* and the control attributes on form elements.`,
    };
  }
  return { copy: value };
}

/**
 * Vets an element's attributes where it stands: a refused one is removed, a rewritten one set.
 * Returns whether the element carried `data-kv-lightbox` (kept or not), which its children see.
 */
function vetAttributes(element: Element, names: readonly string[], tag: string, ctx: Context): boolean {
  let lightbox = false;
  // Names and values as strings: reading `attributes` would make an Attr object for each.
  for (const rawName of names) {
    if (rawName === 'data-kv-lightbox') lightbox = true;
    const name = rawName.toLowerCase();
    const value = element.getAttribute(rawName) ?? '';
    const verdict = attributeVerdict(tag, name, value, ctx);
    if ('reason' in verdict) {
      ctx.report({ what: `${tag}[${name}]`, reason: verdict.reason });
      element.removeAttribute(rawName);
    } else if (rawName !== name) {
      element.removeAttribute(rawName);
      element.setAttribute(name, verdict.copy);
    } else if (verdict.copy !== value) {
      element.setAttribute(name, verdict.copy);
    }
  }
  return lightbox;
}

/** A new frame element with only the fixed and vetted attributes, or null when it is refused. */
function sanitizeFrame(source: Element, ctx: Context): Element | null {
  const drop = (reason: string) => {
    ctx.report({ what: 'iframe', reason });
    return null;
  };
  const frame = (source.ownerDocument ?? ctx.doc).createElement('iframe');
  const pending: MarkupReport[] = [];
  const sink: Context = { ...ctx, report: (r) => pending.push(r) };
  for (const rawName of source.getAttributeNames()) {
    const name = rawName.toLowerCase();
    const attr = { value: source.getAttribute(rawName) ?? '' };
    if (name === 'srcdoc') {
      return drop('inline frame documents never run. Use a credential-free HTTPS provider embed URL in iframe[src].');
    }
    if (FIXED_FRAME_NAMES.has(name)) {
      const fixed = FIXED_FRAME[name];
      if (name === 'frameborder' || (fixed !== undefined && attr.value !== fixed)) {
        pending.push({
          what: `iframe[${name}]`,
          reason: `${name} is fixed by the shell for isolated media playback; remove this attribute from plugin markup.`,
        });
      }
      continue;
    }
    const verdict = attributeVerdict('iframe', name, attr.value, sink);
    if ('reason' in verdict) pending.push({ what: `iframe[${name}]`, reason: verdict.reason });
    else frame.setAttribute(name, verdict.copy);
  }
  const title = (source.getAttribute('title') ?? '').trim();
  if (title === '') {
    return drop('an embedded player needs a non-empty title so keyboard and screen-reader users know what it contains.');
  }
  const src = (source.getAttribute('src') ?? '').trim();
  if (!src.toLowerCase().startsWith('https://')) {
    return drop(
      'an embedded player src must be a credential-free https:// URL. Local files belong in img, audio or video via kv-asset:.',
    );
  }
  if (!ctx.embed) {
    return drop(
      'embedded players are interactive and are kept only in a pinned flyout. Render a thumbnail in the tile, hover preview or popup.',
    );
  }
  const url = ctx.embed.embedUrl(src, title);
  if (url === null) {
    return drop(
      'the HTTPS player URL could not be isolated. Remove URL credentials, keep src at 8192 characters or fewer and title at 512 or fewer, then use plugin_logs if the embed service is unavailable.',
    );
  }
  pending.forEach(ctx.report);
  frame.setAttribute('src', url);
  frame.setAttribute('title', title);
  for (const [name, value] of Object.entries(FIXED_FRAME)) frame.setAttribute(name, value);
  frame.setAttribute('allowfullscreen', '');
  return frame;
}

/** Vets an element inside inline SVG: it stays (its attributes vetted) or goes with its content. */
function vetSvg(element: Element, ctx: Context): 'keep' | 'drop' {
  const name = element.localName;
  if (!SVG_ELEMENTS.has(name)) {
    ctx.report({
      what: name,
      reason: `<${name}> is not allowed inside <svg>. Shapes, text and gradients are; use, script and foreignObject are not.`,
    });
    return 'drop';
  }
  for (const attrName of element.getAttributeNames()) {
    const value = element.getAttribute(attrName) ?? '';
    if (hasJavascriptUrl(value)) {
      ctx.report({
        what: `${name}[${attrName}]`,
        reason: 'a javascript: URL is never copied into SVG. Use a literal presentation value or a local url(#gradient).',
      });
      element.removeAttribute(attrName);
    } else if (!SVG_ATTRIBUTES.has(attrName) && !DATA_ATTRIBUTE.test(attrName)) {
      ctx.report({ what: `${name}[${attrName}]`, reason: `attribute ${quoted(attrName)} is not allowed inside <svg>.` });
      element.removeAttribute(attrName);
    }
  }
  return 'keep';
}

/** An element that stays, with the context its children are vetted in. */
interface Kept {
  element: Element;
  ctx: Context;
}

/**
 * Vets one element's own tag and attributes. An unwrapped element's children are vetted in
 * its parent's context, so they simply take its place; a kept one's children come next.
 */
function vetElement(element: Element, name: string, namespace: string | null, ctx: Context): 'drop' | 'unwrap' | Kept {
  const tag = name.toLowerCase();
  const dropped = DROPPED_WITH_CONTENT[tag];
  if (dropped !== undefined) {
    ctx.report({ what: tag, reason: dropped });
    return 'drop';
  }
  if (namespace === SVG_NS) {
    const outcome = vetSvg(element, ctx);
    return outcome === 'drop' ? 'drop' : { element, ctx };
  }
  if (!ALLOWED_TAGS.has(tag)) {
    ctx.report({
      what: tag,
      reason: `<${tag}> is not part of the kit; it was unwrapped and only its children remain. Use a div with an kv-* class.`,
    });
    return 'unwrap';
  }
  const names = element.getAttributeNames();
  const lightbox = names.length > 0 && vetAttributes(element, names, tag, ctx);
  const inLightbox = ctx.inLightbox || lightbox;
  // An allowed name from another namespace (a link inside MathML) becomes the HTML element.
  if (namespace !== HTML_NS) {
    const html = element.ownerDocument.createElement(tag);
    for (const name of element.getAttributeNames()) html.setAttribute(name, element.getAttribute(name) ?? '');
    html.append(...Array.from(element.childNodes));
    element.replaceWith(html);
    element = html;
  }
  if ((tag === 'audio' || tag === 'video') && element.hasAttribute('autoplay')) {
    element.setAttribute('muted', '');
    if (tag === 'video') {
      element.setAttribute('controls', '');
      if (ctx.reducedMotion) element.removeAttribute('autoplay');
    }
  }
  const inDialog = ctx.inDialog || tag === 'dialog';
  const inAudio = tag === 'audio' ? true : tag === 'video' ? false : ctx.inAudio;
  // Most elements change none of these, and then share their parent's context.
  const same = inLightbox === ctx.inLightbox && inDialog === ctx.inDialog && inAudio === ctx.inAudio;
  return { element, ctx: same ? ctx : { ...ctx, inLightbox, inDialog, inAudio } };
}

/**
 * Vets every node below `root` where it stands, in document order: text stays, comments and
 * the other node kinds go silently, elements go through the element rules. The walk keeps its
 * own stack, so no nesting depth can exhaust the page's.
 */
function cleanTree(root: ParentNode, rootCtx: Context): void {
  const stack: { next: ChildNode | null; ctx: Context }[] = [{ next: root.firstChild, ctx: rootCtx }];
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    const child = frame.next;
    if (child === null) {
      stack.pop();
      continue;
    }
    frame.next = child.nextSibling;
    if (child.nodeType === 1) {
      const element = child as Element;
      const name = element.localName;
      const namespace = element.namespaceURI;
      if (name === 'iframe' && namespace === HTML_NS) {
        const frameElement = sanitizeFrame(element, frame.ctx);
        if (frameElement === null) element.remove();
        else element.replaceWith(frameElement);
        continue;
      }
      const outcome = vetElement(element, name, namespace, frame.ctx);
      if (outcome === 'drop') {
        element.remove();
      } else if (outcome === 'unwrap') {
        const first = element.firstChild;
        element.replaceWith(...Array.from(element.childNodes));
        if (first !== null) frame.next = first;
      } else {
        stack.push({ next: outcome.element.firstChild, ctx: outcome.ctx });
      }
    } else if (child.nodeType !== 3) {
      child.remove();
    }
  }
}

/** How many elements a render may hold and how deep it may nest them. */
export interface MarkupLimits {
  elements: number;
  depth: number;
}

/**
 * The bounds of one plugin render. The kit's largest real markup (the gallery flyout, every
 * widget and control at once) holds a few hundred elements nested about ten deep; a long
 * table of a few hundred rows stays within 5,000. Beyond these a render costs the page
 * seconds of work and the web process hundreds of megabytes, and freezes every other tile.
 */
export const RENDER_LIMITS: Readonly<MarkupLimits> = { elements: 5000, depth: 64 };

/** The number of elements below `root` and the deepest nesting among them (top level is 1). */
export function measureMarkup(root: ParentNode): MarkupLimits {
  let elements = 0;
  let depth = 0;
  let level = 1;
  let node: Element | null = root.firstElementChild;
  while (node !== null) {
    elements += 1;
    if (level > depth) depth = level;
    const first: Element | null = node.firstElementChild;
    if (first !== null) {
      node = first;
      level += 1;
      continue;
    }
    while (node !== null && node.nextElementSibling === null) {
      node = level > 1 ? node.parentElement : null;
      level -= 1;
    }
    if (node !== null) node = node.nextElementSibling;
  }
  return { elements, depth };
}

/** Which bound a render passes. */
export type MarkupBound = keyof MarkupLimits;

/** The bound a render passes first and the report that refuses it, or null within them. */
export function limitReport(
  measured: MarkupLimits,
  limits: MarkupLimits,
): { bound: MarkupBound; report: MarkupReport } | null {
  const stays = 'It was not shown; the previous render stays.';
  if (measured.elements > limits.elements) {
    return {
      bound: 'elements',
      report: {
        what: 'render',
        reason:
          `a render may hold at most ${limits.elements} elements; this one holds ${measured.elements}. ${stays} ` +
          'Show fewer rows (page or summarise long lists) and open details in a flyout.',
      },
    };
  }
  if (measured.depth > limits.depth) {
    return {
      bound: 'depth',
      report: {
        what: 'render',
        reason:
          `a render may nest elements at most ${limits.depth} deep; this one nests them ${measured.depth} deep. ${stays} ` +
          'Flatten the markup: the kit\'s layouts need only a few levels.',
      },
    };
  }
  return null;
}

function contextOf(options: SanitizeOptions, doc: Document): Context {
  return {
    asset: options.asset ?? null,
    embed: options.embed ?? null,
    reducedMotion: options.reducedMotion ?? false,
    doc,
    report: options.report ?? (() => {}),
    inLightbox: false,
    inDialog: false,
    inAudio: false,
  };
}

function parsed(html: string, doc: Document): DocumentFragment {
  const template = doc.createElement('template');
  template.innerHTML = String(html ?? '');
  return template.content;
}

// Moved, not copied, into `doc`: a line or a path copied into a page has the web engine
// update the page's rendering on the display's refresh, which starts its frame clock for
// some twenty refreshes at every render, even while the node is not shown.
function cleaned(content: DocumentFragment, ctx: Context): DocumentFragment {
  cleanTree(content, ctx);
  const out = ctx.doc.createDocumentFragment();
  out.append(...Array.from(content.childNodes));
  return out;
}

/**
 * Sanitizes a plugin's HTML into a new fragment of the page's document. Never throws.
 *
 * The text is parsed into an inert template, whose document loads and runs nothing; the
 * parsed nodes are vetted there where they stand, and the page's fragment is then built as a
 * copy of what is left, so the page's document only ever sees vetted nodes and attributes.
 */
export function sanitizeMarkup(html: string, options: SanitizeOptions = {}): DocumentFragment {
  const doc = options.doc ?? document;
  return cleaned(parsed(html, doc), contextOf(options, doc));
}

/**
 * Sanitizes one plugin render within `limits`: a render past them is refused whole (nothing
 * of it is vetted or shown) and the refusal is the answer, in the form of the other reports.
 */
export function sanitizeRender(
  html: string,
  options: SanitizeOptions = {},
  limits: MarkupLimits = RENDER_LIMITS,
): { fragment: DocumentFragment } | { refused: MarkupReport; bound: MarkupBound } {
  const doc = options.doc ?? document;
  const content = parsed(html, doc);
  const refused = limitReport(measureMarkup(content), limits);
  if (refused !== null) return { refused: refused.report, bound: refused.bound };
  return { fragment: cleaned(content, contextOf(options, doc)) };
}

const LOCAL_PAINT = /^url\(\s*#[A-Za-z_][A-Za-z0-9_.-]*\s*\)$/;

function isExternalPaint(value: string): boolean {
  const text = value.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').toLowerCase();
  if (LOCAL_PAINT.test(value.trim())) return false;
  return text.includes('\\') || text.includes('url(') || text.includes('://') || text.trimStart().startsWith('//');
}

/** Vets a tile's manifest `iconSvg`: one clean `svg` element sized to the text, or null. */
export function vetIconSvg(text: string, report: ReportSink, doc: Document = document): SVGSVGElement | null {
  const say = (reason: string) => report({ what: 'iconSvg', reason });
  if (new TextEncoder().encode(text).length > ICON_SVG_MAX_BYTES) {
    say(
      `iconSvg exceeds ${ICON_SVG_MAX_BYTES} UTF-8 bytes. Simplify the SVG paths or use a Lucide icon in the tile markup.`,
    );
    return null;
  }
  const fragment = sanitizeMarkup(text, { doc, report: (r) => say(r.reason) });
  const nodes = Array.from(fragment.childNodes).filter((n) => !(n.nodeType === 3 && (n.nodeValue ?? '').trim() === ''));
  const root = nodes[0];
  if (nodes.length !== 1 || !(root instanceof Element) || root.namespaceURI !== SVG_NS || root.localName !== 'svg') {
    say('iconSvg must contain exactly one <svg> root and no sibling content.');
    return null;
  }
  for (const element of [root, ...Array.from(root.querySelectorAll('*'))]) {
    for (const name of ['class', 'style']) {
      if (!element.hasAttribute(name)) continue;
      element.removeAttribute(name);
      say(
        `SVG ${name} is removed from iconSvg. Use presentation attributes such as fill="currentColor" and stroke="currentColor".`,
      );
    }
    for (const name of ['fill', 'stroke']) {
      const value = element.getAttribute(name);
      if (value === null || !isExternalPaint(value)) continue;
      element.removeAttribute(name);
      say('external SVG paint URLs are removed from iconSvg. Use currentColor, a literal color, or a local url(#gradient).');
    }
  }
  root.setAttribute('width', '1em');
  root.setAttribute('height', '1em');
  root.setAttribute('aria-hidden', 'true');
  root.setAttribute('focusable', 'false');
  for (const name of ['aria-label', 'aria-labelledby', 'role']) root.removeAttribute(name);
  return root as SVGSVGElement;
}

const PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

/** Vets the plugin's PNG icon: an image element drawn 1em square, or null. */
export function vetPngIcon(dataUrl: string, report: ReportSink, doc: Document = document): HTMLImageElement | null {
  if (typeof dataUrl !== 'string' || dataUrl.length > PNG_ICON_MAX_CHARS || !PNG_DATA_URL.test(dataUrl)) {
    report({ what: 'icon', reason: 'The plugin icon must be a normalized PNG from its folder. Reload the plugin to refresh it.' });
    return null;
  }
  const image = doc.createElement('img');
  image.width = 128;
  image.height = 128;
  image.alt = '';
  image.draggable = false;
  image.setAttribute('draggable', 'false');
  image.style.width = '1em';
  image.style.height = '1em';
  image.style.objectFit = 'contain';
  image.addEventListener('error', () =>
    report({ what: 'icon', reason: 'The plugin icon could not be displayed. Reload the plugin to refresh it.' }),
  );
  image.src = dataUrl;
  return image;
}
