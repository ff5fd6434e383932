// The bar group's placement pages: Layout (display, edge, margin, arrangement, width, size)
// and Behavior (screen space, stacking, hover effects), plus the notifications section the
// system group's audio page shows. Every control shows the window's store; sliders update
// the store at once and write 300 ms after the last movement.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../../bridge/commands';
import { hasNativeBridge } from '../../../bridge/native';
import { reportFailure } from '../../../diagnostics/pageLog';
import { translate } from '../../../i18n';
import { settingRange } from '../../../state/settingValues';
import { shellStore, useShell } from '../../../state/store';
import type {
  BarPosition,
  BarVariant,
  BarWidth,
  EffectsConfig,
  LayoutConfig,
  LayoutBehavior,
  MonitorPreference,
  PopupPosition,
  ZOrder,
  ZoneKind,
} from '../../../state/types';
import { Alert, Block, Page, Reveal, Row, Slider } from '../blocks';
import {
  barPaddingTokens,
  clampRounded,
  readTokenPx,
} from '../model/appearance';
import { resetItemsFor, TOKEN_GROUPS } from '../model/resets';
import { useNativeEvent, useRequestCounter, useWindowFocus } from '../pageHooks';
import { ChoiceRow, SliderRow, SwitchRow, type ControlRow } from '../controls';
import { Pictogram } from '../pictograms';
import { setTokens, tokenResetItem, writeLater, writeList, writeNow } from '../writes';

const store = () => shellStore.getState();

function patchLayout(patch: Partial<LayoutConfig>): void {
  store().setLayout({ ...store().layout, ...patch });
}

function patchEffects(group: 'hoverMagnify' | 'hoverPeek', patch: Record<string, unknown>): EffectsConfig {
  const effects = store().effects;
  const next = { ...effects, [group]: { ...effects[group], ...patch } } as EffectsConfig;
  store().setEffects(next);
  return next;
}

export interface MonitorInfo {
  id: string;
  label: string;
  width: number;
  height: number;
  scaleFactor: number;
  primary: boolean;
}

export interface MonitorState {
  monitors: MonitorInfo[];
  effectiveId: string | null;
  preferredConnected: boolean;
}

export interface MonitorOption {
  value: string;
  text: string;
}

/** The display select's options and whether the preferred display is missing. */
export function monitorOptions(
  state: MonitorState,
  preferred: MonitorPreference | null,
): { options: MonitorOption[]; disconnected: boolean } {
  const options: MonitorOption[] = [{ value: '', text: translate('settings.monitor.automatic') }];
  for (const monitor of state.monitors) {
    let text = `${monitor.label} — ${monitor.width}×${monitor.height}`;
    if (monitor.primary) text += ` (${translate('settings.monitor.primary')})`;
    options.push({ value: monitor.id, text });
  }
  const disconnected =
    preferred !== null && (!state.preferredConnected || !state.monitors.some((m) => m.id === preferred.id));
  if (disconnected && preferred) {
    options.push({ value: preferred.id, text: `${preferred.label} (${translate('settings.monitor.disconnected')})` });
  }
  return { options, disconnected };
}

/** What choosing an option writes: a connected monitor, else automatic. */
export function monitorChoice(state: MonitorState, value: string): MonitorPreference | null {
  const monitor = state.monitors.find((m) => m.id === value);
  return value !== '' && monitor ? { id: monitor.id, label: monitor.label } : null;
}

const PREVIEW_MONITORS: MonitorState = { monitors: [], effectiveId: null, preferredConnected: true };

function DisplaySelect() {
  const preferred = useShell((s) => s.layout.monitor);
  const [state, setState] = useState<MonitorState>(PREVIEW_MONITORS);
  const counter = useRequestCounter();
  const load = useCallback(() => {
    if (!hasNativeBridge()) return;
    const ticket = counter.next();
    invokeCommand<MonitorState, 'get_monitor_state'>('get_monitor_state').then((answer) => {
      if (counter.isLatest(ticket) && answer && Array.isArray(answer.monitors)) setState(answer);
    }, reportFailure);
  }, [counter]);
  useEffect(() => {
    load();
    return () => {
      counter.next();
    };
  }, [load, counter]);
  useNativeEvent('monitors-changed', load);
  const { options, disconnected } = monitorOptions(state, preferred);
  return (
    <Row
      label={translate('settings.monitor.label')}
      help={translate('settings.monitor.description')}
      control={
        <span className="settings-monitor">
          <select
            className="settings-select"
            aria-label={translate('settings.monitor.label')}
            value={preferred?.id ?? ''}
            onChange={(event) => {
              const monitor = monitorChoice(state, event.target.value);
              patchLayout({ monitor });
              void writeNow('layout.monitor', monitor);
            }}
          >
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.text}
              </option>
            ))}
          </select>
          {disconnected && (
            <span className="kv-alert kv-alert--warn settings-monitor-fallback" role="status">
              {translate('settings.monitor.fallback')}
            </span>
          )}
        </span>
      }
    />
  );
}

