import type { Lang } from './texts';

const LANG_KEY = 'kelvopost.lang';

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage can be unavailable; the choice then lasts only this session.
  }
}

export { readStorage };

export function initialLanguage(): Lang {
  const stored = readStorage(LANG_KEY);
  if (stored === 'uk' || stored === 'en') return stored;
  return (navigator.language ?? '').toLowerCase().startsWith('uk') ? 'uk' : 'en';
}

export function storeLanguage(lang: Lang): void {
  writeStorage(LANG_KEY, lang);
  document.documentElement.lang = lang;
}

function LanguageButton({ lang, value, label, onChange }: { lang: Lang; value: Lang; label: string; onChange: (lang: Lang) => void }) {
  return (
    <button type="button" aria-pressed={lang === value} onClick={() => onChange(value)}>
      {label}
    </button>
  );
}

export function LanguageSwitch({ lang, onChange }: { lang: Lang; onChange: (lang: Lang) => void }) {
  return (
    <div className="lang" role="group" aria-label="Мова · Language">
      <LanguageButton lang={lang} value="uk" label="UA" onChange={onChange} />
      <span className="slash" aria-hidden="true">
        /
      </span>
      <LanguageButton lang={lang} value="en" label="EN" onChange={onChange} />
    </div>
  );
}
