import { defineConfig } from 'vitest/config';

// Every window loads the same page from the asset table compiled into korvel. The chunks:
// the entry module (shell and surfaces), `vendor` (React, zustand, the icon set and the
// page-side bridge), the lazily loaded settings pages and the lazily loaded preview fixture.
// No inline scripts: the content-security policy allows only hashed script files.
export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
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
    // A loaded CI machine can take seconds to start a test file's environment.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
