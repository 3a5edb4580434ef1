import { problemMessage, shownDetail } from '../messages';
import type { Lang } from '../texts';
import type { Problem } from '../types';

/** A failure told on the screen where it happened, with its detail when the user needs that to mend it. */
export function ProblemNote({ lang, problem }: { lang: Lang; problem: Problem }) {
  const detail = shownDetail(problem);
  return (
    <>
      <p className="problem" role="alert">
        {problemMessage(lang, problem.code, problem.detail)}
      </p>
      {detail && <pre>{detail}</pre>}
    </>
  );
}
