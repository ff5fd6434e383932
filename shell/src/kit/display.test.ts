import { afterEach, describe, expect, it, vi } from 'vitest';
import { donutOffset, sparklinePoints } from './charts';
import { FORMATTER_CACHE_LIMIT, clockText, formatter, formatterCacheSize, isoWeek, offsetText } from './clock';
import { memoryKeys } from './core';
import { setCountdownClock, timeLeft } from './countdown';
import { FALLBACK_ICON, KIT_ICON_NAMES } from './iconNames';
import { iconStylesheet, iconSvg, isKitIcon } from './icons';
import { carouselPeriod, marqueeDuration, rotatorPeriod } from './motion';
import { attachKitStylesheet } from './stylesheet';
import { mountMarkup } from '../testing/kit';
import { parseTweenText, tweenFrame } from './tween';
import { mergeOutlines } from '../../scripts/icon-outlines.mjs';

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('kit maths', () => {
  it.each<[string, string | null, string | null, number | null]>([
    ['a value past the maximum fills the circle', '150', null, 0],
    ['half of the default maximum', '50', null, 50],
    ['a given maximum', '30', '60', 50],
    ['a negative value draws an empty arc', '-5', null, 100],
    ['a maximum of 0 draws nothing', '10', '0', null],
    ['a negative maximum draws nothing', '10', '-1', null],
    ['no value draws nothing', null, null, null],
    ['a blank value draws nothing', ' ', null, null],
    ['a non-number draws nothing', 'abc', null, null],
  ])('donut: %s', (_name, value, max, offset) => {
    expect(donutOffset(value, max)).toBe(offset);
  });

  it.each<[string, string | null, string | null]>([
    ['two points span the box', '0,10', '0,30 100,2'],
    ['a flat line sits at the bottom', '4,4,4', '0,30 50,30 100,30'],
    ['spaces are allowed', ' 1 , 3 , 2 ', '0,30 50,2 100,16'],
    ['one point draws nothing', '5', null],
    ['a non-number among the points draws nothing', '1,x,3', null],
    ['an empty point draws nothing', '1,,3', null],
    ['no points draw nothing', null, null],
  ])('sparkline: %s', (_name, points, expected) => {
    expect(sparklinePoints(points)).toBe(expected);
  });

  it('counts 12.5 °C to 14.0 °C with one decimal and the unit kept after the number', () => {
    const to = parseTweenText('14.0 °C');
    expect(to).toEqual({ prefix: '', value: 14, decimals: 1, separator: '.', suffix: ' °C' });
    if (!to) return;
    expect(tweenFrame(12.5, to, 0)).toBe('12.5 °C');
    expect(tweenFrame(12.5, to, 0.5)).toBe('13.8 °C'); // cubic ease-out is 87.5 % done at half time
    expect(tweenFrame(12.5, to, 1)).toBe('14.0 °C');
  });

  it.each<[string, string, string | null]>([
    ['a decimal comma stays a comma', 'Load 1,50 kg', 'Load 0,75 kg'],
    ['a negative number', 'Δ -3 K', 'Δ -1 K'],
    ['a whole number', '42%', '21%'],
    ['no number', 'n/a', null],
    ['more than 20 decimals', `0.${'1'.repeat(21)}`, null],
  ])('tween text: %s', (_name, text, halfway) => {
    const parsed = parseTweenText(text);
    if (halfway === null) {
      expect(parsed).toBeNull();
      return;
    }
    expect(parsed).not.toBeNull();
    if (!parsed) return;
    // From 0, at the time the ease-out reaches exactly one half (t = 1 - 0.5^(1/3)).
    expect(tweenFrame(0, parsed, 1 - Math.cbrt(0.5))).toBe(halfway);
  });

  it('advances carousels no faster than every 1500 ms and rotators by default every 4000 ms', () => {
    expect(carouselPeriod('500', 3)).toBe(1500);
    expect(carouselPeriod('2500', 2)).toBe(2500);
    expect(carouselPeriod('2500', 1)).toBeNull();
    expect(carouselPeriod(null, 4)).toBeNull();
    expect(rotatorPeriod(null)).toBe(4000);
    expect(rotatorPeriod('100')).toBe(1500);
    expect(marqueeDuration(30)).toBe(3);
    expect(marqueeDuration(300)).toBe(10);
  });

  it('counts down in whole parts and is done at the target', () => {
    const target = Date.UTC(2026, 0, 2, 0, 0, 0);
    expect(timeLeft(target, target - (86400 + 3600 * 2 + 60 * 3 + 4) * 1000 - 500)).toEqual({
      days: 1,
      hours: 2,
      minutes: 3,
      seconds: 4,
      done: false,
    });
    expect(timeLeft(target, target + 5000)).toEqual({ days: 0, hours: 0, minutes: 0, seconds: 0, done: true });
  });
});

