import { useState } from 'react';
import { asProblem, projects } from '../commands';
import { ScreenHeading } from '../components/ScreenHeading';
import { Spinner } from '../components/Spinner';
import { ProblemNote } from '../components/ProblemNote';
import { useLatest, useLiveEffect } from '../hooks';
import { texts, type Lang } from '../texts';
import { projectKey, type OnPublish, type Problem, type ProjectList } from '../types';
import { ProjectCard } from './ProjectCard';

const SEARCH_ABOVE = 8;

interface Props {
  lang: Lang;
  onPublish: OnPublish;
  onSignedOut: () => void;
}

export function ProjectListScreen({ lang, onPublish, onSignedOut }: Props) {
  const t = texts[lang];
  const [list, setList] = useState<ProjectList | null>(null);
  const [problem, setProblem] = useState<Problem | null>(null);
  const [search, setSearch] = useState('');
  // Each press of the refresh button loads the list anew; the answer of an earlier load is dropped.
  const [loads, setLoads] = useState(0);
  const signedOut = useLatest(onSignedOut);

  useLiveEffect(
    (live) => {
      setProblem(null);
      projects().then(
        (answer) => {
          if (live()) setList(answer);
        },
        (error) => {
          if (!live()) return;
          const found = asProblem(error);
          if (found.code === 'github-signed-out') signedOut.current();
          else setProblem(found);
        },
      );
    },
    [loads],
  );

  if (!list && !problem) return <Spinner label={t.loading} />;

  const all = list?.projects ?? [];
  const currentKey = typeof list?.current === 'string' ? list.current.toLowerCase() : null;
  const current = currentKey === null ? undefined : all.find((p) => projectKey(p) === currentKey);
  const needle = search.trim().toLowerCase();
  const rows = all.filter((p) => p !== current && (needle === '' || projectKey(p).includes(needle)));

  return (
    <section>
      <div className="title-row">
        <ScreenHeading>{t.listTitle}</ScreenHeading>
        {list && <span className="muted small">{t.signedInAs(list.login)}</span>}
      </div>
      <p className="muted">{t.listText}</p>
      {problem && <ProblemNote lang={lang} problem={problem} />}
      {current && (
        <>
          <p className="label">{t.current}</p>
          <ProjectCard lang={lang} project={current} onPublish={onPublish} big />
        </>
      )}
      {list && all.length === 0 && (
        <div className="card empty">
          <h2>{t.emptyTitle}</h2>
          <p className="muted">{t.emptyText}</p>
        </div>
      )}
      {all.length > SEARCH_ABOVE && (
        <input
          type="search"
          className="search"
          placeholder={t.search}
          aria-label={t.search}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      )}
      <ul className="projects">
        {rows.map((project) => (
          <li key={projectKey(project)}>
            <ProjectCard lang={lang} project={project} onPublish={onPublish} />
          </li>
        ))}
      </ul>
      <button type="button" onClick={() => setLoads((count) => count + 1)}>
        {t.refresh}
      </button>
    </section>
  );
}
