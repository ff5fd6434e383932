// The settings pages' control rows as data: each row names the setting it shows, the kind of
// control, and its label and help keys; the range, step and choices come from the settings'
// value table (state/settingValues), so a page says which settings it shows and the table
// says what each accepts.
import type { ReactNode } from 'react';
import { translate } from '../../i18n';
import { clampSetting, settingRange, settingValue, type SettingValue } from '../../state/settingValues';
import { ChoiceGroup, Row, Slider, Switch, type Choice } from './blocks';

export type ControlKind = 'switch' | 'slider' | 'choice';

export interface ControlRow {
  path: string;
  kind: ControlKind;
  labelKey: string;
  helpKey: string;
}

/** Whether a control of this kind can show a value of this type. */
export function kindFits(kind: ControlKind, value: SettingValue): boolean {
  switch (kind) {
    case 'switch':
      return value.type === 'boolean';
    case 'slider':
      return (value.type === 'integer' || value.type === 'number') && value.step !== undefined;
    case 'choice':
      return value.type === 'choice' && (value.choices?.length ?? 0) > 0;
  }
}

/** A slider's position as the setting stores it: rounded to the step's decimals, clamped. */
export function sliderValue(path: string, position: number): number {
  const decimals = (String(settingRange(path).step).split('.')[1] ?? '').length;
  const factor = 10 ** decimals;
  return clampSetting(path, Math.round(position * factor) / factor);
}

export function SwitchRow({
  row,
  checked,
  onChange,
}: {
  row: ControlRow;
  checked: boolean;
  onChange(checked: boolean): void;
}) {
  const label = translate(row.labelKey);
  return (
    <Row label={label} help={translate(row.helpKey)} control={<Switch label={label} checked={checked} onChange={onChange} />} />
  );
}

export function SliderRow({
  row,
  value,
  format,
  disabledReason,
  onChange,
}: {
  row: ControlRow;
  value: unknown;
  format(value: number): string;
  /** Set when the control is off, with the sentence that says why. */
  disabledReason?: string;
  onChange(value: number): void;
}) {
  const label = translate(row.labelKey);
  const { min, max, step } = settingRange(row.path);
  return (
    <Row
      label={label}
      help={translate(row.helpKey)}
      disabledReason={disabledReason}
      control={
        <Slider
          label={label}
          value={clampSetting(row.path, value)}
          min={min}
          max={max}
          step={step}
          format={format}
          disabled={disabledReason !== undefined}
          onChange={(position) => onChange(sliderValue(row.path, position))}
        />
      }
    />
  );
}

export function ChoiceRow<T extends string>({
  row,
  value,
  describe,
  onChoose,
}: {
  row: ControlRow;
  value: T;
  /** The label (and pictogram) of one of the setting's choices. */
  describe(choice: T): { label: string; icon?: ReactNode };
  onChoose(value: T): void;
}) {
  const label = translate(row.labelKey);
  const choices: Choice<T>[] = (settingValue(row.path).choices as readonly T[]).map((choice) => ({
    value: choice,
    ...describe(choice),
  }));
  return (
    <Row
      label={label}
      help={translate(row.helpKey)}
      control={<ChoiceGroup<T> label={label} choices={choices} value={value} onChoose={onChoose} />}
    />
  );
}
