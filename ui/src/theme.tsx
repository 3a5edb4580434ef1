import { useEffect, useState } from 'react';
import { readStorage, writeStorage } from './language';
import { texts, type Lang } from './texts';

export type ThemeChoice = 'light' | 'dark' | 'auto';

const THEME_KEY = 'kelvopost.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function storedTheme(): ThemeChoice {
  const stored = readStorage(THEME_KEY);
  return stored === 'dark' || stored === 'auto' ? stored : 'light';
}

function systemIsDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function applyTheme(choice: ThemeChoice = storedTheme()): void {
  const dark = choice === 'dark' || (choice === 'auto' && systemIsDark());
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

const NEXT: Record<ThemeChoice, ThemeChoice> = { light: 'dark', dark: 'auto', auto: 'light' };
const SYMBOL: Record<ThemeChoice, string> = { light: '\u2600\uFE0E', dark: '\u263E', auto: '\u25D0' };

export function ThemeSwitch({ lang }: { lang: Lang }) {
  const [choice, setChoice] = useState<ThemeChoice>(storedTheme);

  useEffect(() => {
    applyTheme(choice);
    writeStorage(THEME_KEY, choice);
    if (choice !== 'auto' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => applyTheme('auto');
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [choice]);

  const { themes, themeHint } = texts[lang];
  const hint = themeHint(themes[choice], themes[NEXT[choice]]);
  return (
    <button type="button" className="theme-switch" title={hint} aria-label={hint} onClick={() => setChoice(NEXT[choice])}>
      <span className="icon" aria-hidden="true">
        {SYMBOL[choice]}
      </span>
      {themes[choice]}
    </button>
  );
}
