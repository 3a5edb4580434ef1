import { texts, type KindTexts, type Lang } from './texts';

export function problemMessage(lang: Lang, code: string): string {
  const table = texts[lang].problems;
  return Object.hasOwn(table, code) ? table[code] : texts[lang].problemUnknown;
}

export function kindTexts(lang: Lang, kind: string): KindTexts {
  const table = texts[lang].notASite;
  return Object.hasOwn(table, kind) ? table[kind] : table.script;
}
