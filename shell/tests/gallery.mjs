// The kit gallery in headless Chromium under the default theme: every widget and control is
// checked on what a person sees (texts, roles, sizes) and by using the controls; the page must
// raise no error or policy violation. Leaves screenshots in the output folder.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openGallery } from './gallery/harness.mjs';
import { kitIcons } from '../scripts/kit-icons.mjs';

const outDir = process.env.KORVEL_PREVIEW_OUT || mkdtempSync(join(tmpdir(), 'korvel-gallery-'));
mkdirSync(outDir, { recursive: true });

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  const { page, problems, close } = await openGallery({ outDir });
  try {
    const gallery = page.getByRole('region', { name: 'Kit gallery' });
    await gallery.getByRole('heading', { name: 'Kit gallery' }).waitFor({ state: 'visible' });
    const reports = await page.evaluate(() => window.kitGallery.reports);
    check(reports.length === 0, `the gallery markup lost parts to the sanitizer: ${JSON.stringify(reports)}`);

    // Icons and the donut are drawn at a visible size.
    const sizes = await page.evaluate(() => {
      const root = document.querySelector('[aria-label="Kit gallery"]').shadowRoot;
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height)];
      };
      return {
        icon: box(root.querySelector('[data-lucide="cpu"] > [data-kv-icon]')),
        iconMask: getComputedStyle(root.querySelector('[data-lucide="cpu"] > [data-kv-icon]')).maskImage,
        donut: box(root.querySelector('[data-chart="donut"] svg')),
        donutFill: getComputedStyle(root.querySelector('.kv-donut-fill')).strokeDashoffset,
        segmented: box(root.querySelector('.kv-chart-donut:not([data-chart])')),
        segments: getComputedStyle(root.querySelector('.kv-chart-donut:not([data-chart])'), '::before').backgroundImage,
        spark: box(root.querySelector('[data-chart="sparkline"] svg')),
        clock: box(root.querySelector('[data-clock] svg')),
        accent: getComputedStyle(root.querySelector('.kv-btn--primary')).backgroundColor,
        tileHeight: box(document.querySelector('[aria-label="Kit tile"]').shadowRoot.querySelector('.kv-root'))[1],
      };
    });
    check(sizes.icon[0] >= 12 && sizes.icon[0] === sizes.icon[1], `icon not drawn square: ${sizes.icon}`);
    check(sizes.iconMask.startsWith('url("data:image/svg+xml,'), `icon has no drawing: ${sizes.iconMask}`);
    check(sizes.donut[0] >= 40, `donut too small: ${sizes.donut}`);
    check(/^38(\.\d+)?(px)?$/.test(sizes.donutFill), `donut fill not at 62 %: ${sizes.donutFill}`);
    // The sheet-drawn donut: segments end at the running totals 30 %, 50 % and 60 % of 100.
    check(sizes.segmented[0] >= 40 && sizes.segmented[0] === sizes.segmented[1], `segmented donut not drawn round: ${sizes.segmented}`);
    const stops = [...sizes.segments.matchAll(/ (\d+(?:\.\d+)?)%/g)].map((m) => Number(m[1]));
    check(JSON.stringify(stops) === '[30,50,60,60]', `segmented donut stops ${stops} from ${sizes.segments}`);
    check(sizes.spark[0] > 30 && sizes.spark[1] > 10, `sparkline not drawn: ${sizes.spark}`);
    check(sizes.clock[0] >= 30, `clock face not drawn: ${sizes.clock}`);
    check(sizes.accent === 'rgb(241, 191, 16)', `primary button not in the accent colour: ${sizes.accent}`);
    check(sizes.tileHeight <= 40, `tile content grows past the tile: ${sizes.tileHeight}px`);

    await gallery.getByText('UTC+5:30').waitFor({ state: 'visible' });
    await gallery.getByText('Countdown over').waitFor({ state: 'visible' });
    await gallery.getByText("Today's panel").waitFor({ state: 'visible' });
    check(!(await gallery.getByText("This week's panel").isVisible()), 'a hidden tab panel shows');
    await gallery.getByRole('button', { name: 'Week' }).click();
    await gallery.getByText("This week's panel").waitFor({ state: 'visible' });
    await gallery.getByRole('button', { name: 'Refresh' }).waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outDir, 'gallery.png'), fullPage: true });

    // The custom select: typeahead while closed, then the list in the top layer.
    const select = gallery.getByRole('combobox', { name: 'Fruit' });
    check((await select.textContent()) === 'apple', 'the select does not show its choice');
    await select.focus();
    await page.keyboard.type('bb');
    check((await select.textContent()) === 'blueberry', `typeahead b b chose ${await select.textContent()}`);
    await page.keyboard.press('ArrowDown');
    const list = gallery.getByRole('listbox');
    await list.waitFor({ state: 'visible' });
    // The list slides in; its place is measured once its opening animation has ended.
    await list.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    const listBox = await list.boundingBox();
    const triggerBox = await select.boundingBox();
    check(listBox && triggerBox && Math.abs(listBox.y - (triggerBox.y + triggerBox.height + 4)) <= 1, 'the list is not 4 px below its trigger');
    await page.screenshot({ path: join(outDir, 'gallery-select.png') });
    await gallery.getByRole('option', { name: 'cherry' }).click();
    check((await select.textContent()) === 'cherry', 'clicking an option did not choose it');
    await list.waitFor({ state: 'hidden' });

    // A date range picked backwards.
    await gallery.getByRole('textbox', { name: 'From' }).click();
    const calendar = gallery.getByRole('dialog', { name: 'Choose date range' });
    await calendar.waitFor({ state: 'visible' });
    const days = calendar.locator('.kv-datepicker__day:not(.kv-datepicker__day--outside)');
    await days.nth(19).click();
    await days.nth(4).click();
    const from = await gallery.getByRole('textbox', { name: 'From' }).inputValue();
    const to = await gallery.getByRole('textbox', { name: 'To' }).inputValue();
    check(from.endsWith('-05') && to.endsWith('-20'), `range written as ${from} … ${to}`);

    // Tags, one-time code, stepper, sorting.
    const tags = gallery.getByRole('textbox', { name: 'Tags' });
    await tags.fill('Foo');
    await tags.press('Enter');
    await tags.fill('foo');
    await tags.press('Enter');
    check((await gallery.locator('.kv-chip').count()) === 1, 'a duplicate tag was added');
    await gallery.getByRole('button', { name: 'Remove Foo' }).waitFor({ state: 'visible' });
    await gallery.getByRole('textbox', { name: 'Digit 1' }).click();
    await page.keyboard.type('7');
    const focusedDigit = await page.evaluate(() => document.querySelector('[aria-label="Kit gallery"]').shadowRoot.activeElement?.getAttribute('aria-label'));
    check(focusedDigit === 'Digit 2', `typing a digit moved the focus to ${focusedDigit}`);
    await gallery.getByRole('button', { name: 'More' }).click();
    check((await gallery.getByRole('spinbutton', { name: 'Count' }).inputValue()) === '5', 'the stepper did not step');
    await gallery.getByRole('columnheader', { name: 'Used' }).click();
    const firstDisk = await gallery.locator('tbody tr td').first().textContent();
    check(firstDisk === 'data', `numeric sort did not put the row without a number first: ${firstDisk}`);

    // Temporal input, multi-select, combobox, lightbox, context menu and command palette.
    const when = gallery.getByRole('button', { name: 'When' });
    check((await when.textContent()).includes('2026'), `the temporal input shows ${await when.textContent()}`);
    await gallery.getByRole('button', { name: 'Days' }).click();
    await gallery.getByText('Tuesday').click();
    await gallery.getByRole('button', { name: 'Days, 1 selected' }).waitFor({ state: 'attached' });
    await gallery.getByRole('button', { name: 'Remove Tuesday' }).waitFor({ state: 'visible' });
    const city = gallery.getByRole('combobox', { name: 'City' });
    await city.fill('er');
    await gallery.getByRole('option', { name: 'Bern' }).click();
    check((await city.inputValue()) === 'Bern', 'the combobox did not take its option');
    await gallery.getByRole('link', { name: 'Logo again' }).click();
    const viewer = page.getByRole('dialog', { name: 'Image viewer' });
    await viewer.waitFor({ state: 'visible' });
    await viewer.getByText('2 / 2').waitFor({ state: 'visible' });
    await page.screenshot({ path: join(outDir, 'gallery-lightbox.png') });
    await viewer.getByRole('button', { name: 'Close' }).click();
    await viewer.waitFor({ state: 'hidden' });
    await gallery.getByText('Right-click here').click({ button: 'right' });
    await gallery.getByRole('menuitem', { name: 'Pin' }).waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await gallery.getByRole('menuitem', { name: 'Pin' }).waitFor({ state: 'hidden' });
    await gallery.getByRole('textbox', { name: 'Search commands' }).fill('qu');
    await gallery.getByRole('button', { name: 'Open file' }).waitFor({ state: 'hidden' });

    // Dropdown opens and closes with Escape.
    await gallery.getByRole('button', { name: 'Menu' }).click();
    await gallery.getByRole('menuitem', { name: 'Rename' }).waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await gallery.getByRole('menuitem', { name: 'Rename' }).waitFor({ state: 'hidden' });
    await page.screenshot({ path: join(outDir, 'gallery-used.png'), fullPage: true });

    await compareIcons(page, outDir);

    check(problems.length === 0, problems.join('\n'));
    console.log(`gallery test passed; screenshots in ${outDir}`);
  } finally {
    await close();
  }
}