describe('clock texts', () => {
  const at = new Date(Date.UTC(2026, 0, 5, 12, 34, 56, 250)); // a Monday

  it.each<[string, string | null, string | null, string | null, string | null, string]>([
    ['24-hour time with seconds', null, 'UTC', null, null, '12:34:56'],
    ['time without seconds', 'time', 'Asia/Tokyo', null, 'false', '21:34'],
    ['half-hour offset', 'offset', 'Asia/Kolkata', null, null, 'UTC+5:30'],
    ['negative offset with a true minus sign', 'offset', 'America/New_York', null, null, 'UTC\u22125'],
    ['no offset', 'offset', 'UTC', null, null, 'UTC±0'],
    ['unix seconds', 'unix', 'Asia/Tokyo', null, null, '1767616496'],
    ['ISO week', 'week', 'UTC', null, null, '2'],
    ['weekday in English', 'weekday', 'UTC', null, null, 'Monday'],
    ['date with an underscore language tag', 'date', 'UTC', 'de_DE', null, '5. Januar'],
    ['an unsupported language falls back to English', 'date', 'UTC', 'zz-invalid-tag-x', null, 'January 5'],
    ['the zone decides the date', 'weekday', 'Pacific/Kiritimati', 'en', null, 'Tuesday'],
  ])('%s', (_name, format, zone, lang, seconds, expected) => {
    expect(clockText(at, format, zone, lang, seconds)).toBe(expected);
  });

  it('falls back to local time for an unknown zone', () => {
    expect(clockText(at, null, 'Mars/Olympus', null, null)).toBe(clockText(at, null, null, null, null));
  });

  it.each([
    [2021, 1, 3, 53],
    [2024, 12, 30, 1],
    [2026, 12, 31, 53],
    [2025, 6, 15, 24],
  ])('ISO week of %i-%i-%i is %i', (y, m, d, week) => {
    expect(isoWeek(y, m, d)).toBe(week);
  });

  it('writes offsets as UTC with sign, hours and minutes', () => {
    expect([offsetText(60), offsetText(-210), offsetText(345), offsetText(0)]).toEqual([
      'UTC+1',
      'UTC\u22123:30',
      'UTC+5:45',
      'UTC±0',
    ]);
  });

  it('keeps at most 64 zoned formatters and clears them all when full', () => {
    const zones = Intl.supportedValuesOf('timeZone');
    for (let i = 0; formatterCacheSize() < FORMATTER_CACHE_LIMIT; i += 1) formatter('en', { timeZone: zones[i], hour: 'numeric' });
    expect(formatterCacheSize()).toBe(64);
    const first = formatter('en', { timeZone: zones[0], hour: 'numeric' });
    expect(formatter('en', { timeZone: zones[0], hour: 'numeric' })).toBe(first);
    formatter('en', { timeZone: zones[0], minute: 'numeric' });
    expect(formatterCacheSize()).toBe(1);
    expect(formatter('en', { timeZone: zones[0], hour: 'numeric' })).not.toBe(first);
  });
});