const px = (n: number) => `${n}px`;

/** The Layout page's rows that show one setting each; the value table says what it accepts. */
const LAYOUT = {
  position: { path: 'layout.position', kind: 'choice', labelKey: 'settings.layout.position', helpKey: 'settings.location.positionDescription' },
  margin: { path: 'layout.margin', kind: 'slider', labelKey: 'settings.layout.margin', helpKey: 'settings.location.marginDescription' },
  variant: { path: 'layout.variant', kind: 'choice', labelKey: 'settings.layout.variant', helpKey: 'settings.location.variantDescription' },
  primaryZone: {
    path: 'layout.primaryZone',
    kind: 'choice',
    labelKey: 'settings.layout.primaryZone',
    helpKey: 'settings.location.primaryZoneDescription',
  },
  width: { path: 'layout.width', kind: 'choice', labelKey: 'settings.layout.width', helpKey: 'settings.location.widthDescription' },
  maxWidthEnabled: {
    path: 'layout.maxWidth',
    kind: 'switch',
    labelKey: 'settings.location.maxWidthEnabled',
    helpKey: 'settings.location.maxWidthDescription',
  },
  maxWidth: { path: 'layout.maxWidth', kind: 'slider', labelKey: 'settings.location.maxWidth' },
} as const satisfies Record<string, ControlRow>;
export const LAYOUT_CONTROLS: readonly ControlRow[] = Object.values(LAYOUT);

export function LayoutPage() {
  const layout = useShell((s) => s.layout);
  const tokens = useShell((s) => s.appearance.tokens);
  const limited = layout.maxWidth > 0;
  const scale = Math.round(readTokenPx(tokens, '--kv-scale', 1) * 100);
  const padding = clampRounded(readTokenPx(tokens, '--kv-bar-pad-y', 6), 2, 20, 6);
  const reset = () => writeList([...resetItemsFor('layout'), tokenResetItem(TOKEN_GROUPS.barSize)]);
  return (
    <Page title={translate('settings.page.layout')} onReset={reset}>
      <Block title={translate('settings.bar.placement')}>
        <DisplaySelect />
        <ChoiceRow<BarPosition>
          row={LAYOUT.position}
          value={layout.position}
          describe={(value) => ({ label: translate(`settings.pos.${value}`), icon: <Pictogram kind={value} /> })}
          onChoose={(position) => void writeNow('layout.position', position)}
        />
        <SliderRow
          row={LAYOUT.margin}
          value={layout.margin}
          format={px}
          onChange={(value) => {
            patchLayout({ margin: value });
            writeLater('layout.margin', value);
          }}
        />
      </Block>
      <Block title={translate('settings.bar.arrangement')}>
        <ChoiceRow<BarVariant>
          row={LAYOUT.variant}
          value={layout.variant}
          describe={(value) => ({ label: translate(`settings.variant.${value}`), icon: <Pictogram kind={value} /> })}
          onChoose={(variant) => void writeNow('layout.variant', variant)}
        />
        <Reveal open={layout.variant !== 'split'}>
          <ChoiceRow<ZoneKind>
            row={LAYOUT.primaryZone}
            value={layout.primaryZone}
            describe={(value) => ({ label: translate(`settings.zone.${value}`) })}
            onChoose={(zone) => void writeNow('layout.primaryZone', zone)}
          />
        </Reveal>
        <ChoiceRow<BarWidth>
          row={LAYOUT.width}
          value={layout.width}
          describe={(value) => ({ label: translate(`settings.width.${value}`), icon: <Pictogram kind={value} /> })}
          onChoose={(width) => void writeNow('layout.width', width)}
        />
        <Reveal open={layout.width === 'full'}>
          <SwitchRow
            row={LAYOUT.maxWidthEnabled}
            checked={limited}
            onChange={(on) => {
              // Turned on, the limit starts at a width most screens can show in full.
              const value = on ? 1200 : (settingRange('layout.maxWidth').off ?? 0);
              patchLayout({ maxWidth: value });
              void writeNow('layout.maxWidth', value);
            }}
          />
          <Reveal open={limited}>
            <SliderRow
              row={LAYOUT.maxWidth}
              value={layout.maxWidth}
              format={px}
              onChange={(value) => {
                patchLayout({ maxWidth: value });
                writeLater('layout.maxWidth', value);
              }}
            />
          </Reveal>
        </Reveal>
      </Block>
      <Block title={translate('settings.bar.size')}>
        <Row
          label={translate('settings.appearance.scale')}
          help={translate('settings.appearance.scaleDescription')}
          control={
            <Slider
              label={translate('settings.appearance.scale')}
              value={scale}
              min={75}
              max={150}
              step={5}
              format={(n) => `${n}%`}
              onChange={(value) => setTokens({ '--kv-scale': String(value / 100) })}
            />
          }
        />
        <Row
          label={translate('settings.appearance.whitespace')}
          help={translate('settings.appearance.whitespaceDescription')}
          control={
            <Slider
              label={translate('settings.appearance.whitespace')}
              value={padding}
              min={2}
              max={20}
              step={1}
              format={px}
              onChange={(value) => setTokens(barPaddingTokens(value))}
            />
          }
        />
      </Block>
    </Page>
  );
}

