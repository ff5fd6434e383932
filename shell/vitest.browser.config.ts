// The kit's maths and controls tables again, in headless Chromium: real layout, real events
// and the real HTML parser, where happy-dom only imitates them. `npm run test:kit-browser`.
import { playwright } from '@vitest/browser-playwright';
import { defineConfig, mergeConfig } from 'vitest/config';
import base from './vite.config';

const config = mergeConfig(
  base,
  defineConfig({
    test: {
      browser: {
        enabled: true,
        headless: true,
        provider: playwright({
          launchOptions: {
            executablePath: process.env.KORVEL_CHROMIUM || '/usr/bin/chromium',
            args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
          },
        }),
        instances: [{ browser: 'chromium' }],
      },
    },
  }),
);
// Only these files: merging would add them to the happy-dom list instead.
config.test.include = ['src/kit/display.test.ts', 'src/kit/controls/controls.test.ts'];
export default config;
