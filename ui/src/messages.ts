import { texts, type KindTexts, type Lang } from './texts';

// The secret scan's line for an environment file; such a file is refused whole, unread.
const ENV_FILE_FINDING = ': a .env file';

function onlyEnvFiles(detail: string | null | undefined): boolean {
  return typeof detail === 'string' && detail !== '' && detail.split('\n').every((line) => line.endsWith(ENV_FILE_FINDING));
}

export function problemMessage(lang: Lang, code: string, detail?: string | null): string {
  // The usual advice, to move the secret into .env, would contradict a finding that is .env itself.
  if (code === 'secrets' && onlyEnvFiles(detail)) return texts[lang].secretsEnvFile;
  const table = texts[lang].problems;
  return Object.hasOwn(table, code) ? table[code] : texts[lang].problemUnknown;
}

export function kindTexts(lang: Lang, kind: string): KindTexts {
  const table = texts[lang].notASite;
  return Object.hasOwn(table, kind) ? table[kind] : table.script;
}
