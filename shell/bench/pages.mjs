// Benchmarks of the bar page in headless Chromium: a tile render from its arrival in the
// page to its markup mounted in the tile (goal: the median within one 16 ms frame), and 50
// tiles re-rendering ten times a second for five seconds (goal: the page's main thread busy
// under half the time). Prints its results; asserts nothing.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openGallery } from '../tests/gallery/harness.mjs';

const RUNS = 60;

const tileMarkup = (n) =>
  `<div class="kv-inline"><div class="kv-spark" data-chart="sparkline" data-points="3,${n % 9},4,${n % 7},6,9,7"></div>` +
  `<div class="kv-tile-stack"><span class="kv-title">${n}%</span><span class="kv-subtitle">CPU</span></div></div>`;

async function main() {
  const outDir = mkdtempSync(join(tmpdir(), 'korvel-bench-pages-'));
  const { page, problems, close } = await openGallery({
    outDir,
    viewport: { width: 1920, height: 400 },
    entry: 'tests/pages/index.html',
    ready: 'body[data-pages-ready]',
  });
  try {
    const mount = await page.evaluate(
      async ({ runs, sample }) => {
        const make = new Function('n', `return ${sample};`);
        const times = [];
        for (let i = 0; i < runs; i += 1) {
          const html = make(i);
          const start = performance.now();
          window.korvelPages.render('demo/cpu', html);
          await new Promise((resolve) => {
            const check = () => {
              const host = document.querySelector('[data-tile-id="plugin:demo:cpu"] .plugin-markup-host');
              if (host?.shadowRoot?.textContent?.includes(`${i}%`)) resolve();
              else queueMicrotask(check);
            };
            check();
          });
          times.push(performance.now() - start);
          await new Promise((r) => requestAnimationFrame(() => r()));
        }
        times.sort((a, b) => a - b);
        return { median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
      },
      { runs: RUNS, sample: '`<div class="kv-tile-stack"><span class="kv-title">${n}%</span></div>`' },
    );
    console.log(`ui.render to mounted tile: median ${mount.median.toFixed(2)} ms, p90 ${mount.p90.toFixed(2)} ms (goal: median under 16 ms)`);

    const busy = await page.evaluate(
      async ({ tiles, seconds, markup }) => {
        const make = new Function('n', `return ${markup};`);
        window.korvelPages.addTiles(tiles);
        await new Promise((r) => setTimeout(r, 200));
        let busyMs = 0;
        const observer = new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) busyMs += entry.duration;
        });
        let longTasks = true;
        try {
          observer.observe({ type: 'longtask', buffered: false });
        } catch {
          longTasks = false;
        }
        const start = performance.now();
        let n = 0;
        let work = 0;
        await new Promise((resolve) => {
          const timer = setInterval(() => {
            const t0 = performance.now();
            for (let i = 0; i < tiles; i += 1) window.korvelPages.render(`bench/t${i}`, make(n + i));
            n += 1;
            requestAnimationFrame(() => {
              work += performance.now() - t0;
            });
            if (performance.now() - start >= seconds * 1000) {
              clearInterval(timer);
              setTimeout(resolve, 200);
            }
          }, 100);
        });
        observer.disconnect();
        const elapsed = performance.now() - start;
        return { share: work / elapsed, longTaskShare: longTasks ? busyMs / elapsed : null, rounds: n };
      },
      { tiles: 50, seconds: 5, markup: '`<div class="kv-tile-stack"><span class="kv-title">${n}%</span><span class="kv-subtitle">tile</span></div>`' },
    );
    console.log(
      `50 tiles at 10 renders/s: main thread busy ${(busy.share * 100).toFixed(1)}% from render to next frame` +
        (busy.longTaskShare === null ? '' : `, long tasks ${(busy.longTaskShare * 100).toFixed(1)}%`) +
        ` over ${busy.rounds} rounds (goal: under 50%)`,
    );
    if (problems.length > 0) console.log(`page problems:\n${problems.join('\n')}`);
  } finally {
    await close();
    rmSync(outDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
