import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ErrorScreen, fallbackCodes } from '../src/screens/ErrorScreen';
import { NotASiteScreen } from '../src/screens/NotASiteScreen';
import { ProjectListScreen } from '../src/screens/ProjectListScreen';
import { SignInScreen } from '../src/screens/SignInScreen';
import { texts } from '../src/texts';
import type { Problem, Route } from '../src/types';
import { fake } from './fakeBridge';
import { appOnList, button, project, projectList } from './helpers';
import { clipboard } from './setup';

function showError(problem: Problem, route: Route = 'actions', protect = true) {
  const onPublish = vi.fn();
  const onBack = vi.fn();
  const p = project();
  render(<ErrorScreen lang="en" publication={{ project: p, protect, route }} problem={problem} onPublish={onPublish} onBack={onBack} />);
  return { onPublish, onBack, p };
}

describe('error screen', () => {
  it.each<[string, Route, boolean]>([
    ...fallbackCodes.map((code): [string, Route, boolean] => [code, 'actions', true]),
    ...fallbackCodes.map((code): [string, Route, boolean] => [code, 'direct', false]),
    ['secrets', 'actions', false],
    ['network', 'actions', false],
    ['crashed', 'actions', false],
  ])('%s (route %s) offers publishing from this computer: %s', (code, route, offered) => {
    showError({ code, detail: null }, route);
    expect(document.querySelector('.fallback') !== null).toBe(offered);
  });

  it('the offer publishes from this computer; try again repeats the same route; back goes to the list', () => {
    const { onPublish, onBack, p } = showError({ code: 'actions-off', detail: 'https://github.com/olena/cafe/actions' });
    expect(screen.getByText(/You can publish the site straight from this computer/).className).toBe('muted');
    fireEvent.click(button('Publish without updates'));
    fireEvent.click(button('Try again'));
    fireEvent.click(button('Back'));
    expect(onPublish.mock.calls).toEqual([
      [{ project: p, protect: true, route: 'direct' }],
      [{ project: p, protect: true, route: 'actions' }],
    ]);
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('try again after a publication from this computer publishes from this computer again', () => {
    const { onPublish, p } = showError({ code: 'build-failed', detail: 'npm ERR! missing script' }, 'direct', false);
    fireEvent.click(button('Try again'));
    expect(onPublish.mock.calls).toEqual([[{ project: p, protect: false, route: 'direct' }]]);
  });

  it.each([
    [null, false, false],
    ['', false, false],
    ['npm ERR! missing script: build', true, false],
    ['https://github.com/olena/cafe/pull/3', true, true],
    ['https://github.community/x', true, false],
    ['http://github.com/olena/cafe/pull/3', true, false],
  ])('detail %j: details block %s, GitHub button %s', (detail, block, githubButton) => {
    showError({ code: 'pr-waiting', detail });
    expect(document.querySelector('details') !== null).toBe(block);
    if (block) expect(document.querySelector('pre')!.textContent).toBe(detail);
    expect(screen.queryByRole('button', { name: 'Open on GitHub' }) !== null).toBe(githubButton);
    if (githubButton) {
      fireEvent.click(button('Open on GitHub'));
      expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: detail }]);
      const row = button('Try again').parentElement!;
      expect([...row.children].map((b) => b.textContent)).toEqual(['Open on GitHub', 'Try again', 'Back']);
    }
  });

  it.each([
    ['too-big', 'The site is too big: up to 25 MB a file and 200 MB in all. Ask your AI to make the images or videos smaller.'],
    ['crashed', 'Something went wrong. Please try again.'],
    ['constructor', 'Something went wrong. Please try again.'],
  ])('shows the message for %s', (code, message) => {
    showError({ code, detail: null });
    expect(screen.getByText(message)).toBeTruthy();
  });
});

// A program that cannot load its HTTP library has not lost the internet: each screen that shows a
// failure says so, with the library and the system's reason in view.
describe('the HTTP library missing', () => {
  const problem = { code: 'no-http-library', detail: 'libcurl.so.4: cannot open shared object file: No such file or directory' };
  const message = 'Kelvopost couldn’t load the library it reaches the internet with (libcurl). Install or repair it, then start Kelvopost again.';

  it.each(['sign-in', 'list', 'error'])('on the %s screen: the message and the detail, not the lost connection', async (where) => {
    if (where === 'sign-in') {
      render(<SignInScreen lang="en" onDone={() => {}} />);
      fireEvent.click(button('Sign in with GitHub'));
      await fake.fail('github_sign_in', problem);
    } else if (where === 'list') {
      render(<ProjectListScreen lang="en" onPublish={() => {}} onSignedOut={() => {}} />);
      await fake.fail('projects', problem);
    } else {
      showError(problem);
    }
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(screen.queryByText(texts.en.problems.network)).toBeNull();
    const detail = screen.getByText(problem.detail);
    expect(detail.tagName).toBe('PRE');
    const folded = detail.closest('details');
    expect(folded === null || folded.open).toBe(true);
  });

  it('has its own message in Ukrainian too', () => {
    expect(texts.uk.problems['no-http-library']).toContain('libcurl');
    expect(texts.uk.problems['no-http-library']).not.toBe(texts.uk.problems.network);
  });

  it('other details stay folded on the error screen', () => {
    showError({ code: 'github-failed', detail: '500 Internal Server Error' });
    expect(document.querySelector('details')!.open).toBe(false);
  });
});

