// Runs the sanitizer's tables and the stylesheet census again in headless Chromium, where the
// HTML parser, CSS and shadow roots are the real ones. Prints one line per failing case.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const shellDir = fileURLToPath(new URL('..', import.meta.url));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript' };

async function main() {
  const outDir = mkdtempSync(join(tmpdir(), 'korvel-browser-tests-'));
  const profileDir = mkdtempSync(join(tmpdir(), 'korvel-browser-tests-chromium-'));
  try {
    await build({
      root: shellDir,
      logLevel: 'warn',
      resolve: { alias: { vitest: join(shellDir, 'tests/browser/vitest-shim.js') } },
      build: { outDir, emptyOutDir: true, rolldownOptions: { input: join(shellDir, 'tests/browser/index.html') } },
    });
    const page = join(outDir, 'tests/browser/index.html');
    const server = createServer((req, res) => {
      let file = normalize(join(outDir, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
      if (!file.startsWith(outDir) || !existsSync(file) || req.url === '/') file = page;
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const browser = await chromium.launchPersistentContext(profileDir, {
      executablePath: process.env.KORVEL_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    try {
      const tab = browser.pages()[0] ?? (await browser.newPage());
      await tab.goto(`http://127.0.0.1:${server.address().port}/`);
      const results = await tab.waitForFunction(() => window.testResults, null, { timeout: 60000 }).then((h) => h.jsonValue());
      const failed = results.filter((r) => !r.ok);
      for (const f of failed) console.log(`FAIL ${f.name}: ${f.error}`);
      console.log(`browser tests: ${results.length - failed.length} passed, ${failed.length} failed`);
      if (failed.length > 0) process.exitCode = 1;
    } finally {
      await browser.close();
      server.close();
    }
  } finally {
    rmSync(outDir, { recursive: true, force: true });
    rmSync(profileDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`browser tests failed: ${error.stack ?? error}`);
  process.exit(1);
});