describe('animation memory keys', () => {
  const els = (...keys: (string | null)[]) =>
    keys.map((k) => {
      const el = document.createElement('div');
      if (k !== null) el.setAttribute('data-kv-key', k);
      return el;
    });

  it.each<[string, (string | null)[], (string | undefined)[]]>([
    ['one element is single', [null], ['s#donut:single']],
    ['distinct keys', ['a', 'b'], ['s#donut:key:a', 's#donut:key:b']],
    ['two without keys are not remembered', [null, null], [undefined, undefined]],
    ['a repeated key forgets all', ['a', 'a'], [undefined, undefined]],
    ['one missing key forgets all', ['a', null], [undefined, undefined]],
    ['an empty key is missing', ['a', ''], [undefined, undefined]],
  ])('%s', (_name, keys, expected) => {
    const list = els(...keys);
    const map = memoryKeys('s', 'donut:', list);
    expect(list.map((e) => map.get(e))).toEqual(expected);
  });
});

function fillOffsets(root: Element): string[] {
  return Array.from(root.querySelectorAll('.kv-donut-fill'), (c) => c.getAttribute('stroke-dashoffset') ?? '');
}

describe('mounting display widgets', () => {
  it('draws a full donut for 150 and nothing for a maximum of 0', () => {
    const { root } = mountMarkup('<div data-chart="donut" data-value="150"><b>150</b></div><div data-chart="donut" data-value="5" data-max="0"></div>');
    const [full, none] = Array.from(root.querySelectorAll('[data-chart]'));
    expect(full.firstElementChild?.localName).toBe('svg');
    expect(full.querySelector('svg')?.getAttribute('viewBox')).toBe('0 0 36 36');
    expect(fillOffsets(full)).toEqual(['0']);
    expect(full.querySelector('b')?.textContent).toBe('150');
    expect(none.querySelector('svg')).toBeNull();
  });

  it('animates keyed donuts from their old offset and leaves unkeyed pairs alone', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'setInterval'] });
    const keyed = (a: number, b: number) =>
      `<div data-chart="donut" data-kv-key="cpu" data-value="${a}"></div><div data-chart="donut" data-kv-key="mem" data-value="${b}"></div>`;
    const host = mountMarkup(keyed(10, 20), 'sys/load/flyout');
    let root = host.render(keyed(40, 20));
    expect(fillOffsets(root)).toEqual(['90', '80']);
    vi.advanceTimersByTime(50);
    expect(fillOffsets(root)).toEqual(['60', '80']);

    const unkeyed = (a: number) => `<div data-chart="donut" data-value="${a}"></div><div data-chart="donut" data-value="1"></div>`;
    const other = mountMarkup(unkeyed(10), 'sys/other/flyout');
    root = other.render(unkeyed(40));
    expect(fillOffsets(root)).toEqual(['60', '99']);
  });

  it.each([
    ['a move of one hundredth in one step, at once', 40, 41, 'steps(1, jump-start)'],
    ['three hundredths in three steps', 40, 37, 'steps(3, jump-start)'],
    ['a long move in no more steps than the frames of a smooth one', 10, 90, 'steps(12, jump-start)'],
  ])('moves a changed donut in steps: %s', (_name, from, to, timing) => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'setInterval'] });
    const donut = (value: number) => `<div data-chart="donut" data-kv-key="ram" data-value="${value}"></div>`;
    const host = mountMarkup(donut(from), `sys/steps-${from}-${to}/tile`);
    const fill = host.render(donut(to)).querySelector<SVGElement>('.kv-donut-fill')!;
    vi.advanceTimersByTime(50);
    expect(fill.getAttribute('stroke-dashoffset')).toBe(String(100 - to));
    expect(fill.style.getPropertyValue('transition-timing-function')).toBe(timing);
  });

  it('draws a re-mount exactly as a first mount, though it takes over the old drawings', () => {
    const markup = (a: number, points: string) =>
      `<div data-chart="donut" data-value="${a}"></div><div data-chart="donut" data-value="${a + 5}"></div>` +
      `<div data-chart="sparkline" data-points="${points}"></div><div data-chart="sparkline" data-points="1,1"></div>`;
    const host = mountMarkup(markup(10, '1,2,3'), 'sys/charts/tile');
    const old = Array.from(host.root.querySelectorAll('svg'));
    const again = host.render(markup(70, '3,1,9,4'));
    expect(Array.from(again.querySelectorAll('svg')).filter((svg) => old.includes(svg))).toHaveLength(4);
    expect(again.innerHTML).toBe(mountMarkup(markup(70, '3,1,9,4'), 'sys/fresh/tile').root.innerHTML);
  });

  it('keeps a pending donut switch off a drawing that another donut took over', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'setInterval'] });
    const donut = (key: string, value: number) => `<div data-chart="donut" data-kv-key="${key}" data-value="${value}"></div>`;
    const host = mountMarkup(donut('cpu', 10), 'sys/switch/tile');
    host.render(donut('cpu', 40));
    // Before the switch to 60 runs, the cpu donut goes and a new one draws with its drawing.
    const root = host.render(donut('mem', 5));
    vi.advanceTimersByTime(50);
    expect(fillOffsets(root)).toEqual(['95']);
  });

  it('counts an animated number across renders of the same scope', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'setTimeout', 'setInterval'] });
    const host = mountMarkup('<span data-kv-tween>12.5 °C</span>', 'weather/now/flyout');
    // The duration is read in the first frame: a style read in the mount itself would
    // compute the styles of all the new content at once.
    const styleReads = vi.spyOn(window, 'getComputedStyle');
    const root = host.render('<span data-kv-tween>14.0 °C</span>');
    expect(styleReads).not.toHaveBeenCalled();
    const number = root.querySelector('[data-kv-tween]');
    expect(number?.textContent).toBe('12.5 °C');
    vi.advanceTimersByTime(120);
    expect(styleReads).toHaveBeenCalledTimes(1);
    styleReads.mockRestore();
    expect(number?.textContent).not.toBe('12.5 °C');
    expect(number?.textContent).toMatch(/^1[34]\.\d °C$/);
    vi.advanceTimersByTime(200);
    expect(number?.textContent).toBe('14.0 °C');
  });

  it('counts every changed number of a root together, each to its own text', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'setTimeout', 'setInterval'] });
    const three = (a: string, b: string, c: string) =>
      ['a', 'b', 'c'].map((k, i) => `<span data-kv-tween data-kv-key="${k}">${[a, b, c][i]}</span>`).join('');
    const host = mountMarkup(three('10 %', '1,5 GB', '7'), 'sys/tweens/tile');
    const root = host.render(three('20 %', '0,5 GB', '7'));
    const texts = () => Array.from(root.querySelectorAll('[data-kv-tween]'), (el) => el.textContent);
    expect(texts()).toEqual(['10 %', '1,5 GB', '7']);
    vi.advanceTimersByTime(120);
    const [a, b, c] = texts();
    expect([Number.parseInt(a!, 10) > 10 && Number.parseInt(a!, 10) < 20, b !== '1,5 GB' && b !== '0,5 GB', c]).toEqual([true, true, '7']);
    vi.advanceTimersByTime(300);
    expect(texts()).toEqual(['20 %', '0,5 GB', '7']);
  });

  it('shows zeros and the done element at once for a countdown in the past', () => {
    setCountdownClock(() => Date.UTC(2030, 0, 1));
    const { root } = mountMarkup(
      '<div data-kv-countdown="2029-12-31T00:00:00Z"><span data-kv-countdown-part="hours">x</span>' +
        '<span data-kv-countdown-part="seconds">x</span><p data-kv-countdown-done>Happy new year</p></div>' +
        '<div data-kv-countdown="not a date"><span data-kv-countdown-part="hours">as written</span></div>',
    );
    const [past, bad] = Array.from(root.querySelectorAll('[data-kv-countdown]'));
    expect(Array.from(past.querySelectorAll('[data-kv-countdown-part]'), (p) => p.textContent)).toEqual(['00', '00']);
    expect(past.classList.contains('is-done')).toBe(true);
    expect((past.querySelector('[data-kv-countdown-done]') as HTMLElement).hidden).toBe(false);
    expect(bad.textContent).toBe('as written');
    setCountdownClock(() => Date.now());
  });

  it('advances a carousel with interval 500 every 1500 ms, not while hovered', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    const { root } = mountMarkup('<div data-carousel data-carousel-interval="500"><p>1</p><p>2</p><p>3</p></div>');
    const carousel = root.querySelector<HTMLElement>('[data-carousel]');
    if (!carousel) throw new Error('no carousel');
    const scrolls = vi.fn();
    carousel.scrollTo = scrolls as never;
    expect(carousel.classList.contains('kv-carousel')).toBe(true);
    expect(carousel.tabIndex).toBe(0);
    vi.advanceTimersByTime(1499);
    expect(scrolls).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(scrolls).toHaveBeenCalledTimes(1);
    carousel.dispatchEvent(new Event('pointerenter'));
    vi.advanceTimersByTime(4500);
    expect(scrolls).toHaveBeenCalledTimes(1);
    carousel.dispatchEvent(new Event('pointerleave'));
    vi.advanceTimersByTime(1500);
    expect(scrolls).toHaveBeenCalledTimes(2);
  });

  it('rotates one child at a time and clears the leaving state after 400 ms', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    const { root } = mountMarkup('<div data-rotator="down" data-rotator-interval="2000"><span>a</span><span>b</span></div>');
    const [a, b] = Array.from(root.querySelectorAll('[data-rotator] > span'));
    expect([a.className, b.className]).toEqual(['kv-rotator-active', '']);
    vi.advanceTimersByTime(2000);
    expect([a.className, b.className]).toEqual(['kv-rotator-leaving', 'kv-rotator-active']);
    vi.advanceTimersByTime(400);
    expect(a.className).toBe('');
  });

  // Real layout only (Chromium): a text's glyph box comes from its font's metrics.
  it.runIf(navigator.userAgent.includes('Chrome'))(
    'keeps the two lines of a stacked tile apart with a serif face of tall ascenders',
    async () => {
      const { host, root } = mountMarkup(
        '<div class="kv-tile-stack"><span class="kv-title">100%</span><span class="kv-text-xs kv-muted">CPU</span></div>',
      );
      attachKitStylesheet(host.shadowRoot!);
      root.style.setProperty('--kv-tile-content-h', '40px');
      for (const family of ['C059', 'DejaVu Sans']) {
        root.style.fontFamily = `"${family}"`;
        await document.fonts.ready;
        const [figures, caption] = [...root.querySelectorAll('.kv-tile-stack > span')].map((line) => {
          const range = document.createRange();
          range.selectNodeContents(line);
          return range.getBoundingClientRect();
        });
        expect(caption.top, family).toBeGreaterThanOrEqual(figures.bottom - 0.5);
      }
    },
  );

  it('selects tabs, draws badges and icons', () => {
    const { root } = mountMarkup(
      '<div data-tabs><button data-tab="a">A</button><button data-tab="b" class="kv-active">B</button>' +
        '<div data-tab-panel="a">pa</div><div data-tab-panel="b">pb</div></div>' +
        '<span data-badge="3">Inbox</span><span data-badge></span><i data-lucide="sun"></i><i data-lucide="no-such-icon"></i>',
    );
    const panels = Array.from(root.querySelectorAll<HTMLElement>('[data-tab-panel]'));
    expect(panels.map((p) => p.hidden)).toEqual([true, false]);
    root.querySelector<HTMLElement>('[data-tab="a"]')?.click();
    expect(panels.map((p) => p.hidden)).toEqual([false, true]);
    expect(root.querySelector('[data-tab="a"]')?.classList.contains('kv-active')).toBe(true);

    const badges = Array.from(root.querySelectorAll('.kv-data-badge'), (b) => [b.className, b.textContent]);
    expect(badges).toEqual([
      ['kv-data-badge', '3'],
      ['kv-data-badge kv-data-badge-dot', ''],
    ]);
    expect(root.querySelector('[data-badge]')?.classList.contains('kv-badge-anchor')).toBe(true);

    // Each placeholder holds one hidden element that the stylesheet paints with its icon.
    const icons = Array.from(root.querySelectorAll('[data-lucide]'), (i) =>
      Array.from(i.children, (c) => [c.localName, c.getAttribute('data-kv-icon'), c.getAttribute('aria-hidden')]),
    );
    expect(icons).toEqual([[['span', 'sun', 'true']], [['span', FALLBACK_ICON, 'true']]]);
  });

  it('bundles the shape of every kit icon', () => {
    expect(KIT_ICON_NAMES.filter((n) => !isKitIcon(n))).toEqual([]);
    // The wifi icon's four arcs and its dot, as the subpaths of one outline.
    const wifi = iconSvg(document, 'wifi');
    expect(wifi.children.length).toBe(1);
    expect(wifi.firstElementChild!.getAttribute('d')!.match(/M/g)!.length).toBeGreaterThan(1);
  });

  it('gives every kit icon a mask rule drawn from its own shapes', () => {
    const rules = new Map(
      Array.from(iconStylesheet().matchAll(/\[data-kv-icon='([a-z0-9-]+)'\] \{ mask-image: url\("data:image\/svg\+xml,([^"]*)"\); \}/g), (m) => [
        m[1],
        decodeURIComponent(m[2]),
      ]),
    );
    expect([...rules.keys()].sort()).toEqual([...KIT_ICON_NAMES].sort());
    // The image is the inline icon's drawing: the same shapes, parsed back as SVG.
    const image = new DOMParser().parseFromString(rules.get('tag')!, 'image/svg+xml').documentElement;
    const inline = iconSvg(document, 'tag');
    expect(image.getAttribute('stroke-width')).toBe('2');
    // Compared as shapes, not as text: an XML document writes an empty element as <path/>.
    const shapes = (svg: Element) =>
      Array.from(svg.children, (c) => [c.localName, Object.fromEntries(Array.from(c.attributes, (a) => [a.name, a.value]))]);
    expect(shapes(image)).toEqual(shapes(inline));
  });

  it('adds the rule of each icon drawn, once, and paints an icon first drawn in a later root', () => {
    // Names that no other test here draws, so that this test sees their first drawing.
    const [early, late, never] = ['alarm-clock', 'bitcoin', 'bookmark'];
    const first = mountMarkup(`<i data-lucide="${early}"></i>`);
    attachKitStylesheet(first.host.shadowRoot!);
    const second = mountMarkup(`<i data-lucide="${late}"></i><i data-lucide="${late}"></i><i data-lucide="${early}"></i>`);
    attachKitStylesheet(second.host.shadowRoot!);
    const roots = [first, second].map((t) => t.host.shadowRoot!);
    if (!('adoptedStyleSheets' in roots[0]) || typeof CSSStyleSheet !== 'function') return;

    const sheets = roots[0].adoptedStyleSheets;
    expect(sheets).toHaveLength(2);
    sheets.forEach((sheet, i) => expect(roots[1].adoptedStyleSheets[i]).toBe(sheet));
    const iconRules = (name: string) =>
      sheets.flatMap((sheet) => Array.from(sheet.cssRules, (r) => r.cssText)).filter((t) => t.includes(`[data-kv-icon="${name}"]`) || t.includes(`[data-kv-icon='${name}']`));
    expect([early, late, never].map((n) => iconRules(n).length)).toEqual([1, 1, 0]);

    // Real style resolution only (Chromium): the later icon is masked with its own shape.
    if (!navigator.userAgent.includes('Chrome')) return;
    const mask = (root: ShadowRoot, name: string) => {
      const style = getComputedStyle(root.querySelector(`[data-kv-icon='${name}']`)!);
      return style.getPropertyValue('mask-image') || style.getPropertyValue('-webkit-mask-image');
    };
    expect(mask(roots[1], late)).toMatch(/^url\("data:image\/svg\+xml/);
    expect(mask(roots[1], late)).not.toBe(mask(roots[1], early));
    expect(mask(roots[0], early)).toBe(mask(roots[1], early));
  });

  it('joins an icon\'s plain outlines into one path and keeps shapes with their own fill', () => {
    const cases: [string, [string, Record<string, string>][], [string, Record<string, string>][]][] = [
      ['rounded rect', [['rect', { x: '4', y: '4', width: '16', height: '8', rx: '2' }]],
        [['path', { d: 'M6 4h12a2 2 0 0 1 2 2v4a2 2 0 0 1 -2 2h-12a2 2 0 0 1 -2 -2v-4a2 2 0 0 1 2 -2z' }]]],
      ['square rect', [['rect', { x: '1', y: '2', width: '3', height: '4' }]], [['path', { d: 'M1 2h3v4h-3z' }]]],
      ['circle and line', [['circle', { cx: '12', cy: '12', r: '3' }], ['line', { x1: '1', y1: '2', x2: '3', y2: '4' }]],
        [['path', { d: 'M9 12a3 3 0 1 0 6 0a3 3 0 1 0 -6 0zM1 2L3 4' }]]],
      ['polyline and polygon', [['polyline', { points: '1 2 3 4' }], ['polygon', { points: '1,1 2,2 3,1' }]],
        [['path', { d: 'M1 2L3 4M1 1L2 2L3 1z' }]]],
      ['filled dot kept', [['path', { d: 'M1 1h2' }], ['circle', { cx: '5', cy: '5', r: '1', fill: 'currentColor' }]],
        [['path', { d: 'M1 1h2' }], ['circle', { cx: '5', cy: '5', r: '1', fill: 'currentColor' }]]],
    ];
    for (const [name, shapes, merged] of cases) expect(mergeOutlines(shapes), name).toEqual(merged);
    // A path's first move becomes absolute, and the pairs after it stay lines.
    const starts = [['m22 6-3-3', 'M22 6l-3-3'], ['M5 3 2 6', 'M5 3L2 6'], ['m.5.5 1 1', 'M.5 .5l1 1'], ['m1 1h2', 'M1 1h2']];
    for (const [d, want] of starts) expect(mergeOutlines([['path', { d: 'M0 0' }], ['path', { d }]])[0][1].d).toBe(`M0 0${want}`);
    expect(() => mergeOutlines([['path', { d: 'L1 1' }]], 'odd')).toThrow('icon odd');
  });

  it('turns titles into tooltips that keep a name for assistive technology', () => {
    const { root } = mountMarkup(
      '<button title="Refresh"><i data-lucide="refresh-cw"></i></button><button title="Opens the log">Log</button>',
    );
    const [icon, text] = Array.from(root.querySelectorAll('button'));
    expect(icon.hasAttribute('title')).toBe(false);
    expect(icon.getAttribute('data-kv-tooltip')).toBe('Refresh');
    expect(icon.getAttribute('aria-label')).toBe('Refresh');
    const describedBy = text.getAttribute('aria-describedby') ?? '';
    expect(describedBy).toMatch(/^kv-tooltip-description-\d+$/);
    const description = root.querySelector(`#${describedBy}`);
    expect(description?.textContent).toBe('Opens the log');
    expect(description?.className).toBe('kv-sr-only');
    expect(text.hasAttribute('aria-label')).toBe(false);
  });
});
