// The test files that also run in a real browser: the sanitizer's tables and the stylesheet
// census. Their results are left on the window for the runner.
import { runAll } from 'vitest';
import '../../src/markup/sanitizer.test.ts';
import '../../src/kit/stylesheet.test.ts';

runAll().then((results) => {
  window.testResults = results;
});
