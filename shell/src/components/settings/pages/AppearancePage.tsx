// The bar's surface, the plugin zone's look and the shortcut zone's look.
import { translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import type { Chrome, LabelMode, ZoneAlign } from '../../../state/types';
import { Block, Page, Reveal, Row, Slider, Switch } from '../blocks';
import { ChoiceRow, SliderRow, type ControlRow } from '../controls';
import { clampRounded, pxToRem, readTokenPx } from '../model/appearance';
import { resetItemsFor, TOKEN_GROUPS } from '../model/resets';
import { Pictogram } from '../pictograms';
import { setTokens, tokenResetItem, writeLater, writeList, writeNow } from '../writes';

const px = (n: number) => `${n}px`;
const percent = (n: number) => `${n}%`;

const SURFACE_TOKENS = [...TOKEN_GROUPS.barSurface, ...TOKEN_GROUPS.tileGap, ...TOKEN_GROUPS.shortcutGap];

const alignLabel = (value: ZoneAlign) => ({ label: translate(`settings.align.${value}`) });

/** The rows that show one setting each; the value table says what each accepts. */
const APPEARANCE = {
  barChrome: {
    path: 'appearance.barChrome',
    kind: 'choice',
    labelKey: 'settings.appearance.barChrome',
    helpKey: 'settings.appearance.barChromeDescription',
  },
  tileChrome: {
    path: 'appearance.tileChrome',
    kind: 'choice',
    labelKey: 'settings.appearance.tileChrome',
    helpKey: 'settings.appearance.tileChromeDescription',
  },
  pluginAlign: {
    path: 'appearance.pluginAlign',
    kind: 'choice',
    labelKey: 'settings.appearance.pluginAlign',
    helpKey: 'settings.appearance.pluginAlignDescription',
  },
  labels: { path: 'shortcuts.labels', kind: 'choice', labelKey: 'settings.shortcuts.labels', helpKey: 'settings.shortcuts.labelsDescription' },
  iconSize: { path: 'shortcuts.iconSize', kind: 'slider', labelKey: 'settings.shortcuts.iconSize', helpKey: 'settings.shortcuts.iconSizeDescription' },
  labelSize: { path: 'shortcuts.labelSize', kind: 'slider', labelKey: 'settings.shortcuts.labelSize', helpKey: 'settings.shortcuts.labelSizeDescription' },
  shortcutAlign: {
    path: 'appearance.shortcutAlign',
    kind: 'choice',
    labelKey: 'settings.appearance.shortcutAlign',
    helpKey: 'settings.appearance.shortcutAlignDescription',
  },
} as const satisfies Record<string, ControlRow>;
export const APPEARANCE_CONTROLS: readonly ControlRow[] = Object.values(APPEARANCE);

function setShortcutSize(field: 'iconSize' | 'labelSize', value: number): void {
  const s = shellStore.getState();
  s.setShortcuts({ ...s.shortcuts, [field]: value });
  writeLater(`shortcuts.${field}`, value);
}

export function AppearancePage() {
  const appearance = useShell((s) => s.appearance);
  const shortcuts = useShell((s) => s.shortcuts);
  const tokens = appearance.tokens;
  const tokenValue = (name: string, min: number, max: number, fallback: number) =>
    clampRounded(readTokenPx(tokens, name, fallback), min, max, fallback);
  const reset = () => writeList([...resetItemsFor('appearance'), tokenResetItem(SURFACE_TOKENS)]);
  const labelsHidden = shortcuts.labels === 'hidden';
  return (
    <Page title={translate('settings.page.appearance')} onReset={reset}>
      <Block title={translate('settings.design.surface')}>
        <ChoiceRow<Chrome>
          row={APPEARANCE.barChrome}
          value={appearance.barChrome}
          describe={(value) => ({ label: translate(`settings.appearance.barChrome.${value}`), icon: <Pictogram kind={value} /> })}
          onChoose={(value) => void writeNow('appearance.barChrome', value)}
        />
        <Reveal open={appearance.barChrome === 'card'}>
          <Row
            label={translate('settings.appearance.barBorderWidth')}
            help={translate('settings.appearance.barBorderWidthDescription')}
            control={
              <Slider
                label={translate('settings.appearance.barBorderWidth')}
                value={tokenValue('--kv-bar-border-width', 1, 6, 1)}
                min={1}
                max={6}
                step={1}
                format={px}
                onChange={(n) => setTokens({ '--kv-bar-border-width': `${n}px` })}
              />
            }
          />
        </Reveal>
        <Row
          label={translate('settings.appearance.barRadius')}
          help={translate('settings.appearance.barRadiusDescription')}
          control={
            <Slider
              label={translate('settings.appearance.barRadius')}
              value={tokenValue('--kv-bar-radius', 0, 32, 12)}
              min={0}
              max={32}
              step={2}
              format={px}
              onChange={(n) => setTokens({ '--kv-bar-radius': pxToRem(n) })}
            />
          }
        />
        <Row
          label={translate('settings.appearance.barOpacity')}
          help={translate('settings.appearance.barOpacityDescription')}
          control={
            <Slider
              label={translate('settings.appearance.barOpacity')}
              value={tokenValue('--kv-bar-opacity', 0, 100, 92)}
              min={0}
              max={100}
              step={5}
              format={percent}
              onChange={(n) => setTokens({ '--kv-bar-opacity': `${n}%` })}
            />
          }
        />
        <Row
          label={translate('settings.appearance.flyoutOpacity')}
          help={translate('settings.appearance.flyoutOpacityDescription')}
          control={
            <Slider
              label={translate('settings.appearance.flyoutOpacity')}
              value={tokenValue('--kv-flyout-opacity', 0, 100, 97)}
              min={0}
              max={100}
              step={5}
              format={percent}
              onChange={(n) => setTokens({ '--kv-flyout-opacity': `${n}%` })}
            />
          }
        />
      </Block>
      <Block title={translate('settings.plugins.look')}>
        <ChoiceRow<Chrome>
          row={APPEARANCE.tileChrome}
          value={appearance.tileChrome}
          describe={(value) => ({ label: translate(`settings.appearance.tileChrome.${value}`) })}
          onChoose={(value) => void writeNow('appearance.tileChrome', value)}
        />
        <Row
          label={translate('settings.appearance.pluginAccent')}
          help={translate('settings.appearance.pluginAccentDescription')}
          control={
            <Switch
              label={translate('settings.appearance.pluginAccent')}
              checked={appearance.pluginAccent === 'plugin'}
              onChange={(on) => void writeNow('appearance.pluginAccent', on ? 'plugin' : 'theme')}
            />
          }
        />
        <Row
          label={translate('settings.appearance.tileGap')}
          help={translate('settings.appearance.tileGapDescription')}
          control={
            <Slider
              label={translate('settings.appearance.tileGap')}
              value={tokenValue('--kv-tile-gap', 0, 24, 4)}
              min={0}
              max={24}
              step={1}
              format={px}
              onChange={(n) => setTokens({ '--kv-tile-gap': pxToRem(n) })}
            />
          }
        />
        <ChoiceRow<ZoneAlign>
          row={APPEARANCE.pluginAlign}
          value={appearance.pluginAlign}
          describe={alignLabel}
          onChoose={(value) => void writeNow('appearance.pluginAlign', value)}
        />
      </Block>
      <Block title={translate('settings.shortcuts.look')}>
        <ChoiceRow<LabelMode>
          row={APPEARANCE.labels}
          value={shortcuts.labels}
          describe={(value) => ({ label: translate(`settings.labels.${value}`) })}
          onChoose={(value) => void writeNow('shortcuts.labels', value)}
        />
        <SliderRow row={APPEARANCE.iconSize} value={shortcuts.iconSize} format={px} onChange={(n) => setShortcutSize('iconSize', n)} />
        <SliderRow
          row={APPEARANCE.labelSize}
          value={shortcuts.labelSize}
          format={px}
          disabledReason={labelsHidden ? translate('settings.shortcuts.labelSizeOff') : undefined}
          onChange={(n) => setShortcutSize('labelSize', n)}
        />
        <Row
          label={translate('settings.appearance.shortcutGap')}
          help={translate('settings.appearance.shortcutGapDescription')}
          control={
            <Slider
              label={translate('settings.appearance.shortcutGap')}
              value={tokenValue('--kv-shortcut-gap', 0, 24, 4)}
              min={0}
              max={24}
              step={1}
              format={px}
              onChange={(n) => setTokens({ '--kv-shortcut-gap': pxToRem(n) })}
            />
          }
        />
        <ChoiceRow<ZoneAlign>
          row={APPEARANCE.shortcutAlign}
          value={appearance.shortcutAlign}
          describe={alignLabel}
          onChoose={(value) => void writeNow('appearance.shortcutAlign', value)}
        />
      </Block>
    </Page>
  );
}
