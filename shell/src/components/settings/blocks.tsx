// The pieces every settings page is made of: page, block, row, choice buttons, confirm row,
// switch, slider, number field, reveal and the language choice. Their classes are the stylesheet's contract.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Languages, RotateCcw, TriangleExclamationPoint } from 'lucide-react';
import { invokeCommand } from '../../bridge/commands';
import { reportFailure } from '../../diagnostics/pageLog';
import { translate } from '../../i18n';
import { writeNow } from './writes';

/**
 * A settings page: its title and, when it has a reset action, the reset button. With a
 * question the button first asks in a confirm row; without one it resets at once. The button
 * is disabled while the reset runs and takes the focus back afterwards.
 */
export function Page({
  title,
  children,
  onReset,
  resetQuestion,
}: {
  title: string;
  children?: ReactNode;
  onReset?: () => Promise<unknown> | void;
  resetQuestion?: string;
}) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const run = () => {
    if (!onReset || busy) return;
    setAsking(false);
    setBusy(true);
    Promise.resolve()
      .then(onReset)
      .catch(reportFailure)
      .finally(() => {
        setBusy(false);
        // The button is enabled again only after the render; focus it then.
        setTimeout(() => button.current?.focus(), 0);
      });
  };
  return (
    <section className="settings-group">
      <div className="settings-group-head">
        <h2 className="settings-group-title">{title}</h2>
        {onReset && (
          <button
            ref={button}
            type="button"
            className="kv-btn kv-btn--ghost settings-reset"
            disabled={busy}
            onClick={() => (resetQuestion ? setAsking(true) : run())}
          >
            <RotateCcw aria-hidden="true" size={14} />
            {translate('settings.reset')}
          </button>
        )}
      </div>
      {asking && resetQuestion && (
        <ConfirmRow
          question={resetQuestion}
          action={translate('settings.reset')}
          onConfirm={run}
          onCancel={() => {
            setAsking(false);
            button.current?.focus();
          }}
        />
      )}
      {children}
    </section>
  );
}

/** A titled box of rows; the collapsible kind folds under a disclosure with the same title. */
export function Block({
  title,
  children,
  collapsible = false,
  defaultOpen = true,
  updateKey,
}: {
  title: string;
  children?: ReactNode;
  collapsible?: boolean;
  defaultOpen?: boolean;
  updateKey?: string;
}) {
  if (collapsible) {
    return (
      <details className="settings-block" data-update-key={updateKey} open={defaultOpen}>
        <summary className="settings-block-title">{title}</summary>
        <div className="settings-box">{children}</div>
      </details>
    );
  }
  return (
    <section className="settings-block" data-update-key={updateKey}>
      <h3 className="settings-block-title">{title}</h3>
      <div className="settings-box">{children}</div>
    </section>
  );
}

export function Row({
  label,
  help,
  disabledReason,
  control,
  wide,
}: {
  label: string;
  help?: string;
  disabledReason?: string;
  control?: ReactNode;
  wide?: ReactNode;
}) {
  const text = disabledReason ?? help;
  return (
    <div className="settings-row" data-disabled={disabledReason !== undefined ? '' : undefined}>
      <div className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        {text && <span className="settings-row-help">{text}</span>}
      </div>
      {control && <div className="settings-row-control">{control}</div>}
      {wide && (
        <div className="settings-row-wide" data-wide="">
          {wide}
        </div>
      )}
    </div>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
  /** A pictogram drawn above the label. */
  icon?: ReactNode;
}

export function ChoiceGroup<T extends string>({
  label,
  choices,
  value,
  onChoose,
  layout = 'segmented',
  disabled = false,
}: {
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChoose(value: T): void;
  layout?: 'segmented' | 'grid';
  disabled?: boolean;
}) {
  return (
    <div className="kv-choice-grid" role="group" aria-label={label} data-layout={layout}>
      {choices.map((choice) => {
        const active = choice.value === value;
        return (
          <button
            key={choice.value}
            type="button"
            className={active ? 'kv-choice kv-active' : 'kv-choice'}
            aria-pressed={active}
            disabled={disabled}
            onClick={() => onChoose(choice.value)}
          >
            {choice.icon}
            {choice.label}
          </button>
        );
      })}
    </div>
  );
}

/** A question with Cancel (which takes the focus) and the action in danger colours. */
export function ConfirmRow({
  question,
  action,
  onConfirm,
  onCancel,
  busy = false,
}: {
  question: string;
  action: string;
  onConfirm(): void;
  onCancel(): void;
  busy?: boolean;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="settings-confirm" role="group" aria-label={question} data-confirm-row="">
      <TriangleExclamationPoint aria-hidden="true" size={16} />
      <span className="settings-confirm-question">{question}</span>
      <button ref={cancel} type="button" className="kv-btn kv-btn--ghost" disabled={busy} onClick={onCancel}>
        {translate('settings.cancel')}
      </button>
      <button type="button" className="kv-btn kv-btn--danger" disabled={busy} onClick={onConfirm}>
        {action}
      </button>
    </div>
  );
}

/** A language code by its own name in its own language, the code itself when unnamed. */
export function languageName(code: string): string {
  try {
    const name = new Intl.DisplayNames([code], { type: 'language' }).of(code);
    if (name && name !== code) return name.charAt(0).toLocaleUpperCase(code) + name.slice(1);
  } catch {
    // An invalid tag has no name.
  }
  return code;
}

/** The offered languages with the current one always among them. */
export function languageChoices(offered: readonly string[] | null, current: string): string[] {
  const codes = offered && offered.length > 0 ? [...offered] : [];
  if (!codes.includes(current)) codes.unshift(current);
  return codes;
}

// The language codes the native side offers, read once when the component mounts; null until
// `get_system_settings` answers (the language controls then show the current one alone).
export function useOfferedLanguages(): string[] | null {
  const [languages, setLanguages] = useState<string[] | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand<{ languages?: string[] }, 'get_system_settings'>('get_system_settings').then((answer) => {
      if (live && Array.isArray(answer?.languages)) setLanguages(answer.languages);
    }, reportFailure);
    return () => {
      live = false;
    };
  }, []);
  return languages;
}

