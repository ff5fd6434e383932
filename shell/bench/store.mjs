// Benchmark of the plugin store list in headless Chromium: a catalog of 500 entries, from the
// page mounted to the list painted, and one search keystroke from typed to the narrowed list
// painted, each against the same rows put into the page as static markup (goal: at most 1.5
// times the static rows). Prints its results; asserts nothing.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openGallery } from '../tests/gallery/harness.mjs';

const RUNS = 15;

async function main() {
  const outDir = mkdtempSync(join(tmpdir(), 'korvel-bench-store-'));
  const { page, problems, close } = await openGallery({
    outDir,
    viewport: { width: 1280, height: 1000 },
    entry: 'bench/store/index.html',
    ready: 'body[data-bench-ready]',
  });
  try {
    const result = await page.evaluate(async (runs) => {
      const bench = window.storeBench;
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const until = (check) =>
        new Promise((resolve) => {
          if (check()) return resolve();
          const watch = new MutationObserver(() => {
            if (!check()) return;
            watch.disconnect();
            resolve();
          });
          watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        });
      const status = () => document.querySelector('.settings-store-status')?.textContent ?? '';
      const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
      const type = (text) => {
        const input = document.querySelector('.settings-store-search');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const ALL = '500 of 500 entries shown';
      const NARROWED = '167 of 500 entries shown';

      // A first mount warms the code up and gives the static markup of both lists.
      bench.mount();
      await until(() => status() === ALL);
      await painted();
      const full = document.querySelector('.settings-content').innerHTML;
      type('w');
      await until(() => status() === NARROWED);
      await painted();
      const narrowedList = document.querySelector('.settings-store-list').innerHTML;
      bench.unmount();

      const mountLive = [];
      const keyLive = [];
      for (let i = 0; i < runs; i += 1) {
        let start = performance.now();
        bench.mount();
        await until(() => status() === ALL);
        await painted();
        mountLive.push(performance.now() - start);
        start = performance.now();
        type('w');
        await until(() => status() === NARROWED);
        await painted();
        keyLive.push(performance.now() - start);
        bench.unmount();
        await painted();
      }

      const mountStill = [];
      const keyStill = [];
      for (let i = 0; i < runs; i += 1) {
        const content = bench.shell();
        await painted();
        let start = performance.now();
        content.innerHTML = full;
        await painted();
        mountStill.push(performance.now() - start);
        start = performance.now();
        content.querySelector('.settings-store-list').innerHTML = narrowedList;
        content.querySelector('.settings-store-status').textContent = NARROWED;
        await painted();
        keyStill.push(performance.now() - start);
        bench.unmount();
        await painted();
      }
      return {
        mount: { live: median(mountLive), still: median(mountStill) },
        key: { live: median(keyLive), still: median(keyStill) },
      };
    }, RUNS);
    for (const [name, label] of [
      ['mount', 'store list of 500, first render painted'],
      ['key', 'one search keystroke (500 → 167 rows) painted'],
    ]) {
      const { live, still } = result[name];
      console.log(
        `${label}: median ${live.toFixed(1)} ms; static markup ${still.toFixed(1)} ms; ratio ${(live / still).toFixed(2)} (goal: at most 1.5)`,
      );
    }
    if (problems.length > 0) console.log(`page problems:\n${problems.join('\n')}`);
  } finally {
    await close();
  }
}

main().catch((error) => {
  console.error(`store benchmark failed: ${error.stack ?? error}`);
  process.exit(1);
});
