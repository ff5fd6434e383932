import { describe, expect, it } from 'vitest';
import {
  type MarkupReport,
  type SanitizeOptions,
  SVG_NS,
  assetRule,
  buildEmbedUrl,
  embedRule,
  RENDER_LIMITS,
  sanitizeMarkup,
  sanitizeRender,
  vetIconSvg,
  vetPngIcon,
} from './sanitizer';

const toUrl = (path: string) => `korvel-asset://localhost${path.split('/').map(encodeURIComponent).join('/')}`;
const asset = assetRule('/home/u/.korvel/data', 'weather', toUrl);
const EMBED_ROOT = 'http://127.0.0.1:4711/tok/embed';

function clean(html: string, options: Omit<SanitizeOptions, 'report'> = {}) {
  const reports: MarkupReport[] = [];
  const host = document.createElement('div');
  host.appendChild(sanitizeMarkup(html, { asset, ...options, report: (r) => reports.push(r) }));
  return { html: host.innerHTML, reports, host };
}

const PATH_REASON = 'kv-asset: paths are relative to your own data directory: no "..", no absolute path, no query string.';
const LINK_REASON = 'only <a href> with http:// or https:// is kept; the shell opens it in the system browser.';
const JS_REASON = 'a javascript: URL is never copied. Use data-action and handle the click with @app.on_action.';
const ICON = (file: string) => `korvel-asset://localhost/home/u/.korvel/data/weather/${file}`;

