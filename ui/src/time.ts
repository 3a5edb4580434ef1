import type { Lang } from './texts';

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

/** A push time as a phrase relative to now ("yesterday", "3 hours ago"); "" for an unreadable time. */
export function relativeTime(time: unknown, lang: Lang, now: number = Date.now()): string {
  if (typeof time !== 'string') return '';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return '';
  // Math.round takes halves toward the larger number, as wanted for past and future alike.
  const seconds = Math.round((at - now) / 1000);
  const format = new Intl.RelativeTimeFormat(lang === 'uk' ? 'uk' : 'en', { numeric: 'auto' });
  for (const [unit, size] of UNITS) {
    if (size <= Math.abs(seconds)) return format.format(Math.round(seconds / size), unit);
  }
  return format.format(0, 'minute');
}