describe('error screen with a request for the AI', () => {
  it('a template: names the page, offers the request, keeps the detail and the way back', async () => {
    const { onPublish, onBack, p } = showError({ code: 'needs-generator', detail: 'docs/index.html' }, 'direct', false);
    const message = screen.getByRole('alert');
    expect(message.textContent).toBe(texts.en.generatorText('docs/index.html'));
    expect(message.textContent).toContain('docs/index.html is a template');
    expect(screen.getByText(texts.en.generatorGoal).className).toBe('goal');
    const request = texts.en.generatorPrompt('docs/index.html');
    expect(document.querySelector('.prompt')!.textContent).toBe(request);
    expect(request).toContain('package.json');
    await act(async () => fireEvent.click(button('Copy')));
    expect(clipboard.texts).toEqual([request]);
    await fake.answer('claude_installed', true);
    fireEvent.click(button('Do it in Claude'));
    expect(fake.argsOf('open_in_claude')).toEqual([{ owner: p.owner, name: p.name, ask: request }]);
    expect(document.querySelector('pre')!.textContent).toBe('docs/index.html');
    expect(document.querySelector('.fallback')).toBeNull();
    fireEvent.click(button('Try again'));
    fireEvent.click(button('Back'));
    expect(onPublish.mock.calls).toEqual([[{ project: p, protect: false, route: 'direct' }]]);
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it('a missing file with the setting that built the site for a sub-path', async () => {
    showError({ code: 'missing-asset', detail: '/cafe/assets/index-4f3a.js\nbase\nvite.config.ts' });
    expect(screen.getByRole('alert').textContent).toBe(
      'The site’s main page loads /cafe/assets/index-4f3a.js, but the site has no such file, so visitors would see a blank page. So we didn’t publish it. ' +
        'It’s built to live in a sub-folder of its address because of the setting “base” in vite.config.ts: that setting has to go.',
    );
    const request = document.querySelector('.prompt')!.textContent!;
    expect(request).toBe(texts.en.assetPrompt('/cafe/assets/index-4f3a.js', { name: 'base', file: 'vite.config.ts' }));
    expect(request.split('\n')[0]).toContain('loads /cafe/assets/index-4f3a.js');
    expect(request).toContain('- Remove base from vite.config.ts');
    await fake.answer('claude_installed', false);
    expect(screen.queryByRole('button', { name: 'Do it in Claude' })).toBeNull();
    expect(button('Copy')).toBeTruthy();
  });

  it('a missing file without such a setting asks for the file at its address', () => {
    showError({ code: 'missing-asset', detail: '/app.js' });
    expect(screen.getByRole('alert').textContent).toBe(texts.en.assetText('/app.js'));
    const request = document.querySelector('.prompt')!.textContent!;
    expect(request).toBe(texts.en.assetPrompt('/app.js', null));
    expect(request).toContain('relative links');
    expect(request).not.toContain('Remove');
  });

  it.each([
    ['missing-asset', null, 'The site’s main page loads a file the site doesn’t have, so visitors would see a blank page. Ask your AI to fix it, then try again.'],
    ['needs-generator', null, texts.en.generatorText('index.html')],
  ])('%s without a detail', (code, detail, message) => {
    showError({ code, detail });
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(document.querySelector('.ask') !== null).toBe(code === 'needs-generator');
  });

  it('speaks Ukrainian, the request too', () => {
    render(
      <ErrorScreen
        lang="uk"
        publication={{ project: project(), protect: false, route: 'actions' }}
        problem={{ code: 'missing-asset', detail: '/cafe/a.js\nhomepage\npackage.json' }}
        onPublish={() => {}}
        onBack={() => {}}
      />,
    );
    expect(screen.getByRole('alert').textContent).toBe(
      'Головна сторінка сайту завантажує /cafe/a.js, але такого файлу на сайті немає, тож відвідувачі побачили б порожню сторінку. Тому ми не публікуємо. ' +
        'Сайт зібрано для підпапки адреси через налаштування «homepage» у\u00a0package.json: його треба прибрати.',
    );
    expect(document.querySelector('.prompt')!.textContent).toBe(texts.uk.assetPrompt('/cafe/a.js', { name: 'homepage', file: 'package.json' }));
    expect(screen.getByText('Показати весь запит')).toBeTruthy();
  });

  it('from the app: the refusal shows its request, and trying again takes the same route', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.fail('publish', { code: 'needs-generator', detail: 'index.html' });
    expect(screen.getByRole('heading', { name: 'That didn’t work' })).toBeTruthy();
    expect(document.querySelector('.prompt')!.textContent).toBe(texts.en.generatorPrompt('index.html'));
    fireEvent.click(button('Try again'));
    expect(fake.argsOf('publish')).toHaveLength(2);
    expect(fake.argsOf('publish_direct')).toHaveLength(0);
  });
});

describe('not-a-site screen', () => {
  const p = project({ owner: 'olena', name: 'bot' });

  function show(kind = 'bot', onChanged = vi.fn(), onBack = vi.fn(), lang: 'en' | 'uk' = 'en') {
    const view = render(<NotASiteScreen lang={lang} project={p} kind={kind} onBack={onBack} onChanged={onChanged} />);
    return { onChanged, onBack, ...view };
  }

  async function pass(ms: number) {
    await act(async () => vi.advanceTimersByTime(ms));
  }

  it('watches the head commit every 15 s and calls onChanged once when it changes', async () => {
    vi.useFakeTimers();
    const { onChanged } = show();
    expect(fake.argsOf('repo_head')).toEqual([{ owner: 'olena', name: 'bot' }]);
    expect(fake.argsOf('keep_on_top')).toEqual([{ on: true }]);
    await fake.answer('repo_head', 'aaa');
    await pass(14_999);
    expect(fake.callsOf('repo_head')).toHaveLength(1);
    await pass(1);
    expect(fake.callsOf('repo_head')).toHaveLength(2);
    await fake.answer('repo_head', 'aaa');
    await pass(15_000);
    await fake.answer('repo_head', 'bbb');
    expect(onChanged).toHaveBeenCalledTimes(1);
    await pass(60_000);
    expect(fake.callsOf('repo_head')).toHaveLength(3);
  });

  it('an empty first head is the baseline; only a later non-empty head is a change', async () => {
    vi.useFakeTimers();
    const { onChanged } = show();
    await fake.answer('repo_head', '');
    await pass(15_000);
    await fake.answer('repo_head', '');
    expect(onChanged).not.toHaveBeenCalled();
    await pass(15_000);
    await fake.answer('repo_head', 'ccc');
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('an empty head after a real one is no change', async () => {
    vi.useFakeTimers();
    const { onChanged } = show();
    await fake.answer('repo_head', 'aaa');
    await pass(15_000);
    await fake.answer('repo_head', '');
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('a failed first check leaves the next answer as the baseline', async () => {
    vi.useFakeTimers();
    const { onChanged } = show();
    await fake.fail('repo_head', { code: 'network', detail: null });
    await pass(15_000);
    await fake.answer('repo_head', 'aaa');
    await pass(15_000);
    await fake.answer('repo_head', 'aaa');
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('overlapping checks: the first answer to arrive is the baseline', async () => {
    vi.useFakeTimers();
    const { onChanged } = show();
    await pass(15_000);
    const [first, second] = fake.callsOf('repo_head');
    await act(async () => second.resolve('new'));
    await act(async () => first.resolve('old'));
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('going back stops the checks and lets the window drop', async () => {
    vi.useFakeTimers();
    const { onBack, unmount } = show();
    fireEvent.click(button('Back to projects'));
    expect(onBack).toHaveBeenCalledTimes(1);
    unmount();
    expect(fake.argsOf('keep_on_top')).toEqual([{ on: true }, { on: false }]);
    await fake.answer('repo_head', 'aaa');
    await pass(60_000);
    expect(fake.callsOf('repo_head')).toHaveLength(1);
  });

  it('ignores a failing keep_on_top', async () => {
    fake.respond('keep_on_top', () => {
      throw { code: 'unknown', detail: null };
    });
    const { unmount } = show();
    await act(async () => {});
    unmount();
    expect(fake.callsOf('keep_on_top')).toHaveLength(2);
  });

  it('offers Claude only when it is installed; the copy button is always there', async () => {
    show();
    expect(fake.argsOf('claude_installed')).toEqual([{}]);
    await fake.answer('claude_installed', false);
    expect(screen.queryByRole('button', { name: 'Do it in Claude' })).toBeNull();
    expect(button('Copy')).toBeTruthy();
  });

  it('no Claude button when the check fails', async () => {
    show();
    await fake.fail('claude_installed', 'refused');
    expect(screen.queryByRole('button', { name: 'Do it in Claude' })).toBeNull();
  });

  it('hands the request to Claude, shows a failure, and hides it on the next try', async () => {
    show('server');
    await fake.answer('claude_installed', true);
    const request = texts.en.sitePrompt(texts.en.notASite.server.detail);
    fireEvent.click(button('Do it in Claude'));
    expect(fake.argsOf('open_in_claude')).toEqual([{ owner: 'olena', name: 'bot', ask: request }]);
    await fake.fail('open_in_claude', { code: 'no-claude', detail: null });
    expect(screen.getByText('Claude didn’t open. Copy the request and paste it into Claude yourself.').className).toBe('problem');
    fireEvent.click(button('Do it in Claude'));
    expect(document.querySelector('.problem')).toBeNull();
    await fake.answer('open_in_claude', null);
    expect(document.querySelector('.problem')).toBeNull();
  });

  it.each(['uk', 'en'] as const)('gives every kind the core reports a heading and a request of its own (%s)', (lang) => {
    const seen = new Set<string>();
    for (const kind of ['bot', 'server', 'script', 'extension', 'mobile', 'notebook']) {
      const { unmount } = show(kind, vi.fn(), vi.fn(), lang);
      const heading = screen.getByRole('heading').textContent!;
      const request = document.querySelector('.prompt')!.textContent!;
      expect(heading).not.toBe('');
      seen.add(heading).add(request);
      unmount();
    }
    expect(seen.size).toBe(12);
  });

  it.each(['', 'game', 'toString'])('kind %j uses the texts and request of script', async (kind) => {
    show(kind);
    expect(screen.getByRole('heading', { name: 'This is a program, not a site' })).toBeTruthy();
    expect(document.querySelector('.prompt')!.textContent).toBe(texts.en.sitePrompt(texts.en.notASite.script.detail));
    await act(async () => fireEvent.click(button('Copy')));
    expect(clipboard.texts).toEqual([texts.en.sitePrompt(texts.en.notASite.script.detail)]);
  });

  it('changes the request with the language', async () => {
    const { rerender } = show('notebook');
    await fake.answer('claude_installed', true);
    rerender(<NotASiteScreen lang="uk" project={p} kind="notebook" onBack={() => {}} onChanged={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Це ноутбук з\u00a0аналізом даних' })).toBeTruthy();
    expect(document.querySelector('.prompt')!.textContent!.startsWith('Зроби для цього проєкту сайт')).toBe(true);
    fireEvent.click(button('Зробити в\u00a0Claude'));
    expect(fake.argsOf('open_in_claude')[0].ask).toBe(texts.uk.sitePrompt(texts.uk.notASite.notebook.detail));
  });

  it('from the app: a change starts the publication again through GitHub with the same protection', async () => {
    vi.useFakeTimers();
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.fail('publish', { code: 'not-a-site', detail: 'extension' });
    expect(screen.getByRole('heading', { name: 'This is a browser extension' })).toBeTruthy();
    await fake.answer('repo_head', 'aaa');
    await act(async () => vi.advanceTimersByTime(15_000));
    await fake.answer('repo_head', 'bbb');
    expect(fake.argsOf('publish')).toEqual([
      { owner: 'olena', name: 'cafe', protect: false },
      { owner: 'olena', name: 'cafe', protect: false },
    ]);
    expect(screen.getByRole('heading', { name: 'Publishing' })).toBeTruthy();
    expect(fake.argsOf('keep_on_top')).toEqual([{ on: true }, { on: false }]);
  });

  it('from the app: a change after a publication from this computer goes through GitHub too', async () => {
    vi.useFakeTimers();
    await appOnList(projectList([project({ address: 'https://cafe.kelvo.site', password: 'pw', manual: true })]));
    fireEvent.click(button('Update the site'));
    await fake.fail('publish_direct', { code: 'not-a-site', detail: 'bot' });
    await fake.answer('repo_head', 'aaa');
    await act(async () => vi.advanceTimersByTime(15_000));
    await fake.answer('repo_head', 'bbb');
    expect(fake.argsOf('publish_direct')).toHaveLength(1);
    expect(fake.argsOf('publish')).toEqual([{ owner: 'olena', name: 'cafe', protect: true }]);
  });
});
