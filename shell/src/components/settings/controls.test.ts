import { describe, expect, it } from 'vitest';
import { SETTING_VALUES, clampSetting } from '../../state/settingValues';
import { kindFits, sliderValue, type ControlRow } from './controls';
import { APPEARANCE_CONTROLS } from './pages/AppearancePage';
import { BEHAVIOR_CONTROLS, LAYOUT_CONTROLS, NOTIFICATIONS_CONTROLS } from './pages/BarPages';
import { SHORTCUTS_CONTROLS } from './pages/ShortcutsPage';
import { SYSTEM_CONTROLS } from './pages/SystemPage';

// Every page whose rows are a table; a page that moves to a table joins here.
const PAGE_CONTROLS: Record<string, readonly ControlRow[]> = {
  layout: LAYOUT_CONTROLS,
  behavior: BEHAVIOR_CONTROLS,
  appearance: APPEARANCE_CONTROLS,
  shortcuts: SHORTCUTS_CONTROLS,
  system: SYSTEM_CONTROLS,
  notifications: NOTIFICATIONS_CONTROLS,
};

describe('the pages’ control rows', () => {
  it('name settings the value table holds, with a control that fits the value’s type', () => {
    for (const [page, rows] of Object.entries(PAGE_CONTROLS)) {
      for (const row of rows) {
        const value = SETTING_VALUES[row.path];
        expect(value, `${page}: ${row.path}`).toBeDefined();
        expect(kindFits(row.kind, value), `${page}: ${row.path} as ${row.kind} (${value.type})`).toBe(true);
      }
    }
  });

  it.each([
    ['slider', 'effects.hoverMagnify.enabled', false],
    ['switch', 'effects.hoverMagnify.scale', false],
    ['choice', 'language', false],
    ['slider', 'settingsWindow.width', false],
    ['number', 'settingsWindow.width', false],
    ['number', 'effects.hoverMagnify.scale', false],
    ['list', 'layout.monitor', false],
    ['language', 'layout.position', false],
    // A value with an off value can stand behind a switch as well as a slider.
    ['switch', 'layout.maxWidth', true],
    ['slider', 'layout.maxWidth', true],
    ['switch', 'layout.margin', false],
  ] as const)('a %s over %s fits: %s', (kind, path, fits) => {
    expect(kindFits(kind, SETTING_VALUES[path])).toBe(fits);
  });
});

describe('values brought into their setting', () => {
  it.each([
    ['effects.hoverMagnify.scale', 1.234, 1.234],
    ['effects.hoverMagnify.scale', 9, 1.6],
    ['effects.hoverMagnify.scale', NaN, 1.2],
    ['effects.hoverMagnify.neighbors', 2.5, 3],
    ['effects.hoverMagnify.neighbors', -1, 0],
    ['effects.hoverPeek.delayMs', '300', 400],
    ['effects.hoverPeek.delayMs', 5000, 2000],
    // The slider of a range with a hole never shows the off value.
    ['layout.maxWidth', 0, 400],
    ['layout.maxWidth', NaN, 400],
    ['layout.maxWidth', 1249.5, 1250],
    ['layout.maxWidth', 9000, 2400],
  ])('%s: %j gives %j', (path, value, expected) => {
    expect(clampSetting(path, value)).toBe(expected);
  });

  it('rounds a slider position to the step’s decimals', () => {
    expect(sliderValue('effects.hoverMagnify.scale', 1.2500001)).toBe(1.25);
    expect(sliderValue('effects.hoverMagnify.neighbors', 1.4)).toBe(1);
    expect(sliderValue('effects.hoverPeek.delayMs', 40)).toBe(100);
  });
});