type ReservationStatus = 'ready' | 'permissionRequired';

// Whether the window manager keeps windows clear of the bar: asked on mount and whenever
// the window gains focus, since the answer can change outside korvel.
function ReservationRow({ behavior }: { behavior: LayoutBehavior }) {
  const [status, setStatus] = useState<ReservationStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const [asking, setAsking] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const check = useCallback(() => {
    invokeCommand<ReservationStatus, 'get_reservation_status'>('get_reservation_status').then(
      (answer) => {
        if (!live.current) return;
        setStatus(answer);
        setFailed(false);
      },
      (error) => {
        reportFailure(error);
        if (live.current) setFailed(true);
      },
    );
  }, []);
  useEffect(check, [check]);
  useWindowFocus(check);
  if (behavior !== 'reserve' || (status !== 'permissionRequired' && !failed)) return null;
  const request = () => {
    setAsking(true);
    invokeCommand<ReservationStatus, 'request_reservation_access'>('request_reservation_access')
      .then(
        (answer) => {
          if (!live.current) return;
          setStatus(answer);
          setFailed(false);
        },
        (error) => {
          reportFailure(error);
          if (live.current) setFailed(true);
        },
      )
      .finally(() => {
        if (live.current) setAsking(false);
      });
  };
  return (
    <Row
      label={translate('settings.behavior.accessibility')}
      help={translate('settings.behavior.accessibilityDescription')}
      control={
        <button type="button" className="kv-btn kv-btn--ghost" disabled={asking} onClick={request}>
          {translate('settings.behavior.grantAccessibility')}
        </button>
      }
      wide={failed ? <Alert>{translate('settings.behavior.accessibilityFailed')}</Alert> : undefined}
    />
  );
}

/** The Behavior page's control rows; the value table says what each setting accepts. */
const BEHAVIOR = {
  mode: { path: 'layout.behavior', kind: 'choice', labelKey: 'settings.behavior.mode', helpKey: 'settings.behavior.modeDescription' },
  zOrder: { path: 'zOrder', kind: 'choice', labelKey: 'settings.behavior.zOrder', helpKey: 'settings.behavior.zOrderDescription' },
  yieldToFullscreen: {
    path: 'layout.yieldToFullscreen',
    kind: 'switch',
    labelKey: 'settings.behavior.yieldToFullscreen',
    helpKey: 'settings.behavior.yieldToFullscreenDescription',
  },
  magnify: { path: 'effects.hoverMagnify.enabled', kind: 'switch', labelKey: 'settings.effects.magnify', helpKey: 'settings.effects.magnifyDescription' },
  scale: { path: 'effects.hoverMagnify.scale', kind: 'slider', labelKey: 'settings.effects.scale', helpKey: 'settings.effects.scaleDescription' },
  neighbors: {
    path: 'effects.hoverMagnify.neighbors',
    kind: 'slider',
    labelKey: 'settings.effects.neighbors',
    helpKey: 'settings.effects.neighborsDescription',
  },
  peek: { path: 'effects.hoverPeek.enabled', kind: 'switch', labelKey: 'settings.behavior.hoverPeek', helpKey: 'settings.behavior.hoverPeekDescription' },
  peekDelay: {
    path: 'effects.hoverPeek.delayMs',
    kind: 'slider',
    labelKey: 'settings.behavior.hoverPeekDelay',
    helpKey: 'settings.behavior.hoverPeekDelayDescription',
  },
} as const satisfies Record<string, ControlRow>;
export const BEHAVIOR_CONTROLS: readonly ControlRow[] = Object.values(BEHAVIOR);

/** An effects value: the store at once (the bar follows the slider), the file now or later. */
function writeEffect(group: 'hoverMagnify' | 'hoverPeek', key: string, value: boolean | number, later = false) {
  patchEffects(group, { [key]: value });
  const path = `effects.${group}.${key}`;
  if (later) writeLater(path, value);
  else void writeNow(path, value);
}

