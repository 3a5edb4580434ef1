import { texts, type KindTexts, type Lang } from './texts';
import { hasText, type Problem } from './types';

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

// Problems the user mends outside the app, who needs the detail for it (which library would not
// load, and why): it is shown with the message rather than folded away.
const DETAIL_SHOWN = ['no-http-library'];

export function shownDetail(problem: Problem): string | null {
  return DETAIL_SHOWN.includes(problem.code) && hasText(problem.detail) ? problem.detail : null;
}

export function kindTexts(lang: Lang, kind: string): KindTexts {
  const table = texts[lang].notASite;
  return Object.hasOwn(table, kind) ? table[kind] : table.script;
}

/** What a refusal that the AI can mend says, and the request for it. */
export interface FixRequest {
  message: string;
  goal: string;
  request: string;
}

/**
 * For a template that a site generator must process ("needs-generator", detail: the page) and a
 * main page that loads a file the site lacks ("missing-asset", detail: the file's path, then the
 * setting that builds for a sub-path and its file, each on a line of its own); null otherwise.
 */
export function fixRequest(lang: Lang, problem: Problem): FixRequest | null {
  const t = texts[lang];
  const lines = hasText(problem.detail) ? problem.detail.split('\n') : [];
  if (problem.code === 'needs-generator') {
    const page = hasText(lines[0]) ? lines[0] : 'index.html';
    return { message: t.generatorText(page), goal: t.generatorGoal, request: t.generatorPrompt(page) };
  }
  if (problem.code === 'missing-asset' && hasText(lines[0])) {
    const [file, name, config] = lines;
    const setting = hasText(name) && hasText(config) ? { name, file: config } : null;
    return {
      message: setting ? `${t.assetText(file)} ${t.assetSetting(setting)}` : t.assetText(file),
      goal: t.assetGoal,
      request: t.assetPrompt(file, setting),
    };
  }
  return null;
}
