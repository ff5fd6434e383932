// Builds the frontend, serves it from 127.0.0.1 under a strict content-security policy and
// opens it in headless Chromium as the browser preview: the bar must show, the settings
// dialog must open from the bar's button and close with Escape, the About page's Updates block
// must go through a check and an install, and the page must raise no error or policy
// violation. Leaves screenshots in the output folder (one of the Updates block per state).
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const shellDir = fileURLToPath(new URL('..', import.meta.url));
const outDir = process.env.KORVEL_PREVIEW_OUT || mkdtempSync(join(tmpdir(), 'korvel-preview-'));
mkdirSync(outDir, { recursive: true });
const distDir = join(outDir, 'dist');
const profileDir = mkdtempSync(join(tmpdir(), 'korvel-chromium-'));

const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

function fail(message) {
  throw new Error(message);
}

async function main() {
  await build({ root: shellDir, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });

  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || path === '/') file = join(distDir, 'index.html');
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type };
    if (type === 'text/html') headers['content-security-policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;

  const browser = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.KORVEL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 1000 }, // room for the dialog above the bar
  });
  try {
    const page = browser.pages()[0] ?? (await browser.newPage());
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
    });
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    await page.goto(url, { waitUntil: 'load' });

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
    if (look.accent !== '#f1bf10') fail(`default accent not applied: ${look.accent}`);
    if (/rgba\(0, 0, 0, 0\)|transparent/.test(look.background)) fail(`bar is not painted: ${look.background}`);
    if (look.height < 30 || look.width < 100) fail(`bar is too small to see: ${look.width}x${look.height}`);
    if (look.bottomGap < 0 || look.bottomGap > 40) fail(`bar does not sit at the bottom edge (gap ${look.bottomGap}px)`);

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
    await shoot('idle');
    await updates.getByRole('button', { name: 'Check now' }).click();
    await updates.getByRole('button', { name: 'Checking…' }).waitFor({ state: 'visible' });
    await shoot('checking');
    await page.clock.runFor(400);
    await updates.getByText('Version 0.2.0 is available.').waitFor({ state: 'visible' });
    await shoot('available');
    await page.locator('.app-update-notification').waitFor({ state: 'visible' });
    await updates.getByRole('button', { name: 'Install now' }).click();
    await updates.getByText('Downloading the update… 0 MB').waitFor({ state: 'visible' });
    await page.clock.runFor(600);
    await updates.getByText('Downloading the update… 18 MB / 48 MB').waitFor({ state: 'visible' });
    await shoot('downloading');
    await page.clock.runFor(900);
    await updates.getByText('Verified — starting the installer…').waitFor({ state: 'visible' });
    await shoot('installing');
    await page.clock.runFor(800);
    const failed = updates.getByRole('alert');
    await failed.waitFor({ state: 'visible' });
    if ((await failed.getAttribute('title')) !== 'the browser preview cannot replace korvel; nothing was changed') {
      fail(`the failure's tooltip is ${await failed.getAttribute('title')}`);
    }
    await updates.getByRole('button', { name: 'Install now' }).waitFor({ state: 'visible' });
    await shoot('failed');
    await updates.getByRole('button', { name: 'Check now' }).click();
    await page.clock.runFor(400);
    await updates.getByText('korvel is up to date.').waitFor({ state: 'visible' });
    await shoot('current');

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 30000 });
    await bar.waitFor({ state: 'visible' });

    if (problems.length > 0) fail(problems.join('\n'));
    console.log(`preview test passed; screenshots in ${outDir}`);
  } finally {
    await browser.close();
    server.close();
    rmSync(profileDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`preview test failed: ${error.stack ?? error}`);
  process.exit(1);
});