export function BehaviorPage() {
  const layout = useShell((s) => s.layout);
  const zOrder = useShell((s) => s.zOrder);
  const effects = useShell((s) => s.effects);
  const magnify = effects.hoverMagnify;
  const peek = effects.hoverPeek;
  const reset = () => writeList(resetItemsFor('behavior'));
  const magnifyOff = magnify.enabled ? undefined : translate('settings.effects.magnifyOff');
  const peekOff = peek.enabled ? undefined : translate('settings.behavior.hoverPeekOff');
  return (
    <Page title={translate('settings.page.behavior')} onReset={reset}>
      <Block title={translate('settings.bar.window')}>
        <ChoiceRow<LayoutBehavior>
          row={BEHAVIOR.mode}
          value={layout.behavior}
          describe={(value) => ({ label: translate(`settings.behavior.${value}`), icon: <Pictogram kind={value} /> })}
          onChoose={(behavior) => void writeNow('layout.behavior', behavior)}
        />
        <ReservationRow behavior={layout.behavior} />
        <Reveal open={layout.behavior === 'float'}>
          <ChoiceRow<ZOrder>
            row={BEHAVIOR.zOrder}
            value={zOrder}
            describe={(value) => ({ label: translate(`settings.zOrder.${value}`) })}
            onChoose={(value) => void writeNow('zOrder', value)}
          />
        </Reveal>
        <SwitchRow
          row={BEHAVIOR.yieldToFullscreen}
          checked={layout.yieldToFullscreen}
          onChange={(on) => void writeNow('layout.yieldToFullscreen', on)}
        />
      </Block>
      <Block title={translate('settings.shortcuts.hover')}>
        <SwitchRow row={BEHAVIOR.magnify} checked={magnify.enabled} onChange={(on) => writeEffect('hoverMagnify', 'enabled', on)} />
        <SliderRow
          row={BEHAVIOR.scale}
          value={magnify.scale}
          format={(n) => n.toFixed(2)}
          disabledReason={magnifyOff}
          onChange={(scale) => writeEffect('hoverMagnify', 'scale', scale, true)}
        />
        <SliderRow
          row={BEHAVIOR.neighbors}
          value={magnify.neighbors}
          format={String}
          disabledReason={magnifyOff}
          onChange={(neighbors) => writeEffect('hoverMagnify', 'neighbors', neighbors, true)}
        />
      </Block>
      <Block title={translate('settings.plugins.hover')}>
        <SwitchRow row={BEHAVIOR.peek} checked={peek.enabled} onChange={(on) => writeEffect('hoverPeek', 'enabled', on)} />
        <SliderRow
          row={BEHAVIOR.peekDelay}
          value={peek.delayMs}
          format={(n) => `${n}ms`}
          disabledReason={peekOff}
          onChange={(delayMs) => writeEffect('hoverPeek', 'delayMs', delayMs, true)}
        />
      </Block>
    </Page>
  );
}

/** The notifications block's rows. */
const NOTIFICATIONS = {
  popups: { path: 'popups.enabled', kind: 'switch', labelKey: 'settings.behavior.popups', helpKey: 'settings.behavior.popupsDescription' },
  position: {
    path: 'popups.position',
    kind: 'choice',
    labelKey: 'settings.behavior.popupPosition',
    helpKey: 'settings.behavior.popupPositionDescription',
  },
} as const satisfies Record<string, ControlRow>;
export const NOTIFICATIONS_CONTROLS: readonly ControlRow[] = Object.values(NOTIFICATIONS);

/** The reset of the notification settings: popups on, stacked at the bottom right. */
export const resetNotifications = () => writeList(resetItemsFor('notifications'));

/** Plugin popups: whether they show and the screen corner where they stack. */
export function NotificationsBlock() {
  const popups = useShell((s) => s.popups);
  return (
    <Block title={translate('settings.bar.notifications')}>
      <SwitchRow
        row={NOTIFICATIONS.popups}
        checked={popups.enabled}
        onChange={(enabled) => {
          store().setPopups({ ...store().popups, enabled });
          void writeNow('popups.enabled', enabled);
        }}
      />
      <ChoiceRow<PopupPosition>
        row={NOTIFICATIONS.position}
        layout="grid"
        disabledReason={popups.enabled ? undefined : translate('settings.behavior.popupsOff')}
        value={popups.position}
        describe={(value) => ({ label: translate(`settings.popupPosition.${value}`), icon: <Pictogram kind={`popup-${value}`} /> })}
        onChoose={(position) => void writeNow('popups.position', position)}
      />
    </Block>
  );
}
