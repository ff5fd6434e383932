// The shortcuts page, the plugins page and a plugin's own page of the settings dialog in the
// browser preview (headless Chromium, the page served under the strict content-security
// policy): pins an application, Computer and a website, installs the preview's ZIP, drags a
// plugin row two places down with the mouse and checks the `pluginOrder` it wrote, and
// changes a plugin setting. Keeps a screenshot of each page; the page must raise no error or
// policy violation.
import { join } from 'node:path';
import { check, runPreviewTest } from './preview/harness.mjs';

runPreviewTest('settings plugin pages', async ({ page, url, outDir }) => {
  await page.getByRole('button', { name: 'Open settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor({ state: 'visible', timeout: 30000 });
  const heading = (label) => dialog.getByRole('heading', { level: 2, name: label, exact: true });
  const calls = (command) => page.evaluate((c) => window.korvelPreviewCalls.filter((x) => x.command === c).map((x) => x.args), command);

  // Shortcuts: an application from the search, Computer and a website.
  await dialog.getByRole('button', { name: 'Shortcuts', exact: true }).click();
  await heading('Shortcuts').waitFor({ state: 'visible', timeout: 15000 });
  await dialog.getByRole('searchbox', { name: 'Search applications…' }).fill('term');
  await dialog.getByRole('button', { name: 'Pin: Terminal' }).click();
  await dialog.getByRole('button', { name: 'Computer', exact: true }).click();
  await dialog.getByRole('textbox', { name: 'Website' }).fill('example.org');
  await dialog.getByRole('button', { name: 'Add website' }).click();
  const pinned = dialog.locator('.settings-shortcut-label');
  await pinned.filter({ hasText: 'example.org' }).waitFor({ timeout: 10000 });
  const labels = await pinned.allTextContents();
  check(JSON.stringify(labels) === JSON.stringify(['Terminal', 'Computer', 'example.org']), `pinned: ${JSON.stringify(labels)}`);
  const pins = await calls('pin_shortcut');
  check(JSON.stringify(pins) === JSON.stringify([{ desktopId: 'terminal.desktop' }, { url: 'https://example.org' }]), `pins: ${JSON.stringify(pins)}`);
  await page.screenshot({ path: join(outDir, 'settings-shortcuts.png') });

  // Plugins: the list in bar order, then a plugin from the preview's ZIP file.
  await dialog.getByRole('button', { name: 'Plugins', exact: true }).click();
  await heading('Plugins').waitFor({ state: 'visible', timeout: 15000 });
  const rows = dialog.locator('.settings-plugin-list > [data-row-key]');
  await rows.first().waitFor({ timeout: 10000 });
  const keys = () => rows.evaluateAll((els) => els.map((el) => el.getAttribute('data-row-key')));
  const before = await keys();
  check(before.at(-1) === 'plugin:broken-sensor', `the failed plugin is not last: ${JSON.stringify(before)}`);
  await dialog.getByRole('button', { name: 'Import ZIP…' }).click();
  await dialog.getByText('Install Sticky Notes 0.3.0?').waitFor({ timeout: 10000 });
  await dialog.getByRole('button', { name: 'Install plugin' }).click();
  await dialog.getByText('Plugin installed. Its current status appears in the overview.').waitFor({ timeout: 10000 });
  await rows.filter({ hasText: 'Sticky Notes' }).waitFor({ timeout: 10000 });
  await page.screenshot({ path: join(outDir, 'settings-plugins.png') });

  // A drag by the first row's handle, two rows down.
  const tileKeys = (await keys()).filter((k) => k.split(':').length === 3);
  const [first, second, third] = await Promise.all([0, 1, 2].map((i) => rows.nth(i).boundingBox()));
  const handle = await rows.first().locator('.settings-drag-handle').boundingBox();
  const x = handle.x + handle.width / 2;
  const y = handle.y + handle.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const target = y + (third.y + third.height / 2 - (first.y + first.height / 2)) + (second.height / 4);
  for (let step = 1; step <= 10; step += 1) await page.mouse.move(x, y + ((target - y) * step) / 10);
  await dialog.locator('.settings-drop-marker').waitFor({ timeout: 5000 });
  await page.screenshot({ path: join(outDir, 'settings-plugins-dragging.png') });
  await page.mouse.up();
  const expected = [tileKeys[1], tileKeys[2], tileKeys[0], ...tileKeys.slice(3)];
  const orders = (await calls('update_config')).filter((c) => c.path === 'pluginOrder').map((c) => c.value);
  check(orders.length === 1 && JSON.stringify(orders[0]) === JSON.stringify(expected), `pluginOrder writes: ${JSON.stringify(orders)}, expected ${JSON.stringify(expected)}`);
  check(JSON.stringify((await keys()).slice(0, 3)) === JSON.stringify(expected.slice(0, 3)), 'the list does not show the new order');
  // Escape during a drag leaves the order as it is.
  const again = await rows.first().locator('.settings-drag-handle').boundingBox();
  await page.mouse.move(again.x + again.width / 2, again.y + again.height / 2);
  await page.mouse.down();
  await page.mouse.move(again.x + again.width / 2, again.y + again.height / 2 + 60, { steps: 5 });
  await dialog.locator('.settings-drop-marker').waitFor({ timeout: 5000 });
  await page.keyboard.press('Escape');
  await page.mouse.up();
  check(await dialog.isVisible(), 'Escape during a drag closed the settings');
  const writes = (await calls('update_config')).filter((c) => c.path === 'pluginOrder');
  check(writes.length === 1, `a cancelled drag wrote the order: ${JSON.stringify(writes)}`);

  // A plugin's own page: its card and the form of its settings schema.
  await dialog.locator('.settings-subnav-item', { hasText: 'Demo Widgets' }).click();
  await heading('Demo Widgets').waitFor({ state: 'visible', timeout: 15000 });
  await dialog.getByText('This plugin displays 4 tiles.').waitFor({ timeout: 5000 });
  await dialog.getByRole('switch', { name: 'Show seconds' }).check();
  await dialog.getByText('edit in the plugin').waitFor({ timeout: 5000 });
  const settings = (await calls('update_config')).filter((c) => c.path.startsWith('plugins.demo.'));
  check(JSON.stringify(settings) === JSON.stringify([{ path: 'plugins.demo.showSeconds', value: true }]), `plugin writes: ${JSON.stringify(settings)}`);
  await page.screenshot({ path: join(outDir, 'settings-plugin-detail.png') });
});
