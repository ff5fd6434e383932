import { describe, expect, it } from 'vitest';
import { resetItemsFor } from './resets';

const paths = (page: string) => resetItemsFor(page).map((item) => item.path);

describe('reset selection by page name', () => {
  it.each([
    ['notifications', ['popups.enabled', 'popups.position']],
    ['themes', ['theme']],
    ['general', ['language']],
    ['advanced', ['mcp.enabled', 'mcp.port', 'rendering']],
    [
      'behavior',
      [
        'layout.behavior',
        'layout.yieldToFullscreen',
        'zOrder',
        'effects.hoverPeek.enabled',
        'effects.hoverPeek.delayMs',
        'effects.hoverMagnify.enabled',
        'effects.hoverMagnify.scale',
        'effects.hoverMagnify.neighbors',
      ],
    ],
    [
      'layout',
      [
        'layout.monitor',
        'layout.position',
        'layout.variant',
        'layout.dividerRatio',
        'layout.primaryZone',
        'layout.width',
        'layout.margin',
        'layout.maxWidth',
      ],
    ],
    [
      'appearance',
      [
        'appearance.barChrome',
        'appearance.tileChrome',
        'appearance.pluginAlign',
        'appearance.pluginAccent',
        'shortcuts.labels',
        'shortcuts.iconSize',
        'shortcuts.labelSize',
        'appearance.shortcutAlign',
      ],
    ],
    ['shortcuts', []],
    ['toString', []],
  ])('%s resets %j', (page, expected) => {
    expect(paths(page)).toEqual(expected);
  });

  it('carries the default values', () => {
    expect(resetItemsFor('advanced')).toEqual([
      { path: 'mcp.enabled', value: true },
      { path: 'mcp.port', value: 7627 },
      { path: 'rendering', value: 'auto' },
    ]);
    expect(resetItemsFor('layout')[0]).toEqual({ path: 'layout.monitor', value: null });
  });
});
