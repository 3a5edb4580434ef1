import { onGithub, openUrl } from '../commands';
import { AskAi } from '../components/AskAi';
import { ScreenHeading } from '../components/ScreenHeading';
import { fixRequest, problemMessage, shownDetail } from '../messages';
import { texts, type Lang } from '../texts';
import { hasText, type OnPublish, type Problem, type Publication } from '../types';

/** Failures of the GitHub Actions route after which publishing from this computer can still work. */
export const fallbackCodes = ['actions-off', 'pr-waiting', 'pr-closed', 'build-failed', 'build-slow', 'github-failed', 'cloud-failed'];

interface Props {
  lang: Lang;
  /** The publication that failed. */
  publication: Publication;
  problem: Problem;
  onPublish: OnPublish;
  onBack: () => void;
}

export function ErrorScreen({ lang, publication, problem, onPublish, onBack }: Props) {
  const t = texts[lang];
  const { project } = publication;
  const detail = hasText(problem.detail) ? problem.detail : null;
  const fix = fixRequest(lang, problem);
  return (
    <section className="card narrow">
      <ScreenHeading>{t.errorTitle}</ScreenHeading>
      <p role="alert">{fix ? fix.message : problemMessage(lang, problem.code, problem.detail)}</p>
      {fix && <AskAi lang={lang} project={project} goal={fix.goal} request={fix.request} />}
      {detail && (
        <details open={shownDetail(problem) !== null}>
          <summary>{t.details}</summary>
          <pre>{detail}</pre>
        </details>
      )}
      {publication.route === 'actions' && fallbackCodes.includes(problem.code) && (
        <div className="fallback">
          <p className="muted">{t.fallbackHint}</p>
          <button type="button" onClick={() => onPublish({ ...publication, route: 'direct' })}>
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
        <button type="button" className="primary" onClick={() => onPublish(publication)}>
          {t.tryAgain}
        </button>
        <button type="button" onClick={onBack}>
          {t.back}
        </button>
      </div>
    </section>
  );
}
