// Colours and typography on top of the active theme: four colour controls (accent, second
// accent, bar, text) and two font controls, all stored as overrides in `appearance.tokens`.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { Check, Download, LoaderCircle } from 'lucide-react';
import { invokeCommand, invokeNamed } from '../../../bridge/commands';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { shellStore, useShell } from '../../../state/store';
import type { TokenMap } from '../../../state/types';
import { createWebFonts, fontFamilyToken, fontSourceToken, fontStack, googleFontId, isGenericFamily, type FontSlot, type WebFonts } from '../../../theme/fonts';
import { pageFonts } from '../../../theme/pageFonts';
import { sameColor } from '../../../theme/color';
import { Alert, Block, Page } from '../blocks';
import {
  accent2Tokens,
  accentTokens,
  barBackgroundTokens,
  colorOverrideKeysToClear,
  textTokens,
} from '../model/appearance';
import {
  CUSTOMIZATION_KEYS,
  ROLE_TOKEN,
  accentPairContrast,
  automaticTextColor,
  colorPresets,
  currentFont,
  listHasFamily,
  parseHexInput,
  textContrast,
  type ColorRole,
  type ThemeInfo,
} from '../model/design';
import { useRequestCounter } from '../pageHooks';
import { removeTokens, setTokens, tokenResetItem, writeList } from '../writes';
import { useThemeList } from './designShared';

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

const TOKEN_BUILDERS: Record<ColorRole, (color: string) => TokenMap> = {
  accent: accentTokens,
  accent2: accent2Tokens,
  surface: barBackgroundTokens,
  text: textTokens,
};

function chooseColor(role: ColorRole, color: string): void {
  setTokens(TOKEN_BUILDERS[role](color));
}

function resetColor(role: ColorRole): void {
  removeTokens(colorOverrideKeysToClear(role, shellStore.getState().appearance.tokens));
}

const ratioText = (ratio: number, digits: number) => `${ratio.toFixed(digits)}:1`;

interface ColorControlProps {
  role: ColorRole;
  label: string;
  help: string;
  resetLabel: string;
  /** The theme's colour for the role (for text, the automatic one). */
  themeColor: string;
  activeName: string;
  themes: readonly ThemeInfo[];
  tokens: TokenMap;
  contrast?: { ratio: number | null; warning: string | null };
}

function ColorControl({ role, label, help, resetLabel, themeColor, activeName, themes, tokens, contrast }: ColorControlProps) {
  const override = tokens[ROLE_TOKEN[role]] ?? '';
  const effective = override || themeColor;
  const presets = colorPresets(themes, role, activeName);
  const matching = override ? presets.find((p) => sameColor(p.color, override)) : undefined;
  let source: string;
  if (!override) source = role === 'text' ? resetLabel : `${resetLabel} · ${capitalise(activeName)}`;
  else source = matching ? capitalise(matching.name) : translate('settings.colors.customShort');
  const [hex, setHex] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);

  const commitCheck = () => {
    if (hex === null) return;
    if (parseHexInput(hex) === null) setInvalid(true);
    else setHex(null);
  };

  const onToolbarKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = [...(toolbar.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = (at + 1) % buttons.length;
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = (at - 1 + buttons.length) % buttons.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = buttons.length - 1;
    if (next < 0 || buttons.length === 0) return;
    event.preventDefault();
    buttons[next].focus();
  };

  const options: { key: string; label: string; color: string | null; pressed: boolean; choose(): void }[] = [
    { key: 'reset', label: resetLabel, color: themeColor || null, pressed: !override, choose: () => resetColor(role) },
    ...presets.map((p) => ({
      key: `preset-${p.name}`,
      label: p.name,
      color: p.color,
      pressed: matching === p,
      choose: () => chooseColor(role, p.color),
    })),
  ];

  return (
    <div className="settings-row settings-color-control" data-role={role}>
      <div className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        <span className="settings-row-help">{help}</span>
      </div>
      <div className="settings-row-wide" data-wide="">
        <div className="settings-color-summary">
          <span className="settings-color" style={{ background: effective || undefined }} aria-hidden="true" />
          <span className="settings-color-source">{source}</span>
          <code className="settings-color-value">{effective}</code>
          {contrast && contrast.ratio !== null && (
            <span
              className="settings-color-contrast"
              aria-label={`${translate('settings.colors.contrast')}: ${ratioText(contrast.ratio, 2)}`}
            >
              {ratioText(contrast.ratio, 1)}
            </span>
          )}
        </div>
        <div className="settings-color-edit">
          <input
            className="kv-input settings-hex"
            aria-label={`${label}: ${translate('settings.colors.hex')}`}
            placeholder={translate('settings.colors.hexPlaceholder')}
            maxLength={7}
            value={hex ?? override}
            aria-invalid={invalid || undefined}
            onChange={(event) => {
              const text = event.target.value;
              setHex(text);
              setInvalid(false);
              const color = parseHexInput(text);
              if (color !== null) chooseColor(role, color);
            }}
            onBlur={commitCheck}
            onKeyDown={(event) => {
              if (event.key === 'Enter') commitCheck();
              else if (event.key === 'Escape' && hex !== null) {
                event.preventDefault();
                setHex(null);
                setInvalid(false);
              }
            }}
          />
          <div
            ref={toolbar}
            className="settings-swatches"
            role="toolbar"
            aria-label={`${label}: ${translate('settings.colors.options')}`}
            onKeyDown={onToolbarKey}
          >
            {options.map((option, i) => (
              <button
                key={option.key}
                type="button"
                className="settings-swatch"
                aria-pressed={option.pressed}
                tabIndex={i === 0 ? 0 : -1}
                onClick={option.choose}
              >
                {option.color && <span className="settings-swatch-dot" style={{ background: option.color }} />}
                {option.label}
              </button>
            ))}
            <button
              type="button"
              className="settings-custom-color"
              aria-label={translate('settings.colors.custom')}
              aria-pressed={Boolean(override) && !matching}
              tabIndex={-1}
              onClick={() => picker.current?.click()}
            />
            <input
              ref={picker}
              type="color"
              className="kv-sr-only"
              tabIndex={-1}
              aria-hidden="true"
              value={parseHexInput(effective) ?? '#000000'}
              onChange={(event) => chooseColor(role, event.target.value.toLowerCase())}
            />
          </div>
        </div>
        {invalid && <span className="kv-field__error settings-hex-error" role="alert">{translate('settings.colors.hexInvalid')}</span>}
        {contrast?.warning && <Alert tone="warn">{contrast.warning}</Alert>}
      </div>
    </div>
  );
}

