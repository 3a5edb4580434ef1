import { useState } from 'react';
import { claudeInstalled, openInClaude } from '../commands';
import { useLiveEffect } from '../hooks';
import { texts, type Lang } from '../texts';
import type { ProjectEntry } from '../types';
import { CopyButton } from './CopyButton';

interface Props {
  lang: Lang;
  project: ProjectEntry;
  goal: string;
  request: string;
}

/** A ready request for the AI assistant: its goal, the whole text, the Claude app and a copy. */
export function AskAi({ lang, project, goal, request }: Props) {
  const t = texts[lang];
  const [hasClaude, setHasClaude] = useState(false);
  const [claudeFailed, setClaudeFailed] = useState(false);
  const { owner, name } = project;

  useLiveEffect((live) => {
    claudeInstalled().then(
      (installed) => {
        if (live()) setHasClaude(installed === true);
      },
      () => {},
    );
  }, []);

  const doInClaude = () => {
    setClaudeFailed(false);
    openInClaude(owner, name, request).catch(() => setClaudeFailed(true));
  };

  return (
    <>
      <div className="ask">
        <p className="goal">{goal}</p>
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
    </>
  );
}
