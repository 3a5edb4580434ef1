import { keepOnTop, repoHead } from '../commands';
import { AskAi } from '../components/AskAi';
import { ScreenHeading } from '../components/ScreenHeading';
import { useLatest, useLiveEffect } from '../hooks';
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
  const changed = useLatest(onChanged);
  const { owner, name } = project;

  // Watches the repository so the publication starts again once new work has been pushed.
  useLiveEffect(
    (live) => {
      let found = false;
      let baseline: { head: unknown } | null = null;
      const check = () => {
        repoHead(owner, name).then(
          (head) => {
            if (!live() || found) return;
            if (baseline === null) {
              baseline = { head };
            } else if (typeof head === 'string' && head !== '' && head !== baseline.head) {
              found = true;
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
        clearInterval(timer);
        keepOnTop(false).catch(() => {});
      };
    },
    [owner, name],
  );

  return (
    <section className="card narrow">
      <ScreenHeading>{kindText.title}</ScreenHeading>
      <p className="muted">{kindText.text}</p>
      <AskAi lang={lang} project={project} goal={kindText.goal} request={request} />
      <div className="row">
        <button type="button" onClick={onBack}>
          {t.toList}
        </button>
      </div>
    </section>
  );
}
