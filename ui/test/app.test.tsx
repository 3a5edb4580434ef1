import { act, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { AppView } from '../src/AppView';
import { SignInScreen } from '../src/screens/SignInScreen';
import { fake } from './fakeBridge';
import { appOnList, button, project, projectList } from './helpers';

describe('start of the page', () => {
  it('with an account goes to the list and shows the version', async () => {
    localStorage.setItem('kelvopost.lang', 'en');
    render(<AppView />);
    expect(screen.getByRole('status', { name: 'One moment…' })).toBeTruthy();
    expect(fake.argsOf('github_account')).toEqual([{}]);
    expect(fake.argsOf('plugin:app|version')).toEqual([{}]);
    await fake.answer('github_account', 'olena');
    expect(fake.argsOf('projects')).toEqual([{}]);
    await fake.answer('projects', projectList([project()]));
    expect(screen.getByText('GitHub: @olena')).toBeTruthy();
    expect(screen.getByText('v2.4.6')).toBeTruthy();
  });

  it.each([
    ['null', async () => fake.answer('github_account', null)],
    ['an empty login', async () => fake.answer('github_account', '')],
    ['a failure', async () => fake.fail('github_account', { code: 'network', detail: 'x' })],
  ])('with %s goes to the sign-in screen without a message', async (_, answer) => {
    localStorage.setItem('kelvopost.lang', 'en');
    render(<AppView />);
    await answer();
    expect(screen.getByRole('heading', { name: 'Sign in to GitHub' })).toBeTruthy();
    expect(document.querySelector('.problem')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Skip: no automatic updates' })).toBeNull();
    expect(fake.callsOf('projects')).toHaveLength(0);
  });

  it('shows no version when the version request fails', async () => {
    fake.respond('plugin:app|version', () => {
      throw 'refused';
    });
    render(<AppView />);
    await fake.answer('github_account', 'olena');
    expect(document.querySelector('.version')).toBeNull();
    expect(document.querySelector('.brand')!.textContent).toBe('Kelvopost');
  });

  it('stores the language taken from the browser at the first start', async () => {
    render(<AppView />);
    expect(localStorage.getItem('kelvopost.lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('sign-in', () => {
  it('shows the device code, copies it and opens the device page, then goes to the list', async () => {
    localStorage.setItem('kelvopost.lang', 'en');
    render(<AppView />);
    await fake.answer('github_account', null);
    fireEvent.click(button('Sign in with GitHub'));
    expect(fake.argsOf('github_sign_in')).toEqual([{}]);
    expect((button('Waiting for GitHub…') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/We opened GitHub in your browser: click/)).toBeTruthy();

    await fake.emit('github-code', 'ABCD-1234');
    expect(screen.getByRole('heading', { name: 'Enter this code on the GitHub page' })).toBeTruthy();
    expect(document.querySelector('.code')!.textContent).toBe('ABCD-1234');
    await act(async () => fireEvent.click(button('Copy')));
    fireEvent.click(button('Open the GitHub page'));
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: 'https://github.com/login/device' }]);

    await fake.answer('github_sign_in', 'olena');
    expect(fake.ended).toContain('github-code');
    await fake.answer('projects', projectList([]));
    expect(screen.getByText('No projects on GitHub yet')).toBeTruthy();
  });

  it('a failure while a code is shown returns to the message and the enabled button', async () => {
    render(<SignInScreen lang="en" onDone={() => {}} />);
    fireEvent.click(button('Sign in with GitHub'));
    await fake.emit('github-code', 'ABCD-1234');
    await fake.fail('github_sign_in', { code: 'github-sign-in-timeout', detail: null });
    expect(screen.getByText('The GitHub code ran out of time. Please try again.').className).toBe('problem');
    expect((button('Sign in with GitHub') as HTMLButtonElement).disabled).toBe(false);
    expect(document.querySelector('.code')).toBeNull();
    expect(screen.queryByText(/click “Authorize” there/)).toBeNull();

    fireEvent.click(button('Sign in with GitHub'));
    expect(document.querySelector('.problem')).toBeNull();
  });

  it('shows the unknown message for a failure without a code', async () => {
    render(<SignInScreen lang="uk" onDone={() => {}} />);
    fireEvent.click(button('Увійти через GitHub'));
    await fake.fail('github_sign_in', 'Command github_sign_in not found');
    expect(screen.getByText('Щось пішло не так. Спробуй ще раз.')).toBeTruthy();
  });

  it('ends a subscription that is confirmed after the screen went, and ignores late codes', async () => {
    fake.holdSubscriptions = true;
    const { unmount } = render(<SignInScreen lang="en" onDone={() => {}} />);
    unmount();
    expect(fake.ended).toEqual([]);
    await fake.confirm();
    expect(fake.ended).toEqual(['github-code']);
    expect(fake.listeners('github-code')).toBe(0);
  });

  it('keeps subscriptions balanced under strict mode', async () => {
    const { unmount } = render(
      <StrictMode>
        <SignInScreen lang="en" onDone={() => {}} />
      </StrictMode>,
    );
    await act(async () => {});
    expect(fake.listeners('github-code')).toBe(1);
    await fake.emit('github-code', 'ABCD-1234');
    expect(document.querySelector('.code')!.textContent).toBe('ABCD-1234');
    unmount();
    expect(fake.listeners('github-code')).toBe(0);
  });
});

describe('language switch', () => {
  it('redraws the current screen at once and keeps its state', async () => {
    const many = Array.from({ length: 9 }, (_, i) => project({ name: `site-${i}` }));
    await appOnList(projectList(many));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'site-3' } });
    expect(screen.getAllByRole('listitem')).toHaveLength(1);

    const callsBefore = fake.callsOf('projects').length;
    fireEvent.click(button('UA'));
    expect(button('UA').getAttribute('aria-pressed')).toBe('true');
    expect(button('EN').getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('heading', { name: 'Що публікуємо?' })).toBeTruthy();
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('site-3');
    expect((screen.getByRole('searchbox') as HTMLInputElement).placeholder).toBe('Пошук проєкту');
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(fake.callsOf('projects')).toHaveLength(callsBefore);
    expect(localStorage.getItem('kelvopost.lang')).toBe('uk');
    expect(document.documentElement.lang).toBe('uk');
    expect(screen.getByRole('group', { name: 'Мова · Language' })).toBeTruthy();
  });
});
