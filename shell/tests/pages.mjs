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
    const flyout = await page.locator('[data-capture="flyout"]').boundingBox();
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
