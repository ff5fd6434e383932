import { describe, expect, it } from 'vitest';
import { SETTING_VALUES, clampSetting } from '../../state/settingValues';
import { kindFits, sliderValue, type ControlRow } from './controls';
import { APPEARANCE_CONTROLS } from './pages/AppearancePage';
import { BEHAVIOR_CONTROLS, LAYOUT_CONTROLS } from './pages/BarPages';

// Every page whose rows are a table; a page that moves to a table joins here.
const PAGE_CONTROLS: Record<string, readonly ControlRow[]> = {
  layout: LAYOUT_CONTROLS,
  behavior: BEHAVIOR_CONTROLS,
  appearance: APPEARANCE_CONTROLS,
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

  it('refuses a control that does not fit', () => {
    expect(kindFits('slider', SETTING_VALUES['effects.hoverMagnify.enabled'])).toBe(false);
    expect(kindFits('switch', SETTING_VALUES['effects.hoverMagnify.scale'])).toBe(false);
    expect(kindFits('choice', SETTING_VALUES['language'])).toBe(false);
    expect(kindFits('slider', SETTING_VALUES['settingsWindow.width'])).toBe(false);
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
  ])('%s: %j gives %j', (path, value, expected) => {
    expect(clampSetting(path, value)).toBe(expected);
  });

  it('rounds a slider position to the step’s decimals', () => {
    expect(sliderValue('effects.hoverMagnify.scale', 1.2500001)).toBe(1.25);
    expect(sliderValue('effects.hoverMagnify.neighbors', 1.4)).toBe(1);
    expect(sliderValue('effects.hoverPeek.delayMs', 40)).toBe(100);
  });
});
