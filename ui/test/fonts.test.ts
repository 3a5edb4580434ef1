import { describe, expect, it } from 'vitest';
import { pageCodePoints } from '../scripts/subset-fonts.mjs';
import { texts } from '../src/texts';

// Every string a text entry can give: plain strings, and what functions return for a few
// arguments (the counts pick the plural forms).
function strings(value: unknown): string[] {
  if (typeof value === 'string') return [value];
  if (typeof value === 'function') {
    return ['x', 1, 2, 5, 11, 21].flatMap((arg) => {
      try {
        return strings((value as (a: unknown) => unknown)(arg));
      } catch {
        return [];
      }
    });
  }
  if (typeof value === 'object' && value !== null) return Object.values(value).flatMap(strings);
  return [];
}

describe('page fonts', () => {
  it.each(['uk', 'en'] as const)('keep every character the %s texts write', (lang) => {
    const kept = new Set(pageCodePoints());
    const written = new Set(strings(texts[lang]).flatMap((s) => [...s]));
    const missing = [...written].filter((ch) => ch >= ' ' && !kept.has(ch.codePointAt(0)!));
    expect(missing).toEqual([]);
    // Reaching into the functions must have found the formatted texts too.
    expect(written.size).toBeGreaterThan(lang === 'uk' ? 90 : 70);
  });

  it('keep the letters of any Ukrainian or English name, whether the texts use them or not', () => {
    const kept = new Set(pageCodePoints());
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789' +
      'АБВГҐДЕЄЖЗИІЇЙКЛМНОПРСТУФХЦЧШЩЬЮЯабвгґдеєжзиіїйклмнопрстуфхцчшщьюя\'’_-./';
    expect([...letters].filter((ch) => !kept.has(ch.codePointAt(0)!))).toEqual([]);
  });
});
