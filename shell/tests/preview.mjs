// Opens the browser preview (headless Chromium, the page served under the strict
// content-security policy): the bar must show, the settings dialog must open from the bar's
// button and close with Escape, the About page's Updates block must go through a check and an
// install, and the page must raise no error or policy violation. Leaves screenshots in the
// output folder (one of the Updates block per state).
import { join } from 'node:path';
import { check, runPreviewTest } from './preview/harness.mjs';

runPreviewTest('preview', async ({ page, outDir }) => {
  const bar = page.getByRole('navigation', { name: 'korvel' });
  await bar.waitFor({ state: 'visible', timeout: 30000 });
  await page.getByText('No shortcuts pinned yet').waitFor({ state: 'visible' });
  const settingsButton = page.getByRole('button', { name: 'Open settings' });
  await settingsButton.waitFor({ state: 'visible' });

  // The default theme's tokens are on the root, and the bar is painted with them.
  const look = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const barEl = document.querySelector('[data-kv-bar]');
    const rect = barEl.getBoundingClientRect();
    return {
      accent: root.getPropertyValue('--kv-accent').trim(),
      background: getComputedStyle(barEl).backgroundColor,
      bottomGap: window.innerHeight - rect.bottom,
      width: rect.width,
      height: rect.height,
    };
  });
  check(look.accent === '#f1bf10', `default accent not applied: ${look.accent}`);
  check(!/rgba\(0, 0, 0, 0\)|transparent/.test(look.background), `bar is not painted: ${look.background}`);
  check(look.height >= 30 && look.width >= 100, `bar is too small to see: ${look.width}x${look.height}`);
  check(look.bottomGap >= 0 && look.bottomGap <= 40, `bar does not sit at the bottom edge (gap ${look.bottomGap}px)`);

  await page.screenshot({ path: join(outDir, 'preview-bar.png') });

  await settingsButton.click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor({ state: 'visible', timeout: 30000 });
  await dialog.getByRole('heading', { name: 'Layout' }).waitFor({ state: 'visible' });
  await dialog.getByRole('button', { name: 'System', exact: true }).click();
  await dialog.getByRole('heading', { level: 2, name: 'General', exact: true }).waitFor({ state: 'visible' });
  await dialog.locator('.settings-version-chip', { hasText: 'dev' }).waitFor({ state: 'visible' });
  await settingsButton.click(); // toggling in the preview keeps it open and returns to the bar group
  await dialog.getByRole('heading', { name: 'Layout' }).waitFor({ state: 'visible' });
  await page.screenshot({ path: join(outDir, 'preview-settings.png') });
  // The Updates block on the About page, through each state the preview's update runs through.
  // The page's clock is the test's from here on, so no state passes before it is looked at.
  await page.clock.install();
  await dialog.locator('.settings-version-chip').click();
  await dialog.getByRole('heading', { name: 'About & Updates' }).waitFor({ state: 'visible' });
  const updates = dialog.locator('.settings-block', { has: page.getByRole('heading', { name: 'Updates', exact: true }) });
  await updates.waitFor({ state: 'visible' });
  const shoot = (name) => updates.screenshot({ path: join(outDir, `update-${name}.png`) });
  // Moves the page's clock on in steps until `target` shows, at most `ms` past the moment the
  // preview's timer was set. The preview's answer sets its timer only once the call reached it,
  // which may come after the test moved the clock, so a single jump could land before it.
  const advanceUntil = async (target, ms) => {
    for (let moved = 0; moved <= 2 * ms; moved += 100) {
      if (await target.waitFor({ state: 'visible', timeout: 250 }).then(() => true, () => false)) return;
      await page.clock.runFor(100);
    }
    await target.waitFor({ state: 'visible' });
  };
  await shoot('idle');
  await updates.getByRole('button', { name: 'Check now' }).click();
  await updates.getByRole('button', { name: 'Checking…' }).waitFor({ state: 'visible' });
  await shoot('checking');
  await advanceUntil(updates.getByText('Version 0.2.0 is available.'), 400);
  await shoot('available');
  await page.locator('.app-update-notification').waitFor({ state: 'visible' });
  await updates.getByRole('button', { name: 'Install now' }).click();
  await updates.getByText('Downloading the update… 0 MB').waitFor({ state: 'visible' });
  await advanceUntil(updates.getByText('Downloading the update… 18 MB / 48 MB'), 600);
  await shoot('downloading');
  await advanceUntil(updates.getByText('Verified — starting the installer…'), 900);
  await shoot('installing');
  const failed = updates.getByRole('alert');
  await advanceUntil(failed, 800);
  const tooltip = await failed.getAttribute('title');
  check(tooltip === 'the browser preview cannot replace korvel; nothing was changed', `the failure's tooltip is ${tooltip}`);
  await updates.getByRole('button', { name: 'Install now' }).waitFor({ state: 'visible' });
  await shoot('failed');
  await updates.getByRole('button', { name: 'Check now' }).click();
  await advanceUntil(updates.getByText('korvel is up to date.'), 400);
  await shoot('current');

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: 30000 });
  await bar.waitFor({ state: 'visible' });
});
