// Calendar arithmetic on UTC dates for the date pickers and temporal inputs.
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function parseIsoDate(text: string): Date | null {
  const m = ISO_DATE.exec(text.trim());
  if (!m) return null;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return date.getUTCMonth() === Number(m[2]) - 1 && date.getUTCDate() === Number(m[3]) ? date : null;
}

export function isoDate(date: Date): string {
  return date.toISOString().slice(0, 10);
}

export function addDays(date: Date, days: number): Date {
  return new Date(date.getTime() + days * 86400000);
}

/** The same day a number of months away, clamped to that month's length. */
export function addMonths(date: Date, months: number): Date {
  const y = date.getUTCFullYear();
  const m = date.getUTCMonth() + months;
  const last = new Date(Date.UTC(y, m + 1, 0)).getUTCDate();
  return new Date(Date.UTC(y, m, Math.min(date.getUTCDate(), last)));
}

/** The 42 days shown for a month: from the Monday on or before the 1st. */
export function calendarDays(year: number, month: number): Date[] {
  const first = new Date(Date.UTC(year, month, 1));
  const start = addDays(first, -((first.getUTCDay() + 6) % 7));
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

/** The two inputs' values after choosing `first` and then `second`, earlier date first. */
export function orderRange(first: string, second: string): [string, string] {
  return first <= second ? [first, second] : [second, first];
}
