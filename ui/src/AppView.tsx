import { useCallback, useEffect, useRef, useState } from 'react';
import { appVersion, asProblem, deleteSelf, githubAccount, openUrl, publish, publishDirect } from './commands';
import { AppHeader } from './components/AppHeader';
import { Spinner } from './components/Spinner';
import { afterNextFrame } from './frame';
import { initialLanguage, storeLanguage } from './language';
import { DoneScreen, removalState } from './screens/DoneScreen';
import { ErrorScreen } from './screens/ErrorScreen';
import { NotASiteScreen } from './screens/NotASiteScreen';
import { ProjectListScreen } from './screens/ProjectListScreen';
import { SignInScreen } from './screens/SignInScreen';
import { WorkingScreen } from './screens/WorkingScreen';
import { texts, type Lang } from './texts';
import { hasText, isQuickChange, type ProjectEntry, type Screen, type Site } from './types';

export function AppView() {
  const [lang, setLang] = useState<Lang>(initialLanguage);
  const [version, setVersion] = useState('');
  const [screen, setScreen] = useState<Screen>({ name: 'loading' });
  // Every publication gets a fresh working screen, even right after another one.
  const publication = useRef(0);

  useEffect(() => storeLanguage(lang), [lang]);

  useEffect(() => {
    let shown = true;
    // Neither the version nor the account is drawn in the first screen, and asking the shell
    // wakes its script engine while the lookup starts a gh child: both wait until it is drawn.
    const cancel = afterNextFrame(() => {
      appVersion().then(
        (answer) => {
          if (shown && typeof answer === 'string') setVersion(answer);
        },
        () => {},
      );
      githubAccount().then(
        (login) => {
          if (shown) setScreen(hasText(login) ? { name: 'list' } : { name: 'github' });
        },
        () => {
          if (shown) setScreen({ name: 'github' });
        },
      );
    });
    return () => {
      shown = false;
      cancel();
    };
  }, []);

  const startPublish = useCallback(async (project: ProjectEntry, protect: boolean, direct = false) => {
    publication.current += 1;
    setScreen({ name: 'working', project, protect, direct });
    let site: Site;
    try {
      const answer = await (direct ? publishDirect : publish)(project.owner, project.name, protect);
      site = answer ?? { address: null, password: null, manual: false };
    } catch (error) {
      const problem = asProblem(error);
      if (problem.code === 'github-signed-out') setScreen({ name: 'github' });
      else if (problem.code === 'github-needs-workflow') setScreen({ name: 'github', again: { project, protect } });
      else setScreen({ name: 'error', project, protect, direct, problem });
      return;
    }
    if (isQuickChange(project, direct)) {
      setScreen({ name: 'done', site, deleted: 'no' });
      return;
    }
    if (hasText(site.address)) openUrl(site.address);
    setScreen({ name: 'done', site, deleted: 'deleting' });
    try {
      const how = await deleteSelf();
      setScreen({ name: 'done', site, deleted: how === 'dmg' ? 'dmg' : 'yes' });
    } catch (error) {
      setScreen({ name: 'done', site, deleted: removalState(asProblem(error).code) });
    }
  }, []);

  const toList = useCallback(() => setScreen({ name: 'list' }), []);
  const toSignIn = useCallback(() => setScreen({ name: 'github' }), []);

  return (
    <>
      <AppHeader lang={lang} setLang={setLang} version={version} />
      <main>{body()}</main>
    </>
  );

  function body() {
    switch (screen.name) {
      case 'loading':
        return <Spinner label={texts[lang].loading} />;
      case 'github': {
        const again = screen.again;
        return (
          <SignInScreen
            key="github"
            lang={lang}
            more={again !== undefined}
            onDone={again ? () => startPublish(again.project, again.protect) : toList}
            onSkip={again ? () => startPublish(again.project, again.protect, true) : undefined}
          />
        );
      }
      case 'list':
        return <ProjectListScreen key="list" lang={lang} onPublish={startPublish} onSignedOut={toSignIn} />;
      case 'working':
        return (
          <WorkingScreen
            key={`working-${publication.current}`}
            lang={lang}
            direct={screen.direct}
            quick={isQuickChange(screen.project, screen.direct)}
          />
        );
      case 'done':
        return <DoneScreen key="done" lang={lang} site={screen.site} deleted={screen.deleted} onBack={toList} />;
      case 'error': {
        const { project, protect, problem } = screen;
        if (problem.code === 'not-a-site') {
          return (
            <NotASiteScreen
              key="not-a-site"
              lang={lang}
              project={project}
              kind={typeof problem.detail === 'string' ? problem.detail : ''}
              onBack={toList}
              onChanged={() => startPublish(project, protect)}
            />
          );
        }
        return <ErrorScreen key="error" lang={lang} screen={screen} onPublish={startPublish} onBack={toList} />;
      }
    }
  }
}
