import { problemMessage, shownDetail } from '../messages';
import type { Lang } from '../texts';
import type { Problem } from '../types';
import { useFocusWhenShown } from './ScreenHeading';

interface Props {
  lang: Lang;
  problem: Problem;
  /** Whether the message takes focus when it shows, where what held it has gone with the failure. */
  takesFocus?: boolean;
}

/** A failure told on the screen where it happened, with its detail when the user needs that to mend it. */
export function ProblemNote({ lang, problem, takesFocus = false }: Props) {
  const message = useFocusWhenShown<HTMLParagraphElement>();
  const detail = shownDetail(problem);
  return (
    <>
      <p ref={takesFocus ? message : undefined} className="problem" role="alert" tabIndex={takesFocus ? -1 : undefined}>
        {problemMessage(lang, problem.code, problem.detail)}
      </p>
      {detail && <pre>{detail}</pre>}
    </>
  );
}