describe('sanitizeMarkup', () => {
  // Each row: markup in, markup out, the reports (what and the start of the reason).
  it.each<[string, string, string, [string, string][]]>([
    ['text and kit markup are kept', '<div class="kv-card" data-kv-key="a">Hi <b>there</b></div>', '<div class="kv-card" data-kv-key="a">Hi <b>there</b></div>', []],
    ['comments vanish silently', '<p>a<!-- secret -->b</p>', '<p>ab</p>', []],
    ['script is dropped with its content', '<p>x</p><script>alert(1)</script>', '<p>x</p>', [['script', '<script> is dropped and never runs.']]],
    ['style is dropped', '<style>p{}</style>ok', 'ok', [['style', '<style> is dropped. Use the kv-* kit classes']]],
    ['template is dropped', '<template><p>x</p></template>', '', [['template', '<template> is dropped; its content would never render.']]],
    ['object names itself', '<object data="x"></object>', '', [['object', '<object> is dropped. Use a titled iframe']]],
    ['meta names itself', '<meta charset="utf-8">', '', [['meta', '<meta> is dropped by the sanitizer.']]],
    ['a custom element is unwrapped', '<my-widget><span>in</span> text</my-widget>', '<span>in</span> text', [['my-widget', '<my-widget> is not part of the kit; it was unwrapped']]],
    ['unwrapping goes on inside', '<font><script>x</script>t</font>', 't', [['font', '<font> is not part'], ['script', '<script> is dropped']]],
    ['event handlers are not copied', '<div onclick="x()">t</div>', '<div>t</div>', [['div[onclick]', 'attribute "onclick" is not allowed. Allowed: alt, aria-busy,']]],
    ['data attributes need lower-case names', '<div data-ok-1="v" data-x_y="w">t</div>', '<div data-ok-1="v">t</div>', [['div[data-x_y]', 'attribute "data-x_y" is not allowed.']]],
    ['inline style is kept as written', '<div style="width: 40%; --kv-chart-value: 3">t</div>', '<div style="width: 40%; --kv-chart-value: 3">t</div>', []],
    ['a javascript URL anywhere is refused', '<div data-x="  JaVa\tScRiPt:alert(1)">t</div>', '<div>t</div>', [['div[data-x]', JS_REASON]]],
    ['a javascript link in mixed case loses href', '<a href="JavaScript:alert(1)">x</a>', '<a>x</a>', [['a[href]', JS_REASON]]],
    ['a mailto link loses href', '<a href="mailto:a@b.c">x</a>', '<a>x</a>', [['a[href]', LINK_REASON]]],
    ['an https link is kept', '<a href="https://example.org/a?b=1">x</a>', '<a href="https://example.org/a?b=1">x</a>', []],
    ['href on anything but a link goes', '<div href="https://example.org">x</div>', '<div>x</div>', [['div[href]', LINK_REASON]]],
    ['image from the data folder', '<img src="kv-asset:icons/a.png" alt="a">', `<img src="${ICON('icons/a.png')}" alt="a">`, []],
    ['backslashes separate asset segments', '<img src=" kv-asset:icons\\a.png ">', `<img src="${ICON('icons/a.png')}">`, []],
    ['an encoded dot segment stays a literal name', '<img src="kv-asset:%2e%2e/x.png">', `<img src="${ICON('%252e%252e/x.png')}">`, []],
    ['an encoded slash stays inside its segment', '<img src="kv-asset:a%2f..%2fb.png">', `<img src="${ICON('a%252f..%252fb.png')}">`, []],
    ['a parent segment is refused', '<img src="kv-asset:../x.png">', '<img>', [['img[src]', PATH_REASON]]],
    ['a nested parent segment is refused', '<img src="kv-asset:a/../../x.png">', '<img>', [['img[src]', PATH_REASON]]],
    ['an absolute asset path is refused', '<img src="kv-asset:/x">', '<img>', [['img[src]', PATH_REASON]]],
    ['a query is refused', '<img src="kv-asset:a?b">', '<img>', [['img[src]', PATH_REASON]]],
    ['a drive letter is refused', '<img src="kv-asset:C:x">', '<img>', [['img[src]', PATH_REASON]]],
    ['an empty segment is refused', '<img src="kv-asset:a//b">', '<img>', [['img[src]', PATH_REASON]]],
    ['the scheme resolves only in exact case', '<img src="KV-ASSET:a.png">', '<img>', [['img[src]', PATH_REASON]]],
    ['a remote image is kept', '<img src="https://cdn.example/x.png">', '<img src="https://cdn.example/x.png">', []],
    ['a data image is kept', '<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">', []],
    ['a data URL of another kind is refused', '<img src="data:text/html,hi">', '<img>', [['img[src]', 'src must start with https://, http:// or data:image/ or kv-asset:']]],
    ['the shell\'s own host is refused', '<img src="http://LOCALHOST./x.png">', '<img>', [['img[src]', 'src must start with']]],
    ['audio takes audio data URLs', '<audio src="data:audio/ogg;base64,AA"></audio>', '<audio src="data:audio/ogg;base64,AA"></audio>', []],
    ['a source in audio is audio', '<audio><source src="data:video/mp4,x"></audio>', '<audio><source></audio>', [['source[src]', 'src must start with https://, http:// or data:audio/ or kv-asset:']]],
    ['a video poster is an image', '<video poster="data:video/mp4,x"></video>', '<video></video>', [['video[poster]', 'poster must start with https://, http:// or data:image/ or kv-asset:']]],
    ['a track needs a vtt data URL', '<video><track src="data:text/vtt,WEBVTT" kind="Captions"></video>', '<video><track src="data:text/vtt,WEBVTT" kind="captions"></video>', []],
    ['a track cannot come from the data folder', '<video><track src="kv-asset:a.vtt"></video>', '<video><track></video>', [['track[src]', 'kv-asset: cannot serve WebVTT']]],
    ['a bad track src names no asset scheme', '<video><track src="ftp://x/a.vtt"></video>', '<video><track></video>', [['track[src]', 'src must start with https://, http:// or data:text/vtt']]],
    ['an unknown track kind', '<video><track kind="karaoke"></video>', '<video><track></video>', [['track[kind]', 'track kind "karaoke" is unsupported. Use one of: captions, chapters, descriptions, metadata, subtitles.']]],
    ['autoplay brings muted and controls', '<video autoplay src="https://v.example/a.mp4"></video>', '<video autoplay="" src="https://v.example/a.mp4" muted="" controls=""></video>', []],
    ['audio autoplay brings muted only', '<audio autoplay></audio>', '<audio autoplay="" muted=""></audio>', []],
    ['crossorigin becomes anonymous', '<video crossorigin></video>', '<video crossorigin="anonymous"></video>', []],
    ['credentialed media is refused', '<audio crossorigin="use-credentials"></audio>', '<audio></audio>', [['audio[crossorigin]', 'crossorigin supports only "anonymous"']]],
    ['pixel sizes on images', '<img width="32" height="2em">', '<img width="32">', [['img[height]', 'height="2em" must be a plain pixel count; use style for anything else.']]],
    ['width is not global', '<table><tbody><tr><td width="3">x</td></tr></tbody></table>', '<table><tbody><tr><td>x</td></tr></tbody></table>', [['td[width]', 'attribute "width" is not allowed.']]],
    ['autofocus outside a dialog', '<input autofocus>', '<input>', [['input[autofocus]', 'autofocus is only kept on a control inside a <dialog>']]],
    ['autofocus inside a dialog', '<dialog><div><button autofocus="yes">x</button></div></dialog>', '<dialog><div><button autofocus="">x</button></div></dialog>', []],
    ['button types', '<button type="SUBMIT">a</button><button type="link">b</button>', '<button type="submit">a</button><button>b</button>', [['button[type]', 'button type "link" is not a button type.']]],
    ['an unsupported input type renders as text', '<input type="File" name="f">', '<input name="f">', [['input[type]', 'input type "file" is not supported; it renders as text. Supported: checkbox, color, date,']]],
    ['supported input types are lower-cased', '<input type="RANGE" min="0" max="9" step="1" value="3">', '<input type="range" min="0" max="9" step="1" value="3">', []],
    ['control attributes only on controls', '<div value="1">x</div>', '<div>x</div>', [['div[value]', 'attribute "value" is not allowed.']]],
    ['a form never navigates', '<form action="https://x" method="post"><button>go</button></form>', '<form><button>go</button></form>', [['form[action]', '<form action> is removed; a tile never navigates.'], ['form[method]', '<form method> is removed; a tile never navigates.']]],
    ['details keep their group name', '<details name="g" open><summary>s</summary></details>', '<details name="g" open=""><summary>s</summary></details>', []],
    ['known invoker commands', '<button commandfor="d" command="Show-Modal">o</button>', '<button commandfor="d" command="Show-Modal">o</button>', []],
    ['unknown invoker commands', '<button command="--do">o</button>', '<button>o</button>', [['button[command]', 'command "--do" does nothing here. Use one of: close, hide-popover,']]],
    ['a quote in a value is escaped in the reason', '<input type="a&quot;b">', '<input>', [['input[type]', 'input type "a\\"b" is not supported']]],
  ])('%s', (_name, input, output, expected) => {
    const { html, reports } = clean(input);
    expect(html).toBe(output);
    expect(reports.map((r) => r.what)).toEqual(expected.map(([what]) => what));
    reports.forEach((r, i) => expect(r.reason.startsWith(expected[i][1])).toBe(true));
  });

  it('turns a kit tag parsed inside MathML into the HTML element', () => {
    const { host, reports } = clean('<math><a href="https://x.org/" onclick="y()">t</a></math>');
    expect(host.innerHTML).toBe('<a href="https://x.org/">t</a>');
    expect(host.firstElementChild?.namespaceURI).toBe('http://www.w3.org/1999/xhtml');
    expect(host.firstElementChild instanceof HTMLAnchorElement).toBe(true);
    expect(reports.map((r) => r.what)).toEqual(['math', 'a[onclick]']);
  });

  it('drops a video autoplay under reduced motion but keeps its muted controls', () => {
    const { html } = clean('<video autoplay></video>', { reducedMotion: true });
    expect(html).toBe('<video muted="" controls=""></video>');
  });

  it('resolves nothing without an asset rule, as in the preview', () => {
    const { html, reports } = clean('<img src="kv-asset:a.png">', { asset: null });
    expect(html).toBe('<img>');
    expect(reports).toEqual([{ what: 'img[src]', reason: PATH_REASON }]);
    expect(assetRule('', 'weather', toUrl)).toBeNull();
    expect(assetRule('/data', '', toUrl)).toBeNull();
  });

  it('resolves lightbox links with their own reasons', () => {
    const { html, reports } = clean(
      '<div data-kv-lightbox><a href="kv-asset:p/1.jpg">1</a><a href="https://i.example/2.jpg">2</a>' +
        '<a href="kv-asset:../3.jpg">3</a><a href="data:image/png,x">4</a></div>',
    );
    expect(html).toBe(
      `<div data-kv-lightbox=""><a href="${ICON('p/1.jpg')}">1</a><a href="https://i.example/2.jpg">2</a><a>3</a><a>4</a></div>`,
    );
    expect(reports).toEqual([
      { what: 'a[href]', reason: "kv-asset: path must stay inside the plugin's own data directory." },
      { what: 'a[href]', reason: 'a lightbox image must use http://, https:// or a safe kv-asset: path.' },
    ]);
  });

  it('builds new elements of the page document rather than moving parsed ones', () => {
    const { host } = clean('<p id="a"><span>t</span></p>');
    const p = host.querySelector('#a');
    expect(p?.ownerDocument).toBe(document);
    expect(p?.firstElementChild?.ownerDocument).toBe(document);
  });
});

