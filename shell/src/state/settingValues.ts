// What each settings value accepts, by its dotted path: the table the native side writes from
// its record tables (setting-values.json, kept equal to them by a native test). Ranges, steps,
// choices and defaults are read from here, not repeated beside the controls.
import table from './setting-values.json';

export interface SettingValue {
  type: 'boolean' | 'integer' | 'number' | 'string' | 'choice' | 'list' | 'map' | 'record' | 'value';
  nullable?: boolean;
  choices?: readonly string[];
  minimum?: number;
  maximum?: number;
  step?: number;
  /** The one number outside the range the value also takes, turning what it limits off. */
  off?: number;
  default?: boolean | number | string;
}

export const SETTING_VALUES: Readonly<Record<string, SettingValue>> = table as Record<string, SettingValue>;

/** The entry of a path the table holds; a path it does not hold is a programming error. */
export function settingValue(path: string): SettingValue {
  if (!Object.prototype.hasOwnProperty.call(SETTING_VALUES, path)) throw new Error(`unknown setting ${path}`);
  return SETTING_VALUES[path];
}

export interface SettingRange {
  min: number;
  max: number;
  step: number;
  off?: number;
}

export function settingRange(path: string): SettingRange {
  const v = settingValue(path);
  if (v.minimum === undefined || v.maximum === undefined || v.step === undefined) {
    throw new Error(`setting ${path} has no range`);
  }
  return { min: v.minimum, max: v.maximum, step: v.step, ...(v.off !== undefined ? { off: v.off } : {}) };
}

/**
 * A value read from the store, brought into the setting's range: anything but a finite
 * number gives the default (the minimum when the default is the off value, which lies
 * outside), an integer setting rounds (halves upward) before it is clamped.
 */
export function clampSetting(path: string, value: unknown): number {
  const v = settingValue(path);
  const { min, max } = settingRange(path);
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    const fallback = v.default as number;
    return fallback >= min && fallback <= max ? fallback : min;
  }
  const n = v.type === 'integer' ? Math.round(value) : value;
  return Math.min(max, Math.max(min, n));
}
