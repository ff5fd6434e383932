// The bar's surface, the plugin zone's look and the shortcut zone's look.
import { translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import type { Chrome, LabelMode, ZoneAlign } from '../../../state/types';
import { Block, ChoiceGroup, Page, Reveal, Row, Slider, Switch } from '../blocks';
import { clampIconSize, clampLabelSize, clampRounded, pxToRem, readTokenPx } from '../model/appearance';
import { resetItemsFor, TOKEN_GROUPS } from '../model/resets';
import { Pictogram } from '../pictograms';
import { setTokens, tokenResetItem, writeLater, writeList, writeNow } from '../writes';

const px = (n: number) => `${n}px`;
const percent = (n: number) => `${n}%`;

const SURFACE_TOKENS = [...TOKEN_GROUPS.barSurface, ...TOKEN_GROUPS.tileGap, ...TOKEN_GROUPS.shortcutGap];

function alignChoices(): { value: ZoneAlign; label: string }[] {
  return (['left', 'center', 'right'] as const).map((value) => ({ value, label: translate(`settings.align.${value}`) }));
}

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
        <Row
          label={translate('settings.appearance.barChrome')}
          help={translate('settings.appearance.barChromeDescription')}
          control={
            <ChoiceGroup<Chrome>
              label={translate('settings.appearance.barChrome')}
              choices={(['card', 'flat'] as const).map((value) => ({
                value,
                label: translate(`settings.appearance.barChrome.${value}`),
                icon: <Pictogram kind={value} />,
              }))}
              value={appearance.barChrome}
              onChoose={(value) => void writeNow('appearance.barChrome', value)}
            />
          }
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
        <Row
          label={translate('settings.appearance.tileChrome')}
          help={translate('settings.appearance.tileChromeDescription')}
          control={
            <ChoiceGroup<Chrome>
              label={translate('settings.appearance.tileChrome')}
              choices={(['card', 'flat'] as const).map((value) => ({
                value,
                label: translate(`settings.appearance.tileChrome.${value}`),
              }))}
              value={appearance.tileChrome}
              onChoose={(value) => void writeNow('appearance.tileChrome', value)}
            />
          }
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
        <Row
          label={translate('settings.appearance.pluginAlign')}
          help={translate('settings.appearance.pluginAlignDescription')}
          control={
            <ChoiceGroup<ZoneAlign>
              label={translate('settings.appearance.pluginAlign')}
              choices={alignChoices()}
              value={appearance.pluginAlign}
              onChoose={(value) => void writeNow('appearance.pluginAlign', value)}
            />
          }
        />
      </Block>
      <Block title={translate('settings.shortcuts.look')}>
        <Row
          label={translate('settings.shortcuts.labels')}
          help={translate('settings.shortcuts.labelsDescription')}
          control={
            <ChoiceGroup<LabelMode>
              label={translate('settings.shortcuts.labels')}
              choices={(['right', 'below', 'hidden'] as const).map((value) => ({
                value,
                label: translate(`settings.labels.${value}`),
              }))}
              value={shortcuts.labels}
              onChoose={(value) => void writeNow('shortcuts.labels', value)}
            />
          }
        />
        <Row
          label={translate('settings.shortcuts.iconSize')}
          help={translate('settings.shortcuts.iconSizeDescription')}
          control={
            <Slider
              label={translate('settings.shortcuts.iconSize')}
              value={clampIconSize(shortcuts.iconSize)}
              min={16}
              max={64}
              step={2}
              format={px}
              onChange={(n) => setShortcutSize('iconSize', clampIconSize(n))}
            />
          }
        />
        <Row
          label={translate('settings.shortcuts.labelSize')}
          help={translate('settings.shortcuts.labelSizeDescription')}
          disabledReason={labelsHidden ? translate('settings.shortcuts.labelSizeOff') : undefined}
          control={
            <Slider
              label={translate('settings.shortcuts.labelSize')}
              value={clampLabelSize(shortcuts.labelSize)}
              min={9}
              max={16}
              step={1}
              format={px}
              disabled={labelsHidden}
              onChange={(n) => setShortcutSize('labelSize', clampLabelSize(n))}
            />
          }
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
        <Row
          label={translate('settings.appearance.shortcutAlign')}
          help={translate('settings.appearance.shortcutAlignDescription')}
          control={
            <ChoiceGroup<ZoneAlign>
              label={translate('settings.appearance.shortcutAlign')}
              choices={alignChoices()}
              value={appearance.shortcutAlign}
              onChoose={(value) => void writeNow('appearance.shortcutAlign', value)}
            />
          }
        />
      </Block>
    </Page>
  );
}