let fallbackFonts: WebFonts | null = null;
function fontLoader(): WebFonts {
  const shared = pageFonts();
  if (shared) return shared;
  fallbackFonts ??= createWebFonts(invokeNamed, reportFailure);
  return fallbackFonts;
}

interface FontOption {
  id: string;
  family: string;
  source: 'system' | 'google' | string;
  category: string;
  monospaced: boolean;
  cached: boolean;
}

type ListState = { key: string; state: 'loading' } | { key: string; state: 'error' } | { key: string; state: 'done'; fonts: FontOption[] };

function FontPicker({
  slot,
  selected,
  onChoose,
  installing,
}: {
  slot: FontSlot;
  selected: { source: string; name: string | null };
  onChoose(option: FontOption): void;
  installing: string | null;
}) {
  const [source, setSource] = useState<'system' | 'google'>(googleFontId(selected.source) ? 'google' : 'system');
  const [search, setSearch] = useState('');
  const [list, setList] = useState<ListState | null>(null);
  const key = `${slot}\0${source}\0${search.trim()}`;
  useEffect(() => {
    let live = true;
    const query = search.trim();
    setList({ key, state: 'loading' });
    invokeCommand<FontOption[], 'font_list'>('font_list', {
      query: query === '' ? undefined : query,
      source,
      monospaced: slot === 'mono' ? true : undefined,
      limit: source === 'google' && query === '' ? 24 : 100,
    }).then(
      (fonts) => {
        if (live) setList({ key, state: 'done', fonts: Array.isArray(fonts) ? fonts : [] });
      },
      (error) => {
        reportFailure(error);
        if (live) setList({ key, state: 'error' });
      },
    );
    return () => {
      live = false;
    };
  }, [key, slot, source, search]);
  const current = list?.key === key ? list : { key, state: 'loading' as const };
  return (
    <div className="settings-font-picker">
      <div className="settings-tabs" role="tablist" aria-label={translate('settings.fonts.source')}>
        {(['system', 'google'] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={tab === source}
            className={tab === source ? 'settings-tab kv-active' : 'settings-tab'}
            onClick={() => {
              if (tab === source) return;
              setSource(tab);
              setSearch('');
            }}
          >
            {translate(`settings.fonts.${tab}`)}
          </button>
        ))}
      </div>
      <input
        className="kv-input settings-font-search"
        type="search"
        aria-label={translate('settings.fonts.search')}
        placeholder={translate('settings.fonts.search')}
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {current.state === 'loading' && <span className="settings-row-help">{translate('settings.fonts.loading')}</span>}
      {current.state === 'error' && <Alert>{translate('settings.fonts.listError')}</Alert>}
      {current.state === 'done' && current.fonts.length === 0 && (
        <span className="settings-row-help">{translate('settings.fonts.empty')}</span>
      )}
      {current.state === 'done' && current.fonts.length > 0 && (
        <ul className="settings-font-list" role="listbox" aria-label={translate(`settings.fonts.${slot}`)}>
          {current.fonts.map((font) => {
            const isSelected =
              font.source === 'google'
                ? googleFontId(selected.source) === font.id
                : selected.source === 'system' && selected.name?.toLowerCase() === font.family.toLowerCase();
            const sample = font.source === 'system' || font.cached;
            let mark = null;
            if (installing === font.id) mark = <LoaderCircle aria-label={translate('settings.fonts.installing')} size={14} />;
            else if (isSelected) mark = <Check aria-label={translate('settings.fonts.selected')} size={14} />;
            else if (font.source === 'google' && !font.cached)
              mark = <Download aria-label={translate('settings.fonts.download')} size={14} />;
            return (
              <li key={font.id} role="option" aria-selected={isSelected}>
                <button type="button" className="settings-font-option" onClick={() => onChoose(font)}>
                  <span
                    className="settings-font-sample"
                    aria-hidden="true"
                    style={sample ? { fontFamily: fontStack(font.family, slot, font.category) } : undefined}
                  >
                    {slot === 'mono' ? '01' : 'Aa'}
                  </span>
                  <span className="settings-font-family">{font.family}</span>
                  <span className="settings-font-category">{translate(`settings.fonts.category.${font.category}`)}</span>
                  {mark}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function FontControl({ slot, theme }: { slot: FontSlot; theme: ThemeInfo | undefined }) {
  const tokens = useShell((s) => s.appearance.tokens);
  const themeName = useShell((s) => s.theme);
  const loader = fontLoader();
  const current = currentFont(slot, tokens, theme);
  const familyToken = fontFamilyToken(slot);
  const sourceToken = fontSourceToken(slot);
  const hasOverride = familyToken in tokens || sourceToken in tokens;
  const counter = useRequestCounter();
  const [open, setOpen] = useState(false);
  const [installing, setInstalling] = useState<string | null>(null);
  const [failure, setFailure] = useState<{ option: FontOption } | null>(null);
  const [missing, setMissing] = useState(false);
  const googleId = googleFontId(current.source);
  const status = useSyncExternalStore(
    (callback) => loader.subscribeFontStatus(callback),
    () => loader.fontStatus(googleId),
  );

  // A theme change or a change of this slot's tokens makes answers of older requests stale.
  const slotSignature = `${themeName}\0${tokens[familyToken] ?? ''}\0${tokens[sourceToken] ?? ''}`;
  useEffect(() => {
    const ticket = counter.next();
    setMissing(false);
    const name = current.name;
    if (googleId !== null || name === null || isGenericFamily(name)) return;
    invokeCommand<{ family: string }[], 'font_list'>('font_list', {
      query: name,
      source: 'system',
      monospaced: slot === 'mono' ? true : undefined,
      limit: 100,
    }).then((list) => {
      if (counter.isLatest(ticket)) setMissing(!listHasFamily(Array.isArray(list) ? list : [], name));
    }, reportFailure);
  }, [slotSignature, current.stack, current.source]);

  const choose = (option: FontOption) => {
    const ticket = counter.next();
    setFailure(null);
    if (option.source !== 'google') {
      setTokens({ [familyToken]: fontStack(option.family, slot, option.category), [sourceToken]: 'system' });
      setOpen(false);
      return;
    }
    const before = shellStore.getState();
    const unchanged = () => {
      const now = shellStore.getState();
      return (
        counter.isLatest(ticket) &&
        now.theme === before.theme &&
        now.appearance.tokens[familyToken] === before.appearance.tokens[familyToken] &&
        now.appearance.tokens[sourceToken] === before.appearance.tokens[sourceToken]
      );
    };
    setInstalling(option.id);
    loader.requestGoogleFont(option.id).then(
      (answer) => {
        if (!unchanged()) return;
        setInstalling(null);
        setTokens({
          [familyToken]: fontStack(answer.family || option.family, slot, option.category),
          [sourceToken]: `google:${option.id}`,
        });
        setOpen(false);
      },
      (error) => {
        if (!unchanged()) return;
        setInstalling(null);
        reportFailure(error);
        setFailure({ option });
      },
    );
  };

  let statusText: string;
  if (googleId !== null) {
    statusText =
      status.state === 'loading'
        ? 'settings.fonts.installing'
        : status.state === 'error'
          ? 'settings.fonts.loadError'
          : 'settings.fonts.googleFont';
  } else statusText = missing ? 'settings.fonts.unavailable' : 'settings.fonts.systemFont';

  const label = translate(`settings.fonts.${slot}`);
  return (
    <div className="settings-row settings-font-control" data-slot={slot}>
      <div className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        <span className="settings-row-help">{translate(`settings.fonts.${slot}Description`)}</span>
      </div>
      <div className="settings-row-wide" data-wide="">
        <div className="settings-font-summary">
          <span className="settings-font-sample" aria-hidden="true" style={{ fontFamily: current.stack || undefined }}>
            {slot === 'mono' ? '01' : 'Aa'}
          </span>
          <span className="settings-font-name">{current.name ?? translate('settings.fonts.system')}</span>
          <span className="settings-row-help settings-font-status">{translate(statusText)}</span>
          <button type="button" className="kv-btn kv-btn--ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
            {translate('settings.fonts.change')}
          </button>
          {hasOverride && (
            <button type="button" className="kv-btn kv-btn--ghost" onClick={() => removeTokens([familyToken, sourceToken])}>
              {translate('settings.fonts.useTheme')}
            </button>
          )}
        </div>
        {failure && (
          <Alert>
            {translate('settings.fonts.loadError')}{' '}
            <button type="button" className="kv-btn kv-btn--ghost" onClick={() => choose(failure.option)}>
              {translate('settings.fonts.retry')}
            </button>
          </Alert>
        )}
        {!failure && googleId !== null && status.state === 'error' && (
          <Alert>
            {translate('settings.fonts.loadError')}{' '}
            <button
              type="button"
              className="kv-btn kv-btn--ghost"
              onClick={() => loader.requestGoogleFont(googleId).catch(reportFailure)}
            >
              {translate('settings.fonts.retry')}
            </button>
          </Alert>
        )}
        {open && <FontPicker slot={slot} selected={current} onChoose={choose} installing={installing} />}
      </div>
    </div>
  );
}

export function ColorsPage() {
  const [themes] = useThemeList();
  const tokens = useShell((s) => s.appearance.tokens);
  const activeName = useShell((s) => s.theme);
  const active = themes.find((t) => t.name === activeName);
  const themeColors = active?.colors ?? {};
  const effective = (role: ColorRole) => tokens[ROLE_TOKEN[role]] || themeColors[role] || '';
  const bar = effective('surface');
  const autoText = automaticTextColor(themeColors.text ?? '', bar);
  const text = tokens['--kv-text'] || autoText;
  const pair = accentPairContrast(effective('accent'), effective('accent2'));
  const textRatio = textContrast(text, bar);
  const fromTheme = translate('settings.colors.fromTheme');
  const common = { activeName, themes, tokens };
  return (
    <Page title={translate('settings.page.colors')} onReset={() => writeList([tokenResetItem(CUSTOMIZATION_KEYS)])}>
      <Block title={translate('settings.design.colors')}>
        <ColorControl
          {...common}
          role="accent"
          label={translate('settings.colors.accent')}
          help={translate('settings.colors.accentDescription')}
          resetLabel={fromTheme}
          themeColor={themeColors.accent ?? ''}
        />
        <ColorControl
          {...common}
          role="accent2"
          label={translate('settings.colors.accent2')}
          help={translate('settings.colors.accent2Description')}
          resetLabel={fromTheme}
          themeColor={themeColors.accent2 ?? ''}
          contrast={{
            ratio: pair?.ratio ?? null,
            warning: pair?.warn ? translate('settings.colors.accentContrastWarning') : null,
          }}
        />
        <ColorControl
          {...common}
          role="surface"
          label={translate('settings.colors.surface')}
          help={translate('settings.colors.surfaceDescription')}
          resetLabel={fromTheme}
          themeColor={themeColors.surface ?? ''}
        />
        <ColorControl
          {...common}
          role="text"
          label={translate('settings.colors.text')}
          help={translate('settings.colors.textDescription')}
          resetLabel={translate('settings.colors.automatic')}
          themeColor={autoText}
          contrast={{
            ratio: textRatio,
            warning:
              tokens['--kv-text'] && textRatio !== null && textRatio < 4.5
                ? translate('settings.colors.textContrastWarning')
                : null,
          }}
        />
      </Block>
      <Block title={translate('settings.design.typography')}>
        <FontControl slot="sans" theme={active} />
        <FontControl slot="mono" theme={active} />
      </Block>
    </Page>
  );
}
