import { useCallback, useEffect, useRef, useState } from 'react';
import { onProgress, openUrl } from '../commands';
import { ScreenHeading } from '../components/ScreenHeading';
import { useSubscription } from '../hooks';
import { texts, type Lang } from '../texts';
import type { Progress, Route } from '../types';

const actionsSteps = ['check', 'connect', 'build'];
const directSteps = ['check', 'tools', 'build', 'upload'];
const quickSteps = ['upload'];

interface Props {
  lang: Lang;
  route: Route;
  /** Only the access of a site GitHub publishes changes, unless the core starts a full publication. */
  quick: boolean;
}

export function WorkingScreen({ lang, route, quick }: Props) {
  const direct = route === 'direct';
  const t = texts[lang];
  const [progress, setProgress] = useState<Progress>({ step: quick ? 'upload' : 'check' });
  const [fullList, setFullList] = useState(!quick);
  const [toolsSeen, setToolsSeen] = useState(false);

  const follow = useCallback((payload: Progress) => {
    if (typeof payload !== 'object' || payload === null || typeof payload.step !== 'string') return;
    setProgress(payload);
    if (payload.step === 'tools') setToolsSeen(true);
    if (payload.step !== 'upload' && payload.step !== 'done') setFullList(true);
  }, []);
  useSubscription(onProgress, follow);

  const entries = direct
    ? directSteps.filter((step) => step !== 'tools' || toolsSeen)
    : fullList
      ? actionsSteps
      : quickSteps;
  const held = progress.step === 'approve' ? 'connect' : progress.step;
  // "done" is in no list: every entry is finished while the answer is on its way.
  const position = held === 'done' ? entries.length : entries.indexOf(held);
  const now = position >= 0 && position < entries.length ? entries[position] : null;
  // This computer's own work has names of its own; the rest reads as on the GitHub route.
  const name = (step: string) => (direct && Object.hasOwn(t.stepsDirect, step) ? t.stepsDirect[step] : t.steps[step]);

  // Screen readers hear each step as it becomes current, but not the one the screen opens on:
  // its heading is read then.
  const [spoken, setSpoken] = useState<string | null>(null);
  const opening = useRef(now);
  useEffect(() => {
    if (now === null || now === opening.current) return;
    opening.current = null;
    setSpoken(now);
  }, [now]);

  return (
    <section>
      <ScreenHeading>{t.workingTitle}</ScreenHeading>
      <p className="muted">{t.workingText}</p>
      <ol className="steps card">
        {entries.map((step, index) => {
          const state = index < position ? 'done' : index === position ? 'now' : 'later';
          return (
            <li key={step} className={state} aria-current={state === 'now' ? 'step' : undefined}>
              <span className="mark" aria-hidden="true">
                {state === 'done' ? '✓' : ''}
              </span>
              <div>
                <b>{name(step)}</b>
                {state === 'done' && <span className="visually-hidden">{`, ${t.stepDone}`}</span>}
                {state === 'now' && step === 'build' && !direct && <p className="muted">{t.buildHint}</p>}
                {state === 'now' && step === 'tools' && <p className="muted">{t.toolsHint}</p>}
                {state === 'now' && step === 'connect' && progress.step === 'approve' && (
                  <div className="approve">
                    <p>{t.approveHint}</p>
                    {typeof progress.link === 'string' && progress.link !== '' && (
                      <button type="button" className="primary" onClick={() => openUrl(progress.link as string)}>
                        {t.approveButton}
                      </button>
                    )}
                  </div>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      <p className="visually-hidden" aria-live="polite">
        {spoken === null ? '' : name(spoken)}
      </p>
      {/* The user has to act: said at once, over whatever is being read. */}
      <p className="visually-hidden" aria-live="assertive">
        {progress.step === 'approve' ? t.approveHint : ''}
      </p>
    </section>
  );
}
