import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { kitIcons } from './scripts/kit-icons.mjs';

// The entry chunk's static imports are named on the page as module scripts of their own, so
// that their fetch starts with the page's, not after the entry has been parsed. Not as module
// preloads: the web view keeps a preloaded file only in a memory cache that our windows do not
// have, so each preloaded file would be fetched a second time when the entry imports it.
function moduleScriptsForStaticImports(): Plugin {
  return {
    name: 'korvel-module-scripts-for-static-imports',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const entry = ctx.chunk;
        if (!entry || !ctx.bundle) return [];
        const seen = new Set<string>();
        const files: string[] = [];
        const visit = (name: string) => {
          if (seen.has(name)) return;
          seen.add(name);
          const chunk = ctx.bundle?.[name];
          if (!chunk || chunk.type !== 'chunk') return;
          chunk.imports.forEach(visit);
          files.push(name);
        };
        entry.imports.forEach(visit);
        return files.map((file) => ({
          tag: 'script',
          attrs: { type: 'module', crossorigin: true, src: `/${file}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// Every window loads the same page from the asset table compiled into korvel. The chunks:
// the entry module (shell and surfaces), `vendor` (React, zustand, the icon set and the
// page-side bridge), the lazily loaded settings pages and the lazily loaded preview fixture.
// No inline scripts: the content-security policy allows only hashed script files.
export default defineConfig({
  base: '/',
  plugins: [moduleScriptsForStaticImports(), kitIcons()],
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    rolldownOptions: {
      // The icon set marks its modules for server components; a plain bundle can ignore that.
      onLog(level, log, handler) {
        if (log.code === 'MODULE_LEVEL_DIRECTIVE') return;
        handler(level, log);
      },
      output: {
        codeSplitting: {
          groups: [
            {
              name: 'vendor',
              test: /node_modules[\\/](react|react-dom|scheduler|zustand|lucide-react|use-sync-external-store)[\\/]|src[\\/]bridge[\\/]native\.ts/,
            },
          ],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // The page entry hands the preview fixture to the bridge; the tests' pages get it here.
    setupFiles: ['src/testing/previewFixture.ts'],
    // The kit stylesheet is read as text by the kit and its census; other CSS stays empty.
    css: { include: [/src\/kit\/kit\.css/] },
    // Worker threads start a test file's environment about a sixth quicker than processes.
    pool: 'threads',
    // A loaded CI machine can take seconds to start a test file's environment.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