describe('embedded players', () => {
  const frame = '<iframe src="https://player.example/v/1?t=2" title=" Talk " width="560" allow="camera" frameborder="0"></iframe>';

  it('keeps a titled https player only where embeds are allowed', () => {
    const inTile = clean(frame);
    expect(inTile.html).toBe('');
    expect(inTile.reports).toEqual([
      {
        what: 'iframe',
        reason:
          'embedded players are interactive and are kept only in a pinned flyout. Render a thumbnail in the tile, hover preview or popup.',
      },
    ]);

    const pinned = clean(frame, { embed: embedRule(EMBED_ROOT) });
    const built = pinned.host.querySelector('iframe');
    expect(built).not.toBeNull();
    const src = new URL(built?.getAttribute('src') ?? '');
    expect(`${src.origin}${src.pathname}`).toBe(EMBED_ROOT);
    expect(src.searchParams.get('src')).toBe('https://player.example/v/1?t=2');
    expect(src.searchParams.get('title')).toBe('Talk');
    expect(Object.fromEntries(Array.from(built?.attributes ?? []).map((a) => [a.name, a.value]))).toEqual({
      width: '560',
      src: built?.getAttribute('src'),
      title: 'Talk',
      loading: 'lazy',
      allow: 'autoplay; encrypted-media; fullscreen; picture-in-picture',
      referrerpolicy: 'strict-origin-when-cross-origin',
      sandbox: 'allow-same-origin allow-scripts',
      allowfullscreen: '',
    });
    expect(pinned.reports.map((r) => r.what)).toEqual(['iframe[allow]', 'iframe[frameborder]']);
    expect(pinned.reports[0].reason).toBe(
      'allow is fixed by the shell for isolated media playback; remove this attribute from plugin markup.',
    );
  });

  it.each([
    ['inline document', '<iframe srcdoc="<p>x" title="t" src="https://a.example"></iframe>', 'inline frame documents never run.'],
    ['no title', '<iframe src="https://a.example"></iframe>', 'an embedded player needs a non-empty title'],
    ['blank title', '<iframe src="https://a.example" title="  "></iframe>', 'an embedded player needs a non-empty title'],
    ['plain http', '<iframe src="http://a.example" title="t"></iframe>', 'an embedded player src must be a credential-free https:// URL.'],
    ['credentials', '<iframe src="https://me:pw@a.example/v" title="t"></iframe>', 'the HTTPS player URL could not be isolated.'],
    ['a long title', `<iframe src="https://a.example/v" title="${'t'.repeat(513)}"></iframe>`, 'the HTTPS player URL could not be isolated.'],
  ])('drops a frame with %s', (_name, markup, reason) => {
    const { html, reports } = clean(markup, { embed: embedRule(EMBED_ROOT) });
    expect(html).toBe('');
    expect(reports).toHaveLength(1);
    expect(reports[0].what).toBe('iframe');
    expect(reports[0].reason.startsWith(reason)).toBe(true);
  });

  it('builds no embed address without the route, past the length limit or with user info', () => {
    expect(buildEmbedUrl('', 'https://a.example', 't')).toBeNull();
    expect(buildEmbedUrl(EMBED_ROOT, `https://a.example/${'x'.repeat(8192)}`, 't')).toBeNull();
    expect(buildEmbedUrl(EMBED_ROOT, 'https://u@a.example/', 't')).toBeNull();
    expect(buildEmbedUrl(EMBED_ROOT, 'https://a.example/v', `${'é'.repeat(512)}`)).not.toBeNull();
  });
});

