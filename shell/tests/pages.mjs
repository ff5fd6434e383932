// The bar, a context menu, a flyout and a popup stack in headless Chromium, checked on what a
// person sees: the three layouts' rows, tile markup in its shadow root, the menu's items by
// role, the flyout's text where it was placed and the popup cards. The page must raise no
// error or policy violation. Leaves screenshots in the output folder.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openGallery } from './gallery/harness.mjs';

const outDir = process.env.KORVEL_PREVIEW_OUT || mkdtempSync(join(tmpdir(), 'korvel-pages-'));
mkdirSync(outDir, { recursive: true });

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  const { page, problems, close } = await openGallery({
    outDir,
    viewport: { width: 1280, height: 720 },
    entry: 'tests/pages/index.html',
    ready: 'body[data-pages-ready]',
  });
  try {
    const bars = page.getByRole('navigation', { name: 'korvel' });
    const rowsOf = async () =>
      page.evaluate(() =>
        [...document.querySelectorAll('[data-bar-root]')]
          .filter((r) => getComputedStyle(r).visibility !== 'hidden')
          .map((r) => {
            const b = r.getBoundingClientRect();
            return { top: Math.round(b.top), height: Math.round(b.height), zones: [...r.querySelectorAll('[data-plugin-zone], [data-shortcut-zone]')].map((z) => (z.hasAttribute('data-plugin-zone') ? 'plugins' : 'shortcuts')) };
          }),
      );

    // split: one row with both zones; the tile's markup is drawn inside its shadow root.
    await bars.first().waitFor({ state: 'visible' });
    await page.getByText('Files').waitFor({ state: 'visible' });
    let rows = await rowsOf();
    check(rows.length === 1 && rows[0].zones.join() === 'shortcuts,plugins', `split rows: ${JSON.stringify(rows)}`);
    check(rows[0].height >= 40, `the bar row is too low to read: ${rows[0].height}px`);
    await page.getByText('42%').waitFor({ state: 'visible' });
    await page.getByText('12 °C').waitFor({ state: 'visible' });
    const spark = await page.evaluate(() => {
      const host = document.querySelector('[data-tile-id="plugin:demo:cpu"] .plugin-markup-host');
      const svg = host.shadowRoot.querySelector('[data-chart="sparkline"] svg');
      const r = svg.getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    });
    check(spark[0] > 10 && spark[1] > 5, `the tile's sparkline is not drawn: ${spark}`);
    await page.screenshot({ path: join(outDir, 'bar-split.png') });

    // A click on a plugin button reaches the plugin as its action.
    await page.getByRole('button', { name: 'Add task' }).click();
    const actions = await page.evaluate(() => window.korvelPages.calls.filter((c) => c.command === 'plugin_action').map((c) => c.args));
    check(JSON.stringify(actions) === JSON.stringify([{ pluginId: 'demo', tileId: 'todo', action: 'add' }]), `actions: ${JSON.stringify(actions)}`);

    // rows: two rows, the primary (plugin) zone at the screen edge.
    await page.evaluate(() => window.korvelPages.setVariant('rows'));
    rows = await rowsOf();
    check(rows.length === 2 && rows[0].zones.join() === 'shortcuts' && rows[1].zones.join() === 'plugins', `rows: ${JSON.stringify(rows)}`);
    check(rows[1].top > rows[0].top, 'the primary row is not the lower one on a bottom bar');
    await page.screenshot({ path: join(outDir, 'bar-rows.png') });

    // solo: one visible row; the toggle shows the second row above it.
    await page.evaluate(() => window.korvelPages.setVariant('solo'));
    rows = await rowsOf();
    check(rows.length === 1 && rows[0].zones.join() === 'plugins', `solo: ${JSON.stringify(rows)}`);
    await page.getByRole('button', { name: 'Show shortcuts' }).click();
    rows = await rowsOf();
    check(rows.length === 2 && rows[0].zones.join() === 'shortcuts', `solo opened: ${JSON.stringify(rows)}`);
    await page.screenshot({ path: join(outDir, 'bar-solo.png') });
    await page.evaluate(() => window.korvelPages.setVariant('split'));

    // A context menu as the overlay shows it once placed.
    await page.evaluate(() => {
      const items = [
        { id: 'plugin-item-0', label: 'Refresh', icon: 'refresh-cw', command: { type: 'plugin-action', pluginId: 'demo', tileId: 'cpu', action: 'refresh' } },
        { id: 'sep', separator: true },
        { id: 'tile.hide', label: 'Hide plugin', icon: 'eye-off', command: { type: 'toggle-tile', id: 'plugin:demo:cpu' } },
      ];
      window.korvelPages.emit('surface-menu', { generation: 1, items });
      window.korvelPages.emit('menu-placement', { generation: 1, anchorX: 300, anchorY: 200 });
    });
    const menu = page.getByRole('menu', { name: 'Context menu' });
    await menu.waitFor({ state: 'visible' });
    const labels = await menu.getByRole('menuitem').allInnerTexts();
    check(labels.join('|') === 'Refresh|Hide plugin', `menu items: ${labels}`);
    // The menu opens with a short transition; its place is read once that has ended.
    await menu.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    const at = await menu.boundingBox();
    check(Math.round(at.x) === 300 && Math.round(at.y) === 200, `menu not at its anchor: ${JSON.stringify(at)}`);
    await page.screenshot({ path: join(outDir, 'menu.png') });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // A pinned flyout, drawn where it was placed.
    await page.evaluate(() => {
      window.korvelPages.emit('surface-flyout', {
        generation: 2,
        tileId: 'plugin:demo:cpu',
        mode: 'pinned',
        preserveContent: false,
        content: { hover: null, flyout: '<div class="kv-card"><div class="kv-title">Processor</div><p>8 cores at 2.4 GHz</p></div>' },
      });
      window.korvelPages.emit('overlay-placement', { generation: 2, direction: 'up', pointerX: 100, x: 640, y: 200 });
    });
    await page.getByText('8 cores at 2.4 GHz').waitFor({ state: 'visible' });
    const flyoutBox = page.locator('[data-capture="flyout"]');
    await flyoutBox.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
    const flyout = await flyoutBox.boundingBox();
    check(Math.round(flyout.x) === 640 && flyout.width > 200, `flyout box: ${JSON.stringify(flyout)}`);
    await page.screenshot({ path: join(outDir, 'flyout.png') });
    await page.evaluate(() => window.korvelPages.emit('flyout-closed', { tileId: 'plugin:demo:cpu', generation: 2 }));

    // A stack of popups, each a status card with its own dismiss button.
    await page.evaluate(() => {
      for (const n of [1, 2, 3]) window.korvelPages.popup(`<p class="kv-title">Reminder ${n}</p>`);
    });
    await page.getByText('Reminder 3').waitFor({ state: 'visible' });
    check((await page.getByRole('status').count()) === 3, 'three popup cards should show');
    check((await page.getByRole('button', { name: 'Dismiss notification' }).count()) === 3, 'every card has a dismiss button');
    await page.screenshot({ path: join(outDir, 'popups.png') });
    await page.getByRole('button', { name: 'Dismiss notification' }).first().click();
    await page.waitForFunction(() => document.querySelectorAll('[data-capture="popup"]').length === 2);

    // A fresh overlay or notifications window is small until it is sized from the measures
    // its page sends: the menu, the tooltip and the notice take their text's size, never the
    // window's, or the window is sized to a sliver of them.
    await page.setViewportSize({ width: 160, height: 120 });
    await page.evaluate(() => {
      // The native side tells every page its monitor's work area.
      document.documentElement.style.setProperty('--kv-work-area-width', '1280px');
      const items = [
        { id: 'tile.hide', label: 'Hide plugin', icon: 'eye-off', command: { type: 'toggle-tile', id: 'plugin:demo:cpu' } },
        { id: 's1', separator: true },
        { id: 'tile.plugin.deactivate', label: 'Switch off', icon: 'power', command: { type: 'toggle-plugin', id: 'demo' } },
        { id: 'tile.plugin.delete', label: 'Delete…', icon: 'trash-2', items: [{ id: 'tile.plugin.delete.confirm', label: 'Delete permanently', icon: 'trash-2', danger: true, command: { type: 'remove-plugin', id: 'demo' } }] },
        { id: 's2', separator: true },
        { id: 'tile.settings', label: 'Plugin settings…', icon: 'settings', command: { type: 'open-settings', group: 'plugins' } },
      ];
      window.korvelPages.calls.length = 0;
      window.korvelPages.emit('surface-menu', { generation: 3, items });
    });
    await page.waitForFunction(() => window.korvelPages.calls.some((c) => c.command === 'measure_context_menu'));
    const small = await page.evaluate(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
      };
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      };
      const menu = document.querySelector('.overlay-menu');
      const rows = [...menu.querySelectorAll('[role="menuitem"]')].map((b) => ({
        row: box(b),
        icon: box(b.querySelector('.overlay-menu-icon')),
        label: box(b.querySelector('.overlay-menu-label')),
        lines: lines(b.querySelector('.overlay-menu-label')),
        clipped: b.querySelector('.overlay-menu-label').scrollWidth > b.querySelector('.overlay-menu-label').clientWidth,
        chevron: b.getAttribute('aria-haspopup') ? box(b.lastElementChild) : null,
      }));
      const measure = window.korvelPages.calls.find((c) => c.command === 'measure_context_menu').args.measure;
      return { menu: { ...box(menu), layoutWidth: menu.offsetWidth, layoutHeight: menu.offsetHeight }, rows, measure };
    });
    check(small.rows.length === 4, `menu rows: ${JSON.stringify(small.rows)}`);
    small.rows.forEach((r, i) => {
      const name = `menu row ${i}`;
      check(r.lines === 1 && !r.clipped, `${name} does not hold its label on one line: ${JSON.stringify(r)}`);
      check(r.icon.right <= r.label.left + 0.5, `${name}: the icon is not before the label: ${JSON.stringify(r)}`);
      check(Math.abs(r.icon.top + r.icon.height / 2 - (r.label.top + r.label.height / 2)) <= 2, `${name}: icon and label are not on one line`);
      if (i > 0) check(r.row.top >= small.rows[i - 1].row.bottom - 0.5, `${name} is not below the one before it`);
      if (r.chevron) check(r.chevron.left >= r.label.right - 0.5 && r.chevron.right <= r.row.right + 0.5, `${name}: the chevron is not at the end`);
    });
    check(small.measure.width >= small.menu.layoutWidth && small.measure.height >= small.menu.layoutHeight && small.menu.layoutWidth > 160, `menu measure ${JSON.stringify(small.measure)} for ${JSON.stringify(small.menu)}`);
    await page.evaluate(() => window.korvelPages.emit('menu-placement', { generation: 3, anchorX: 0, anchorY: 0 }));
    await page.getByRole('menuitem', { name: 'Switch off' }).hover();
    const pointerFocus = await page.evaluate(() => {
      const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Switch off');
      const style = getComputedStyle(item);
      return { focused: document.activeElement === item, outline: style.outlineStyle, shadow: style.boxShadow };
    });
    check(pointerFocus.focused && pointerFocus.outline === 'none' && pointerFocus.shadow === 'none', `an item under the pointer shows a focus frame: ${JSON.stringify(pointerFocus)}`);
    await page.screenshot({ path: join(outDir, 'menu-small-window.png') });
    await page.keyboard.press('Escape');
    await page.locator('.overlay-menu').first().waitFor({ state: 'detached' });

    await page.evaluate(() => {
      window.korvelPages.calls.length = 0;
      window.korvelPages.emit('surface-tooltip', { generation: 4, text: 'Plugin failed — check its log' });
      window.korvelPages.notice('shortcuts.dropFailed');
    });
    await page.waitForFunction(() => window.korvelPages.calls.some((c) => c.command === 'measure_tooltip'));
    await page.getByText('Could not pin one or more dropped items').waitFor({ state: 'visible' });
    const texts = await page.evaluate(() => {
      const held = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return {
          lines: new Set([...range.getClientRects()].map((x) => Math.round(x.top))).size,
          inside: text.left >= r.left - 0.5 && text.right <= r.right + 0.5 && text.top >= r.top - 0.5 && text.bottom <= r.bottom + 0.5,
          width: r.width,
        };
      };
      const measure = window.korvelPages.calls.find((c) => c.command === 'measure_tooltip').args.measure;
      return { tooltip: held(document.querySelector('.overlay-tooltip')), measure, notice: held(document.querySelector('.notification-notice')) };
    });
    check(texts.tooltip.lines === 1 && texts.tooltip.inside, `the tooltip does not hold its text: ${JSON.stringify(texts.tooltip)}`);
    check(texts.measure.width >= Math.ceil(texts.tooltip.width) && texts.tooltip.width > 160, `tooltip measure ${JSON.stringify(texts.measure)}`);
    check(texts.notice.lines <= 2 && texts.notice.inside && texts.notice.width > 160, `the notice wraps into a column: ${JSON.stringify(texts.notice)}`);
    await page.screenshot({ path: join(outDir, 'tooltip-notice-small-window.png') });
    await page.evaluate(() => window.korvelPages.emit('tooltip-closed'));
    await page.setViewportSize({ width: 1280, height: 720 });

    // A ring in a tile, as the system plugin draws memory use, stays inside the tile's content.
    await page.evaluate(() =>
      window.korvelPages.render(
        'demo/weather',
        '<div class="kv-inline" title="Memory"><div class="kv-chart-donut" data-chart="donut" data-value="62" data-kv-key="memory">' +
          '<span class="kv-chart-donut__caption"><span class="kv-chart-donut__value">62%</span></span></div>' +
          '<div class="kv-tile-stack"><span class="kv-title">9.8 GB</span><span class="kv-text-xs kv-muted">Memory</span></div></div>',
      ),
    );
    await page.getByText('9.8 GB').waitFor({ state: 'visible' });
    const ring = await page.evaluate(() => {
      const host = document.querySelector('[data-tile-id="plugin:demo:weather"] .plugin-markup-host');
      const root = host.shadowRoot.querySelector('.kv-root').getBoundingClientRect();
      const svg = host.shadowRoot.querySelector('[data-chart="donut"] svg').getBoundingClientRect();
      return { root: [root.top, root.bottom, root.height], ring: [svg.top, svg.bottom, svg.width, svg.height] };
    });
    check(ring.ring[3] > 16 && ring.ring[0] >= ring.root[0] - 0.5 && ring.ring[1] <= ring.root[1] + 0.5, `the ring is cut by the tile: ${JSON.stringify(ring)}`);
    await page.locator('.plugin-tile[data-tile-id="plugin:demo:weather"]').screenshot({ path: join(outDir, 'ring-tile.png') });

    check(problems.length === 0, `the page raised problems:\n${problems.join('\n')}`);
    console.log(`pages checked; screenshots in ${outDir}`);
  } finally {
    await close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
