import { useState } from 'react';
import { asProblem, githubSignIn, githubWeb, onGithubCode, openUrl } from '../commands';
import { ScreenHeading, useFocusWhenShown } from '../components/ScreenHeading';
import { CopyButton } from '../components/CopyButton';
import { ProblemNote } from '../components/ProblemNote';
import { useSubscription } from '../hooks';
import { texts, type Lang } from '../texts';
import type { Problem } from '../types';

// The button that started the sign-in disables itself; focus comes here instead of falling to the page.
function WaitingHint({ text }: { text: string }) {
  const hint = useFocusWhenShown<HTMLParagraphElement>();
  return (
    <p ref={hint} className="muted" tabIndex={-1}>
      {text}
    </p>
  );
}

interface Props {
  lang: Lang;
  more?: boolean;
  onDone: () => void;
  onSkip?: () => void;
}

export function SignInScreen({ lang, more = false, onDone, onSkip }: Props) {
  const t = texts[lang];
  const [running, setRunning] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [problem, setProblem] = useState<Problem | null>(null);

  useSubscription(onGithubCode, (payload) => {
    if (typeof payload === 'string') setCode(payload);
  });

  const signIn = () => {
    setRunning(true);
    setProblem(null);
    setCode(null);
    githubSignIn().then(
      () => onDone(),
      (error) => {
        setProblem(asProblem(error));
        setRunning(false);
        setCode(null);
      },
    );
  };

  // The two views are two screens to the user: keyed apart, each heading takes focus anew.
  if (code !== null) {
    return (
      <section key="code" className="card narrow">
        <span className="ball" aria-hidden="true" />
        <ScreenHeading>{t.githubCodeTitle}</ScreenHeading>
        <div className="code">{code}</div>
        <p className="muted">{t.githubCodeText}</p>
        <div className="row">
          <CopyButton lang={lang} text={code} />
          <button type="button" onClick={() => openUrl(`${githubWeb()}/login/device`)}>
            {t.githubPage}
          </button>
        </div>
      </section>
    );
  }

  return (
    <section key="sign-in" className="card narrow">
      <span className="ball" aria-hidden="true" />
      <ScreenHeading>{more ? t.githubMoreTitle : t.githubTitle}</ScreenHeading>
      <p className="muted">{more ? t.githubMoreText : t.githubText}</p>
      {/* After a failed sign-in the hint that held focus is gone: the message takes it, so that a
          screen-reader user hears why, and the retry button comes next. */}
      {problem && <ProblemNote lang={lang} problem={problem} takesFocus />}
      {running && <WaitingHint text={t.githubBrowserHint} />}
      <div className="row">
        <button type="button" className="primary" disabled={running} onClick={signIn}>
          {running ? t.githubWaiting : t.githubButton}
        </button>
        {onSkip && !running && (
          <button type="button" onClick={onSkip}>
            {t.githubSkip}
          </button>
        )}
      </div>
    </section>
  );
}