describe('inline svg', () => {
  it('keeps shapes and gradients, drops use and script with their content', () => {
    const { host, reports } = clean(
      '<svg viewBox="0 0 10 10" onload="x()"><defs><linearGradient id="g" gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="red"/></linearGradient></defs>' +
        '<use href="#a"/><foreignObject><div>html</div></foreignObject><circle cx="5" cy="5" r="4" fill="url(#g)" xlink:href="#x"/><text x="1">hi</text></svg>',
    );
    const svg = host.querySelector('svg');
    expect(svg?.namespaceURI).toBe(SVG_NS);
    expect(svg?.getAttribute('viewBox')).toBe('0 0 10 10');
    expect(host.querySelector('linearGradient')?.getAttribute('gradientUnits')).toBe('userSpaceOnUse');
    expect(host.querySelector('circle')?.getAttribute('fill')).toBe('url(#g)');
    expect(host.querySelector('text')?.textContent).toBe('hi');
    expect(host.querySelector('use')).toBeNull();
    expect(host.textContent).not.toContain('html');
    expect(reports.map((r) => r.what)).toEqual(['svg[onload]', 'use', 'foreignObject', 'circle[xlink:href]']);
    expect(reports[1].reason).toBe(
      '<use> is not allowed inside <svg>. Shapes, text and gradients are; use, script and foreignObject are not.',
    );
    expect(reports[0].reason).toBe('attribute "onload" is not allowed inside <svg>.');
  });

  it('refuses javascript in svg with its own reason and drops svg script as script', () => {
    const { reports } = clean('<svg><path d="M0 0" fill="javascript:x"/><script>x</script></svg>');
    expect(reports).toEqual([
      {
        what: 'path[fill]',
        reason: 'a javascript: URL is never copied into SVG. Use a literal presentation value or a local url(#gradient).',
      },
      { what: 'script', reason: '<script> is dropped and never runs. Compute in the plugin process and render the result.' },
    ]);
  });
});

