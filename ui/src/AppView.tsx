import { useCallback, useEffect, useState } from 'react';
import { appVersion, githubAccount } from './commands';
import { AppHeader } from './components/AppHeader';
import { Spinner } from './components/Spinner';
import { afterFirstFrameShown } from './frame';
import { useLiveEffect } from './hooks';
import { initialLanguage, storeLanguage } from './language';
import { usePublish } from './publishing';
import { DoneScreen } from './screens/DoneScreen';
import { ErrorScreen } from './screens/ErrorScreen';
import { NotASiteScreen } from './screens/NotASiteScreen';
import { ProjectListScreen } from './screens/ProjectListScreen';
import { SignInScreen } from './screens/SignInScreen';
import { WorkingScreen } from './screens/WorkingScreen';
import { texts, type Lang } from './texts';
import { hasText, isQuickChange, type Screen } from './types';

export function AppView() {
  const [lang, setLang] = useState<Lang>(initialLanguage);
  const [version, setVersion] = useState('');
  const [screen, setScreen] = useState<Screen>({ name: 'loading' });
  const startPublish = usePublish(setScreen);

  useEffect(() => storeLanguage(lang), [lang]);

  useLiveEffect((live) => {
    // Neither the version nor the account is drawn in the first screen, and asking the shell
    // wakes its script engine while the lookup starts a gh child: both wait until it is drawn.
    return afterFirstFrameShown(() => {
      appVersion().then(
        (answer) => {
          if (live() && typeof answer === 'string') setVersion(answer);
        },
        () => {},
      );
      githubAccount().then(
        (login) => {
          if (live()) setScreen(hasText(login) ? { name: 'list' } : { name: 'github' });
        },
        () => {
          if (live()) setScreen({ name: 'github' });
        },
      );
    });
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
            onDone={again ? () => startPublish(again) : toList}
            onSkip={again ? () => startPublish({ ...again, route: 'direct' }) : undefined}
          />
        );
      }
      case 'list':
        return <ProjectListScreen key="list" lang={lang} onPublish={startPublish} onSignedOut={toSignIn} />;
      case 'working':
        return (
          <WorkingScreen
            key={`working-${screen.round}`}
            lang={lang}
            route={screen.publication.route}
            quick={isQuickChange(screen.publication)}
          />
        );
      case 'done':
        return <DoneScreen key="done" lang={lang} site={screen.site} deleted={screen.deleted} onBack={toList} />;
      case 'error': {
        const { publication, problem } = screen;
        if (problem.code === 'not-a-site') {
          // A change the AI pushed is published through GitHub, whichever route failed.
          return (
            <NotASiteScreen
              key="not-a-site"
              lang={lang}
              project={publication.project}
              kind={typeof problem.detail === 'string' ? problem.detail : ''}
              onBack={toList}
              onChanged={() => startPublish({ ...publication, route: 'actions' })}
            />
          );
        }
        return <ErrorScreen key="error" lang={lang} publication={publication} problem={problem} onPublish={startPublish} onBack={toList} />;
      }
    }
  }
}
