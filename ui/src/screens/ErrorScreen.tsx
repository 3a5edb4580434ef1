import { onGithub, openUrl } from '../commands';
import { AskAi } from '../components/AskAi';
import { ScreenHeading } from '../components/ScreenHeading';
import { fixRequest, problemMessage } from '../messages';
import { texts, type Lang } from '../texts';
import { hasText, type Screen } from '../types';
import type { OnPublish } from './ProjectCard';

/** Failures of the GitHub Actions route after which publishing from this computer can still work. */
export const fallbackCodes = ['actions-off', 'pr-waiting', 'pr-closed', 'build-failed', 'build-slow', 'github-failed', 'cloud-failed'];

interface Props {
  lang: Lang;
  screen: Extract<Screen, { name: 'error' }>;
  onPublish: OnPublish;
  onBack: () => void;
}

export function ErrorScreen({ lang, screen, onPublish, onBack }: Props) {
  const t = texts[lang];
  const { project, protect, direct, problem } = screen;
  const detail = hasText(problem.detail) ? problem.detail : null;
  const fix = fixRequest(lang, problem);
  return (
    <section className="card narrow">
      <ScreenHeading>{t.errorTitle}</ScreenHeading>
      <p role="alert">{fix ? fix.message : problemMessage(lang, problem.code, problem.detail)}</p>
      {fix && <AskAi lang={lang} project={project} goal={fix.goal} request={fix.request} />}
      {detail && (
        <details>
          <summary>{t.details}</summary>
          <pre>{detail}</pre>
        </details>
      )}
      {!direct && fallbackCodes.includes(problem.code) && (
        <div className="fallback">
          <p className="muted">{t.fallbackHint}</p>
          <button type="button" onClick={() => onPublish(project, protect, true)}>
            {t.fallbackButton}
          </button>
        </div>
      )}
      <div className="row">
        {detail && onGithub(detail) && (
          <button type="button" onClick={() => openUrl(detail)}>
            {t.openOnGithub}
          </button>
        )}
        <button type="button" className="primary" onClick={() => onPublish(project, protect, direct)}>
          {t.tryAgain}
        </button>
        <button type="button" onClick={onBack}>
          {t.back}
        </button>
      </div>
    </section>
  );
}
