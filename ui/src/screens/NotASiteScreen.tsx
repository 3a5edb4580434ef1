import { useEffect, useRef, useState } from 'react';
import { claudeInstalled, keepOnTop, openInClaude, repoHead } from '../commands';
import { CopyButton } from '../components/CopyButton';
import { ScreenHeading } from '../components/ScreenHeading';
import { kindTexts } from '../messages';
import { texts, type Lang } from '../texts';
import type { ProjectEntry } from '../types';

const CHECK_EVERY_MS = 15_000;

interface Props {
  lang: Lang;
  project: ProjectEntry;
  kind: string;
  onBack: () => void;
  onChanged: () => void;
}

export function NotASiteScreen({ lang, project, kind, onBack, onChanged }: Props) {
  const t = texts[lang];
  const kindText = kindTexts(lang, kind);
  const request = t.sitePrompt(kindText.detail);
  const [hasClaude, setHasClaude] = useState(false);
  const [claudeFailed, setClaudeFailed] = useState(false);
  const changed = useRef(onChanged);
  useEffect(() => {
    changed.current = onChanged;
  });
  const { owner, name } = project;

  useEffect(() => {
    let shown = true;
    claudeInstalled().then(
      (installed) => {
        if (shown) setHasClaude(installed === true);
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  // Watches the repository so the publication starts again once new work has been pushed.
  useEffect(() => {
    let active = true;
    let baseline: { head: unknown } | null = null;
    const check = () => {
      repoHead(owner, name).then(
        (head) => {
          if (!active) return;
          if (baseline === null) {
            baseline = { head };
          } else if (typeof head === 'string' && head !== '' && head !== baseline.head) {
            active = false;
            clearInterval(timer);
            changed.current();
          }
        },
        () => {},
      );
    };
    const timer = setInterval(check, CHECK_EVERY_MS);
    check();
    keepOnTop(true).catch(() => {});
    return () => {
      active = false;
      clearInterval(timer);
      keepOnTop(false).catch(() => {});
    };
  }, [owner, name]);

  const doInClaude = () => {
    setClaudeFailed(false);
    openInClaude(owner, name, request).catch(() => setClaudeFailed(true));
  };

  return (
    <section className="card narrow">
      <ScreenHeading>{kindText.title}</ScreenHeading>
      <p className="muted">{kindText.text}</p>
      <div className="ask">
        <p className="goal">{kindText.goal}</p>
        <details>
          <summary>{t.showPrompt}</summary>
          <div className="prompt-frame">
            {/* It scrolls when long: focusable, so a keyboard can scroll it too. */}
            <div className="prompt" tabIndex={0}>
              {request}
            </div>
          </div>
        </details>
        <div className="row">
          {hasClaude && (
            <button type="button" className="primary" onClick={doInClaude}>
              {t.doInClaude}
            </button>
          )}
          <CopyButton lang={lang} text={request} />
        </div>
      </div>
      {claudeFailed && (
        <p className="problem" role="alert">
          {t.claudeFailed}
        </p>
      )}
      <div className="row">
        <button type="button" onClick={onBack}>
          {t.toList}
        </button>
      </div>
    </section>
  );
}
