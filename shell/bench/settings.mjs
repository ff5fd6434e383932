// Benchmark of the settings dialog in the browser preview (headless Chromium): from the
// request to open settings at the Layout page to that page painted, against the same markup
// and stylesheet put into the page as static HTML (goal: at most 1.5 times the static
// page). Prints its results; asserts nothing.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openGallery } from '../tests/gallery/harness.mjs';

const RUNS = 25;

async function main() {
  const outDir = mkdtempSync(join(tmpdir(), 'korvel-bench-settings-'));
  const { page, problems, close } = await openGallery({
    outDir,
    viewport: { width: 1280, height: 1000 },
    entry: 'index.html',
    ready: '[data-kv-bar]',
  });
  try {
    const result = await page.evaluate(async (runs) => {
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const until = (check) =>
        new Promise((resolve) => {
          const poll = () => (check() ? resolve() : requestAnimationFrame(poll));
          poll();
        });
      const layoutShown = () =>
        [...document.querySelectorAll('.settings-panel h2')].some((h) => h.textContent === 'Layout');
      const open = () => window.dispatchEvent(new CustomEvent('korvel-preview-settings', { detail: { group: 'bar/layout' } }));
      const shut = () => window.dispatchEvent(new CustomEvent('korvel-preview-settings-close'));
      const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

      // A first opening loads the settings module; it is not measured.
      open();
      await until(layoutShown);
      await painted();
      const panel = document.querySelector('.settings-panel');
      const host = panel.parentElement;
      const markup = host.outerHTML;
      const hostParent = host.parentElement;
      shut();
      await until(() => !document.querySelector('.settings-panel'));

      const live = [];
      for (let i = 0; i < runs; i += 1) {
        const start = performance.now();
        open();
        await until(layoutShown);
        await painted();
        live.push(performance.now() - start);
        shut();
        await until(() => !document.querySelector('.settings-panel'));
        await painted();
      }

      const still = [];
      for (let i = 0; i < runs; i += 1) {
        const start = performance.now();
        const holder = document.createElement('div');
        holder.innerHTML = markup;
        const copy = holder.firstElementChild;
        (hostParent ?? document.body).appendChild(copy);
        await painted();
        still.push(performance.now() - start);
        copy.remove();
        await painted();
      }
      return { live: median(live), still: median(still) };
    }, RUNS);
    const ratio = result.live / result.still;
    console.log(
      `open settings to Layout painted: median ${result.live.toFixed(1)} ms; static markup ${result.still.toFixed(1)} ms; ` +
        `ratio ${ratio.toFixed(2)} (goal: at most 1.5)`,
    );
    if (problems.length > 0) console.log(`page problems:\n${problems.join('\n')}`);
  } finally {
    await close();
  }
}

main().catch((error) => {
  console.error(`settings benchmark failed: ${error.stack ?? error}`);
  process.exit(1);
});
