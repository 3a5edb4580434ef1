// What keyboard and screen-reader users get, and the GitHub address the shell's settings give.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AppView } from '../src/AppView';
import { problemMessage } from '../src/messages';
import { ErrorScreen } from '../src/screens/ErrorScreen';
import { ProjectListScreen } from '../src/screens/ProjectListScreen';
import { SignInScreen } from '../src/screens/SignInScreen';
import { WorkingScreen } from '../src/screens/WorkingScreen';
import { fake } from './fakeBridge';
import { button, project, projectList } from './helpers';

function focusedHeading(): string | null {
  const focused = document.activeElement;
  return focused?.tagName === 'H1' ? focused.textContent : null;
}

describe('focus and announcements', () => {
  it('moves focus to the heading of every new screen of a publication', async () => {
    localStorage.setItem('kelvopost.lang', 'en');
    fake.hold('delete_self');
    render(<AppView />);
    await fake.answer('github_account', null);
    expect(focusedHeading()).toBe('Sign in to GitHub');
    // A click focuses the button, as a browser does.
    button('Sign in with GitHub').focus();
    fireEvent.click(button('Sign in with GitHub'));
    // The button disables itself: focus goes on to what the user now waits for.
    expect(document.activeElement?.textContent).toBe('We opened GitHub in your browser: click “Authorize” there, then come back here.');
    await fake.emit('github-code', 'ABCD-1234');
    expect(focusedHeading()).toBe('Enter this code on the GitHub page');
    // A failure brings the first view back, with focus on what went wrong.
    button('Copy').focus();
    await fake.fail('github_sign_in', { code: 'network', detail: null });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sign in to GitHub');
    expect(document.activeElement).toBe(screen.getByRole('alert'));
    button('Sign in with GitHub').focus();
    fireEvent.click(button('Sign in with GitHub'));
    await fake.emit('github-code', 'ABCD-1234');
    await fake.answer('github_sign_in', 'olena');
    await fake.answer('projects', projectList([project()]));
    expect(focusedHeading()).toBe('What are we publishing?');
    fireEvent.click(button('Publish for everyone'));
    expect(focusedHeading()).toBe('Publishing');
    await fake.answer('publish', { address: 'https://cafe.kelvo.site', password: null, manual: false });
    expect(focusedHeading()).toBe('Your site is online');
    // The removal's answer changes the panel, not the screen: focus stays where the user put it.
    button('Copy').focus();
    await fake.answer('delete_self', 'trash');
    expect(document.activeElement).toBe(button('Copy'));
  });

  it('after a failed sign-in focus is on the message, before the retry button, every time', async () => {
    render(<SignInScreen lang="en" onDone={() => {}} />);
    for (const code of ['github-sign-in-failed', 'network']) {
      button('Sign in with GitHub').focus();
      fireEvent.click(button('Sign in with GitHub'));
      expect(document.activeElement?.textContent).toBe('We opened GitHub in your browser: click “Authorize” there, then come back here.');
      await fake.fail('github_sign_in', { code, detail: null });
      const alert = screen.getByRole('alert');
      expect(document.activeElement).toBe(alert);
      expect(alert.textContent).toBe(problemMessage('en', code));
      // Tab goes on to the button that tries again.
      expect(alert.compareDocumentPosition(button('Sign in with GitHub')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it('a refresh of the list leaves focus on the refresh button', async () => {
    render(<ProjectListScreen lang="en" onPublish={() => {}} onSignedOut={() => {}} />);
    await fake.answer('projects', projectList([project()]));
    expect(focusedHeading()).toBe('What are we publishing?');
    button('Refresh the list').focus();
    fireEvent.click(button('Refresh the list'));
    await fake.answer('projects', projectList([project()]));
    expect(document.activeElement).toBe(button('Refresh the list'));
  });

  it('announces errors on the sign-in, list and error screens', async () => {
    const { unmount } = render(<SignInScreen lang="en" onDone={() => {}} />);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(button('Sign in with GitHub'));
    await fake.fail('github_sign_in', { code: 'network', detail: null });
    expect(screen.getByRole('alert').textContent).toBe('No internet connection. Check it and try again.');
    unmount();

    const list = render(<ProjectListScreen lang="en" onPublish={() => {}} onSignedOut={() => {}} />);
    await fake.fail('projects', { code: 'github-failed', detail: null });
    expect(screen.getByRole('alert').className).toBe('problem');
    list.unmount();

    render(
      <ErrorScreen
        lang="uk"
        publication={{ project: project(), protect: false, route: 'actions' }}
        problem={{ code: 'crashed', detail: null }}
        onPublish={() => {}}
        onBack={() => {}}
      />,
    );
    expect(focusedHeading()).toBe('Не вийшло');
    expect(screen.getByRole('alert').textContent).toBe('Щось пішло не так. Спробуй ще раз.');
  });

  it.each([
    ['en', 'done'],
    ['uk', 'готово'],
  ] as const)('marks the current step and says which are finished (%s)', async (lang, word) => {
    render(<WorkingScreen lang={lang} route="actions" quick={false} />);
    await fake.emit('progress', { step: 'build' });
    const items = [...document.querySelectorAll('ol.steps > li')];
    expect(items.map((li) => li.getAttribute('aria-current'))).toEqual([null, null, 'step']);
    expect(items.map((li) => li.querySelector('.visually-hidden')?.textContent ?? null)).toEqual([`, ${word}`, `, ${word}`, null]);
    expect(items[0].querySelector('.mark')!.getAttribute('aria-hidden')).toBe('true');
  });
});

describe("GitHub's address from the program's settings", () => {
  const web = 'http://127.0.0.1:20000';

  it('opens the device page of the GitHub the settings name', async () => {
    fake.setGithubWeb(`${web}/`);
    render(<SignInScreen lang="en" onDone={() => {}} />);
    fireEvent.click(button('Sign in with GitHub'));
    await fake.emit('github-code', 'ABCD-1234');
    fireEvent.click(button('Open the GitHub page'));
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: `${web}/login/device` }]);
  });

  it.each([
    [`${web}/olena/cafe/actions/runs/7`, true],
    ['https://github.com/olena/cafe/actions/runs/7', false],
    [`${web}.evil/x`, false],
    [web, false],
  ])('detail %s is a page of that GitHub: %s', (detail, githubButton) => {
    fake.setGithubWeb(web);
    render(
      <ErrorScreen
        lang="en"
        publication={{ project: project(), protect: false, route: 'actions' }}
        problem={{ code: 'build-failed', detail }}
        onPublish={() => {}}
        onBack={() => {}}
      />,
    );
    expect(screen.queryByRole('button', { name: 'Open on GitHub' }) !== null).toBe(githubButton);
    if (githubButton) {
      fireEvent.click(button('Open on GitHub'));
      expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: detail }]);
    }
  });

  it('opens only https addresses and those of that GitHub, and nothing of GitHub when the shell names none', async () => {
    fake.setGithubWeb(web);
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    for (const link of [`${web}/o/n/pull/1`, 'http://example.com/o/n/pull/2', 'https://github.com/o/n/pull/3']) {
      await fake.emit('progress', { step: 'approve', link });
      fireEvent.click(button('Open the pull request'));
    }
    fake.setGithubWeb(undefined);
    await fake.emit('progress', { step: 'approve', link: '/o/n/pull/4' });
    fireEvent.click(button('Open the pull request'));
    expect(fake.argsOf('plugin:opener|open_url').map((a) => a.url)).toEqual([`${web}/o/n/pull/1`, 'https://github.com/o/n/pull/3']);
  });
});