describe('tile icons', () => {
  function vet(text: string) {
    const reports: MarkupReport[] = [];
    return { svg: vetIconSvg(text, (r) => reports.push(r)), reports };
  }

  it('sizes a clean icon to the text and hides it from assistive technology', () => {
    const { svg, reports } = vet(
      ' <svg viewBox="0 0 24 24" role="img" aria-label="Sun" class="x" width="24"><circle r="4" fill="currentColor" stroke="url( #sun_1 )" style="x"/></svg> ',
    );
    expect(svg?.getAttribute('width')).toBe('1em');
    expect(svg?.getAttribute('height')).toBe('1em');
    expect(svg?.getAttribute('aria-hidden')).toBe('true');
    expect(svg?.getAttribute('focusable')).toBe('false');
    expect(svg?.hasAttribute('role')).toBe(false);
    expect(svg?.hasAttribute('aria-label')).toBe(false);
    expect(svg?.hasAttribute('class')).toBe(false);
    expect(svg?.querySelector('circle')?.getAttribute('stroke')).toBe('url( #sun_1 )');
    expect(reports.map((r) => r.reason.slice(0, 22))).toEqual(['SVG class is removed f', 'SVG style is removed f']);
    expect(reports.every((r) => r.what === 'iconSvg')).toBe(true);
  });

  it.each([
    ['a remote paint', 'url(https://x/p.svg#a)'],
    ['a protocol-relative paint', '//x/a'],
    ['an escaped paint', 'u\\rl(x)'],
    ['a paint url that names no local id', 'url(#1a)'],
  ])('removes %s', (_name, paint) => {
    const { svg, reports } = vet(`<svg><rect fill="${paint}" width="2"/></svg>`);
    expect(svg?.querySelector('rect')?.hasAttribute('fill')).toBe(false);
    expect(reports).toEqual([
      {
        what: 'iconSvg',
        reason: 'external SVG paint URLs are removed from iconSvg. Use currentColor, a literal color, or a local url(#gradient).',
      },
    ]);
  });

  it.each([
    ['two sibling svgs', '<svg></svg><svg></svg>'],
    ['text beside the svg', '<svg></svg> hi'],
    ['no svg', '<b>x</b>'],
  ])('rejects %s', (_name, text) => {
    const { svg, reports } = vet(text);
    expect(svg).toBeNull();
    expect(reports.at(-1)).toEqual({ what: 'iconSvg', reason: 'iconSvg must contain exactly one <svg> root and no sibling content.' });
  });

  it('rejects an icon past 8192 UTF-8 bytes counted as bytes, not characters', () => {
    const body = (n: number) => `<svg><text>${'€'.repeat(n)}</text></svg>`;
    const under = 8192 - body(0).length;
    expect(vet(body(Math.floor(under / 3))).svg).not.toBeNull();
    const { svg, reports } = vet(body(Math.floor(under / 3) + 1));
    expect(svg).toBeNull();
    expect(reports[0].reason).toBe(
      'iconSvg exceeds 8192 UTF-8 bytes. Simplify the SVG paths or use a Lucide icon in the tile markup.',
    );
  });

  it('accepts only a normalized PNG data URL as the plugin icon', () => {
    const reports: MarkupReport[] = [];
    const image = vetPngIcon('data:image/png;base64,iVBORw0KGgo=', (r) => reports.push(r));
    expect(image?.getAttribute('alt')).toBe('');
    expect(image?.getAttribute('draggable')).toBe('false');
    expect([image?.width, image?.height]).toEqual([128, 128]);
    const reason = 'The plugin icon must be a normalized PNG from its folder. Reload the plugin to refresh it.';
    for (const bad of ['data:image/jpeg;base64,AAAA', 'data:image/png;base64,AA AA', `data:image/png;base64,${'A'.repeat(131072)}`]) {
      expect(vetPngIcon(bad, (r) => reports.push(r))).toBeNull();
    }
    expect(reports).toEqual([1, 2, 3].map(() => ({ what: 'icon', reason })));
  });
});

