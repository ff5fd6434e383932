// The settings pages' control rows as data: each row names the setting it shows, the kind of
// control, and its label and help keys; the range, step and choices come from the settings'
// value table (state/settingValues), so a page says which settings it shows and the table
// says what each accepts.
import type { ReactNode } from 'react';
import { translate } from '../../i18n';
import { clampSetting, settingRange, settingValue, type SettingValue } from '../../state/settingValues';
import { ChoiceGroup, NumberField, Row, Slider, Switch, type Choice } from './blocks';

/**
 * switch: a boolean, or whether a value with an off value is on; slider, number: a value
 * with a range; choice: one of the value's choices; list: a list the page edits in its own
 * way; language: a text naming one of the languages offered at run time.
 */
export type ControlKind = 'switch' | 'slider' | 'number' | 'choice' | 'list' | 'language';

export interface ControlRow {
  path: string;
  kind: ControlKind;
  labelKey: string;
  helpKey?: string;
}

/** Whether a control of this kind can show a value of this type. */
export function kindFits(kind: ControlKind, value: SettingValue): boolean {
  const numeric = value.type === 'integer' || value.type === 'number';
  switch (kind) {
    case 'switch':
      return value.type === 'boolean' || (numeric && value.off !== undefined);
    case 'slider':
      return numeric && value.minimum !== undefined && value.maximum !== undefined && value.step !== undefined;
    case 'number':
      return value.type === 'integer' && value.minimum !== undefined && value.maximum !== undefined;
    case 'choice':
      return value.type === 'choice' && (value.choices?.length ?? 0) > 0;
    case 'list':
      return value.type === 'list';
    case 'language':
      return value.type === 'string';
  }
}

/** A slider's position as the setting stores it: rounded to the step's decimals, clamped. */
export function sliderValue(path: string, position: number): number {
  const decimals = (String(settingRange(path).step).split('.')[1] ?? '').length;
  const factor = 10 ** decimals;
  return clampSetting(path, Math.round(position * factor) / factor);
}

/** A row's label and help in the interface language. */
export function rowText(row: ControlRow): { label: string; help?: string } {
  return { label: translate(row.labelKey), help: row.helpKey === undefined ? undefined : translate(row.helpKey) };
}

/** Set when the control is off: `disabledReason` also says why beside the label. */
interface Disabling {
  disabled?: boolean;
  disabledReason?: string;
}

const isDisabled = ({ disabled, disabledReason }: Disabling) => disabled === true || disabledReason !== undefined;

/** A row whose control the page draws itself (a list editor, the language choice). */
export function OwnRow({ row, control, wide }: { row: ControlRow; control?: ReactNode; wide?: ReactNode }) {
  return <Row {...rowText(row)} control={control} wide={wide} />;
}

export function SwitchControl({
  row,
  checked,
  disabled,
  onChange,
}: {
  row: ControlRow;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}) {
  return <Switch label={translate(row.labelKey)} checked={checked} disabled={disabled} onChange={onChange} />;
}

export function SwitchRow(props: { row: ControlRow; checked: boolean; onChange(checked: boolean): void } & Disabling) {
  return (
    <Row
      {...rowText(props.row)}
      disabledReason={props.disabledReason}
      control={<SwitchControl row={props.row} checked={props.checked} disabled={isDisabled(props)} onChange={props.onChange} />}
    />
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
  const text = rowText(row);
  const { min, max, step } = settingRange(row.path);
  return (
    <Row
      {...text}
      disabledReason={disabledReason}
      control={
        <Slider
          label={text.label}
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

/** A whole-number field over the setting's range. */
export function NumberControl({
  row,
  value,
  disabled,
  onChange,
}: {
  row: ControlRow;
  value: number;
  disabled?: boolean;
  onChange(value: number): void;
}) {
  const { min, max } = settingRange(row.path);
  return <NumberField label={translate(row.labelKey)} value={value} min={min} max={max} disabled={disabled} onChange={onChange} />;
}

export function NumberRow(props: { row: ControlRow; value: number; onChange(value: number): void } & Disabling) {
  return (
    <Row
      {...rowText(props.row)}
      disabledReason={props.disabledReason}
      control={<NumberControl row={props.row} value={props.value} disabled={isDisabled(props)} onChange={props.onChange} />}
    />
  );
}

/** The setting's choices in the table's order, each with the label (and pictogram) the page gives. */
export function rowChoices<T extends string>(
  row: ControlRow,
  describe: (choice: T) => { label: string; icon?: ReactNode },
): Choice<T>[] {
  return (settingValue(row.path).choices as readonly T[]).map((choice) => ({ value: choice, ...describe(choice) }));
}

export function ChoiceRow<T extends string>(
  props: {
    row: ControlRow;
    value: T;
    /** The label (and pictogram) of one of the setting's choices. */
    describe(choice: T): { label: string; icon?: ReactNode };
    onChoose(value: T): void;
    /** A grid of choices takes the row's full width. */
    layout?: 'segmented' | 'grid';
  } & Disabling,
) {
  const { row, value, describe, onChoose, layout } = props;
  const text = rowText(row);
  const group = (
    <ChoiceGroup<T>
      label={text.label}
      layout={layout}
      disabled={isDisabled(props)}
      choices={rowChoices(row, describe)}
      value={value}
      onChoose={onChoose}
    />
  );
  return layout === 'grid' ? (
    <Row {...text} disabledReason={props.disabledReason} wide={group} />
  ) : (
    <Row {...text} disabledReason={props.disabledReason} control={group} />
  );
}