export function LanguageChoice({ offered, current }: { offered: readonly string[] | null; current: string }) {
  return (
    <ChoiceGroup
      label={translate('settings.system.language')}
      choices={languageChoices(offered, current).map((code) => ({ value: code, label: languageName(code) }))}
      value={current}
      onChoose={(code) => {
        if (code !== current) void writeNow('language', code);
      }}
    />
  );
}

function Flag({ code }: { code: string }) {
  if (code === 'de') {
    return (
      <svg className="settings-language-flag" viewBox="0 0 5 3" aria-hidden="true">
        <rect width="5" height="1" y="0" fill="#000" />
        <rect width="5" height="1" y="1" fill="#dd0000" />
        <rect width="5" height="1" y="2" fill="#ffce00" />
      </svg>
    );
  }
  if (code === 'en') {
    return (
      <svg className="settings-language-flag" viewBox="0 0 60 30" aria-hidden="true">
        <rect width="60" height="30" fill="#012169" />
        <path d="M0,0 L60,30 M60,0 L0,30" stroke="#fff" strokeWidth="6" />
        <path d="M0,0 L60,30 M60,0 L0,30" stroke="#c8102e" strokeWidth="2" />
        <path d="M30,0 V30 M0,15 H60" stroke="#fff" strokeWidth="10" />
        <path d="M30,0 V30 M0,15 H60" stroke="#c8102e" strokeWidth="6" />
      </svg>
    );
  }
  return <Languages className="settings-language-flag" aria-hidden="true" size={16} />;
}

export function LanguageSelect({ offered, current }: { offered: readonly string[] | null; current: string }) {
  return (
    <label className="settings-language">
      <Flag code={current} />
      <select
        className="settings-language-select"
        aria-label={translate('settings.system.language')}
        value={current}
        onChange={(event) => {
          if (event.target.value !== current) void writeNow('language', event.target.value);
        }}
      >
        {languageChoices(offered, current).map((code) => (
          <option key={code} value={code}>
            {languageName(code)}
          </option>
        ))}
      </select>
    </label>
  );
}

/** A checkbox styled as a switch; it reports its new state. */
export function Switch({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      className="kv-toggle settings-switch"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

/** A range input with its formatted value beside it. */
export function Slider({
  label,
  value,
  min,
  max,
  step,
  format,
  onChange,
  disabled = false,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  format(value: number): string;
  onChange(value: number): void;
  disabled?: boolean;
}) {
  return (
    <span className="settings-slider">
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          const next = Number(event.target.value);
          if (Number.isFinite(next)) onChange(next);
        }}
      />
      <output className="settings-slider-value">{format(value)}</output>
    </span>
  );
}

/** Whole numbers within [min, max] from a typed text; anything else is null. */
export function parseWholeNumber(text: string, min: number, max: number): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value >= min && value <= max ? value : null;
}

/**
 * A number input that reports only whole numbers within its range; other input is kept in
 * the field but not taken. Typed past an accepted value into one that is not ("6553" on the
 * way to "65536"), it reports the value the field held when editing began, so that the
 * prefix is not what gets saved. Leaving the field shows the last reported value again.
 */
export function NumberField({
  label,
  value,
  min,
  max,
  onChange,
  disabled = false,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange(value: number): void;
  disabled?: boolean;
}) {
  const [text, setText] = useState(String(value));
  const [editing, setEditing] = useState(false);
  const startValue = useRef(value);
  useEffect(() => {
    if (!editing) setText(String(value));
  }, [value, editing]);
  return (
    <input
      type="number"
      inputMode="numeric"
      className="kv-input settings-number"
      aria-label={label}
      min={min}
      max={max}
      step={1}
      value={text}
      disabled={disabled}
      onFocus={() => {
        startValue.current = value;
        setEditing(true);
      }}
      onBlur={() => {
        setEditing(false);
        setText(String(value));
      }}
      onChange={(event) => {
        setText(event.target.value);
        const next = parseWholeNumber(event.target.value, min, max) ?? startValue.current;
        if (next !== value) onChange(next);
      }}
    />
  );
}

/** Shows or hides its content with a transition; hidden content is inert. */
export function Reveal({ open, children }: { open: boolean; children?: ReactNode }) {
  return (
    <div className="settings-reveal" data-open={open ? '' : undefined} aria-hidden={open ? undefined : true} inert={!open}>
      <div className="settings-reveal-inner">{children}</div>
    </div>
  );
}

export function Alert({ children, tone = 'danger' }: { children?: ReactNode; tone?: 'danger' | 'info' | 'warn' }) {
  return (
    <div className={`kv-alert kv-alert--${tone} settings-alert`} role={tone === 'danger' ? 'alert' : 'status'}>
      {children}
    </div>
  );
}
