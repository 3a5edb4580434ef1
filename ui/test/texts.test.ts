import { describe, expect, it } from 'vitest';
import { kindTexts, problemMessage } from '../src/messages';
import { texts } from '../src/texts';

function shape(value: unknown): unknown {
  if (typeof value === 'function') return 'function';
  if (typeof value === 'object' && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)]));
  }
  return typeof value;
}

describe('text catalogue', () => {
  it('has the same keys in both languages', () => {
    expect(shape(texts.uk)).toEqual(shape(texts.en));
  });

  it.each(['uk', 'en'] as const)('builds a request of ten lines, the second empty, the first ending with the detail (%s)', (lang) => {
    const lines = texts[lang].sitePrompt('THE DETAIL').split('\n');
    expect(lines).toHaveLength(10);
    expect(lines[0].endsWith('. THE DETAIL')).toBe(true);
    expect(lines[1]).toBe('');
    expect(lines.slice(3).every((line) => line.startsWith('- '))).toBe(true);
  });

  it.each(['uk', 'en'] as const)('the requests for a template and a missing file name what they are about (%s)', (lang) => {
    const t = texts[lang];
    for (const request of [t.generatorPrompt('docs/index.html'), t.assetPrompt('/cafe/a.js', { name: 'base', file: 'vite.config.ts' })]) {
      const lines = request.split('\n');
      expect(lines[1]).toBe('');
      expect(lines.slice(3).every((line) => line.startsWith('- '))).toBe(true);
    }
    expect(t.generatorPrompt('docs/index.html').split('\n')[0]).toContain('docs/index.html');
    expect(t.assetPrompt('/cafe/a.js', null).split('\n')[0]).toContain('/cafe/a.js');
    expect(t.assetPrompt('/cafe/a.js', { name: 'base', file: 'vite.config.ts' })).toContain('vite.config.ts');
    expect(t.assetPrompt('/cafe/a.js', null)).not.toContain('vite.config.ts');
  });

  it('falls back for codes and kinds it does not hold, without reaching into the object prototype', () => {
    expect(problemMessage('en', 'no-app-folder')).toBe('Something went wrong. Please try again.');
    expect(problemMessage('uk', '__proto__')).toBe('Щось пішло не так. Спробуй ще раз.');
    expect(problemMessage('en', 'network')).toBe('No internet connection. Check it and try again.');
    expect(kindTexts('en', 'hasOwnProperty')).toBe(texts.en.notASite.script);
    expect(kindTexts('uk', 'mobile').title).toBe('Це мобільний застосунок');
  });

  it.each([
    ['.env: a .env file', 'env'],
    ['.env: a .env file\nsite/.ENV.production: a .env file', 'env'],
    ['.env: a .env file\nsrc/config.js: a GitHub token', 'catalogue'],
    ['keys/id_rsa: a private key', 'catalogue'],
    ['', 'catalogue'],
    [null, 'catalogue'],
  ])('secrets with the findings %j give the %s message', (detail, which) => {
    for (const lang of ['uk', 'en'] as const) {
      const expected = which === 'env' ? texts[lang].secretsEnvFile : texts[lang].problems.secrets;
      expect(problemMessage(lang, 'secrets', detail)).toBe(expected);
    }
  });

  it('tells to take an environment file out of the repository, not to move it into .env', () => {
    expect(texts.en.secretsEnvFile).toContain('take the file out of the repository');
    expect(texts.uk.secretsEnvFile).toContain('прибрати цей файл із проєкту (хай лишається тільки на комп’ютері)');
    for (const lang of ['uk', 'en'] as const) expect(texts[lang].secretsEnvFile).not.toMatch(/into\s\.env|в\s\.env/);
  });

  it('names no part of macOS, and speaks to the user in the one form', () => {
    const all = (value: unknown): string[] =>
      typeof value === 'string' ? [value] : typeof value === 'object' && value !== null ? Object.values(value).flatMap(all) : [];
    const macWords = /(?<!\p{L})(?:Mac|macOS|Finder|Dock|Мак(?:а|у|ом)?)(?!\p{L})/u;
    for (const lang of ['uk', 'en'] as const) expect(all(texts[lang]).filter((text) => macWords.test(text))).toEqual([]);
    // Whoever reads it: "самостійно", not the masculine "сам".
    expect(texts.uk.deleteFailed).toBe('Не вдалося видалити Kelvopost. Перетягни його в\u00a0Кошик самостійно.');
    expect(texts.uk.claudeFailed).toBe('Не вдалося відкрити Claude. Скопіюй запит і\u00a0встав у\u00a0Claude самостійно.');
  });

  // Every Ukrainian string the catalogue gives, the functions' results for typical arguments too.
  function ukrainian(): string[] {
    const setting = { name: 'base', file: 'vite.config.ts' };
    const calls: unknown[][] = [['docs/index.html'], [5], [setting], ['/cafe/a.js', setting], ['/cafe/a.js', null]];
    const strings = (value: unknown): string[] => {
      if (typeof value === 'string') return [value];
      if (typeof value === 'function') return calls.flatMap((args) => strings(value(...args)));
      if (typeof value === 'object' && value !== null) return Object.values(value).flatMap(strings);
      return [];
    };
    return strings(texts.uk);
  }

  it('binds every one-letter Ukrainian preposition or conjunction to the next word', () => {
    const all = ukrainian();
    // Followed by any space or break but the no-break space, such a word could end a line.
    const loose = /(?<![\p{L}’'-])[авзійоуАВЗІЙОУ](?:[^\S\u00a0]|$)/u;
    expect(all.filter((text) => loose.test(text))).toEqual([]);
    // The test sees the texts: bound words are there, in fixed texts and in built ones.
    expect(texts.uk.githubText).toContain('у\u00a0GitHub');
    expect(texts.uk.assetSetting({ name: 'base', file: 'vite.config.ts' })).toContain('у\u00a0vite.config.ts');
    expect(all.join('\n').split('\u00a0').length).toBeGreaterThan(150);
  });

  it('calls what the user keeps on GitHub a project, as every text does', () => {
    // The request the user is told to send to the AI may name the repository it asks for.
    const said = ukrainian().map((text) => text.replace(/«[^»]*»/g, ''));
    expect(said.filter((text) => /репозитор/i.test(text))).toEqual([]);
  });

  it('keeps the typographic characters', () => {
    expect(texts.en.current).toBe('You’re working on this right now');
    expect(texts.uk.githubBrowserHint).toContain('«Authorize»');
    expect(texts.en.githubBrowserHint).toContain('“Authorize”');
    expect(texts.uk.problems['too-many-sites']).toContain(' — ');
    expect(texts.en.notASite.bot.detail).toContain("doesn't");
  });
});
