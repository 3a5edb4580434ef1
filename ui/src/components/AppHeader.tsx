import { LanguageSwitch } from '../language';
import { texts, type Lang } from '../texts';
import { ThemeSwitch } from '../theme';

interface Props {
  lang: Lang;
  setLang: (lang: Lang) => void;
  version: string;
}

export function AppHeader({ lang, setLang, version }: Props) {
  return (
    <header className="top">
      <div className="brand">
        <span className="ball small" aria-hidden="true" />
        <span>{texts[lang].title}</span>
        {version !== '' && <span className="version">v{version}</span>}
      </div>
      <div className="controls">
        <LanguageSwitch lang={lang} onChange={setLang} />
        <ThemeSwitch lang={lang} />
      </div>
    </header>
  );
}