const ICON_PX = 48;

/** The kit's icon shapes as the build serves them. */
async function iconShapes() {
  const source = await kitIcons().load('\0virtual:kit-icons');
  return JSON.parse(source.replace(/^export default /, '').replace(/;\s*$/, ''));
}

/**
 * Every kit icon drawn through the stylesheet looks like the same shapes drawn as inline SVG
 * beside it: each pair is cut from one screenshot and compared pixel by pixel.
 */
async function compareIcons(page, outDir) {
  const shapes = await iconShapes();
  const cell = (inner) => `<span data-icon-cell style="display:grid;inline-size:${ICON_PX}px;block-size:${ICON_PX}px;font-size:${ICON_PX}px">${inner}</span>`;
  const attrs = (record) => Object.entries(record).map(([k, v]) => ` ${k}="${v}"`).join('');
  const inline = (name) =>
    `<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">` +
    shapes[name].map(([tag, a]) => `<${tag}${attrs(a)}></${tag}>`).join('') +
    '</svg>';
  const names = Object.keys(shapes);
  const html =
    '<div style="display:flex;flex-wrap:wrap;gap:4px;color:#000;background:#fff">' +
    names.map((name) => `<span style="display:flex" data-icon="${name}">${cell(`<i data-lucide="${name}"></i>`)}${cell(inline(name))}</span>`).join('') +
    '</div>';
  await page.evaluate((text) => window.kitGallery.mountFragment(text, 'flyout'), html);
  const host = page.getByRole('region', { name: 'Kit bench' });
  const shot = await host.screenshot({ path: join(outDir, 'gallery-icons.png') });
  const result = await page.evaluate(
    async ({ png, size }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [image.width, image.height];
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const host = document.querySelector('[aria-label="Kit bench"]');
      const origin = host.getBoundingClientRect();
      const scale = image.width / origin.width;
      const ink = (el) => {
        const r = el.getBoundingClientRect();
        const px = context.getImageData(Math.round((r.left - origin.left) * scale), Math.round((r.top - origin.top) * scale), size * scale, size * scale).data;
        return Array.from({ length: px.length / 4 }, (_, i) => 255 - px[i * 4]);
      };
      return Array.from(host.shadowRoot.querySelectorAll('[data-icon]'), (pair) => {
        const [masked, drawn] = Array.from(pair.querySelectorAll('[data-icon-cell]'), ink);
        const inked = masked.filter((v) => v > 128).length;
        const apart = masked.filter((v, i) => Math.abs(v - drawn[i]) > 96).length;
        return { name: pair.getAttribute('data-icon'), inked, apart };
      });
    },
    { png: shot.toString('base64'), size: ICON_PX },
  );
  check(result.length === names.length, `${result.length} of ${names.length} icons compared`);
  const blank = result.filter((r) => r.inked < ICON_PX || r.inked > (ICON_PX * ICON_PX) / 2);
  check(blank.length === 0, `icons not drawn: ${blank.map((r) => r.name).join(', ')}`);
  const worst = [...result].sort((a, b) => b.apart - a.apart);
  console.log(`icons: most differing pixels ${worst.slice(0, 5).map((r) => `${r.name} ${r.apart}/${r.inked}`).join(', ')}`);
  const unlike = result.filter((r) => r.apart > 4);
  check(unlike.length === 0, `icons drawn unlike their shapes: ${unlike.map((r) => `${r.name} (${r.apart} px)`).join(', ')}`);
}

main().catch((error) => {
  console.error(`gallery test failed: ${error.stack ?? error}`);
  process.exit(1);
});