describe('render bounds', () => {
  const spans = (n: number) => `<div>${'<span>1</span>'.repeat(n - 1)}</div>`;
  const nested = (n: number) => `${'<div>'.repeat(n)}deep${'</div>'.repeat(n)}`;
  const { elements, depth } = RENDER_LIMITS;

  // Each row: markup, whether it is refused, and the start of the refusal's reason.
  it.each<[string, string, string | null]>([
    ['as many elements as allowed', spans(elements), null],
    ['one element too many', spans(elements + 1), `a render may hold at most ${elements} elements; this one holds ${elements + 1}.`],
    ['elements inside svg count too', `${spans(elements - 1)}<svg><g></g></svg>`, `a render may hold at most ${elements} elements; this one holds ${elements + 1}.`],
    ['nesting as deep as allowed', nested(depth), null],
    ['one level too deep', nested(depth + 1), `a render may nest elements at most ${depth} deep; this one nests them ${depth + 1} deep.`],
    ['text does not count as a level', `${nested(depth - 1).replace('deep', '<b>x</b>')}`, null],
  ])('%s', (_name, html, refusal) => {
    const reports: MarkupReport[] = [];
    const result = sanitizeRender(html, { report: (r) => reports.push(r) });
    if (refusal === null) {
      expect('fragment' in result).toBe(true);
      return;
    }
    expect('refused' in result && result.refused.what).toBe('render');
    expect('refused' in result && result.refused.reason.startsWith(refusal)).toBe(true);
    expect('refused' in result && result.refused.reason).toContain('the previous render stays');
    // Nothing of a refused render is vetted, so nothing of it is reported either.
    expect(reports).toEqual([]);
  });


  it('vets markup nested far beyond any stack without running out of it', () => {
    // A browser's parser flattens nesting past a few hundred levels and the test document's
    // does not, so the walk must keep whatever shape the parser made, element for element:
    // twelve thousand levels here, each with a refused attribute.
    const levels = 12000;
    const innermost = (start: Node | null) => {
      let depth = 0;
      let node = start;
      while (node?.firstChild) {
        node = node.firstChild;
        if (node.nodeType === 1) depth += 1;
      }
      return { depth, last: node?.nodeValue ?? node?.nodeName ?? null };
    };
    const parsed = document.createElement('template');
    parsed.innerHTML = `${'<div>'.repeat(levels)}x${'</div>'.repeat(levels)}`;
    const reports: MarkupReport[] = [];
    const node = sanitizeMarkup(`${'<div onclick="x">'.repeat(levels)}x${'</div>'.repeat(levels)}`, {
      report: (r) => reports.push(r),
    });
    expect(reports).toHaveLength(levels);
    const want = innermost(parsed.content);
    expect(want.depth >= Math.min(levels, 500)).toBe(true);
    expect(innermost(node)).toEqual(want);
  });
});
