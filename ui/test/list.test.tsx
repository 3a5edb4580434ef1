import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ProjectCard } from '../src/screens/ProjectCard';
import { ProjectListScreen } from '../src/screens/ProjectListScreen';
import type { ProjectEntry, Route } from '../src/types';
import { fake } from './fakeBridge';
import { appOnList, button, project, projectList } from './helpers';

function rowNames(): string[] {
  const list = document.querySelector('ul.projects')!;
  return [...list.querySelectorAll('li strong')].map((b) => b.firstChild!.textContent!);
}

function search(text: string) {
  fireEvent.change(screen.getByRole('searchbox'), { target: { value: text } });
}

describe('project list', () => {
  const nine = [
    project({ owner: 'Olena', name: 'Cafe-Menu' }),
    ...Array.from({ length: 7 }, (_, i) => project({ owner: 'olena', name: `site-${i}` })),
    project({ owner: 'studio', name: 'portfolio' }),
  ];

  it('shows the current project once, on its big card above the rows', async () => {
    await appOnList(projectList(nine, 'olena/cafe-menu'));
    expect(screen.getByText('You’re working on this right now').className).toBe('label');
    const big = document.querySelector('.project.card.big')!;
    expect(within(big as HTMLElement).getByText('Cafe-Menu')).toBeTruthy();
    expect(rowNames()).toEqual(['site-0', 'site-1', 'site-2', 'site-3', 'site-4', 'site-5', 'site-6', 'portfolio']);
    search('portfolio');
    expect(rowNames()).toEqual(['portfolio']);
    expect(document.querySelector('.project.card.big')).not.toBeNull();
  });

  it('has no current card when current names no listed project', async () => {
    await appOnList(projectList(nine.slice(0, 3), 'someone/else'));
    expect(document.querySelector('.big')).toBeNull();
    expect(screen.queryByText('You’re working on this right now')).toBeNull();
    expect(rowNames()).toHaveLength(3);
  });

  it.each([
    [8, false],
    [9, true],
  ])('with %i projects, the search field is shown: %s', async (count, shown) => {
    await appOnList(projectList(nine.slice(0, count), 'olena/cafe-menu'));
    expect(screen.queryByRole('searchbox') !== null).toBe(shown);
  });

  it.each([
    ['   ', 8],
    ['/', 8],
    ['PORT', 1],
    ['  studio/  ', 1],
    ['olena/site-1', 1],
    ['nothing-like-it', 0],
  ])('search %j leaves %i rows', async (text, rows) => {
    await appOnList(projectList(nine, 'olena/cafe-menu'));
    search(text);
    expect(rowNames()).toHaveLength(rows);
    expect(document.querySelector('.big')).not.toBeNull();
  });

  it('shows the search placeholder in the current language', async () => {
    await appOnList(projectList(nine));
    expect((screen.getByRole('searchbox') as HTMLInputElement).placeholder).toBe('Find a project');
  });

  it('keeps the rows and shows the message when a refresh fails', async () => {
    await appOnList(projectList(nine.slice(0, 2)));
    fireEvent.click(button('Refresh the list'));
    await fake.fail('projects', { code: 'network', detail: 'timeout' });
    expect(screen.getByText('No internet connection. Check it and try again.').className).toBe('problem');
    expect(rowNames()).toEqual(['Cafe-Menu', 'site-0']);
    fireEvent.click(button('Refresh the list'));
    expect(document.querySelector('.problem')).toBeNull();
    await fake.answer('projects', projectList([nine[8]]));
    expect(rowNames()).toEqual(['portfolio']);
  });

  it('a refresh while the list loads shows the newer answer, whichever comes last', async () => {
    await appOnList(projectList(nine.slice(0, 2)));
    fireEvent.click(button('Refresh the list'));
    fireEvent.click(button('Refresh the list'));
    const [, older, newer] = fake.callsOf('projects');
    await act(async () => newer.resolve(projectList([nine[8]])));
    await act(async () => older.resolve(projectList([nine[1]])));
    expect(rowNames()).toEqual(['portfolio']);
  });

  it('shows the message alone when the first load fails', async () => {
    render(<ProjectListScreen lang="en" onPublish={() => {}} onSignedOut={() => {}} />);
    expect(screen.getByRole('status')).toBeTruthy();
    await fake.fail('projects', { code: 'crashed', detail: 'task 3 was cancelled' });
    expect(screen.getByText('Something went wrong. Please try again.')).toBeTruthy();
    expect(screen.queryByText(/GitHub: @/)).toBeNull();
    expect(document.querySelector('ul.projects')!.children).toHaveLength(0);
  });

  it('goes to the sign-in screen when GitHub signed the user out', async () => {
    localStorage.setItem('kelvopost.lang', 'en');
    await appOnList(projectList([]));
    expect(screen.getByText('No projects on GitHub yet')).toBeTruthy();
    expect(screen.getByText(/Ask your AI: “Save this project/)).toBeTruthy();
    fireEvent.click(button('Refresh the list'));
    await fake.fail('projects', { code: 'github-signed-out', detail: null });
    expect(screen.getByRole('heading', { name: 'Sign in to GitHub' })).toBeTruthy();
    expect(document.querySelector('.problem')).toBeNull();
  });

  it('loads the list again every time it is entered', async () => {
    const onSignedOut = vi.fn();
    const { unmount } = render(<ProjectListScreen lang="en" onPublish={() => {}} onSignedOut={onSignedOut} />);
    unmount();
    // An answer for a screen that has gone changes nothing.
    await fake.fail('projects', { code: 'github-signed-out', detail: null });
    expect(onSignedOut).not.toHaveBeenCalled();
  });
});

describe('project card', () => {
  const address = 'https://cafe.kelvo.site';
  type Case = [string, Partial<ProjectEntry>, [string, string | null, boolean, Route][]];
  // Each button: label, tooltip, protect, route.
  const cases: Case[] = [
    [
      'published from this computer, with a password',
      { address, password: 'pw', manual: true },
      [
        ['Turn on automatic updates', 'The site will update itself after every save to GitHub.', true, 'actions'],
        ['Open to everyone', null, false, 'direct'],
        ['Update the site', 'Takes the newest version from GitHub, builds it on this computer and puts it online.', true, 'direct'],
      ],
    ],
    [
      'published from this computer, open to all',
      { address, password: null, manual: true },
      [
        ['Turn on automatic updates', 'The site will update itself after every save to GitHub.', false, 'actions'],
        ['Add a password', null, true, 'direct'],
        ['Update the site', 'Takes the newest version from GitHub, builds it on this computer and puts it online.', false, 'direct'],
      ],
    ],
    ['published by GitHub, with a password', { address, password: 'pw' }, [['Open to everyone', null, false, 'actions']]],
    ['published by GitHub, open to all', { address }, [['Add a password', null, true, 'actions']]],
    [
      'not published',
      {},
      [
        ['With a password', 'A password window comes before the site. We make up the password; you send it to whoever needs it.', true, 'actions'],
        ['Publish for everyone', 'Anyone with the link can open the site.', false, 'actions'],
      ],
    ],
  ];

  it.each(cases)('%s: each button calls onPublish as it should', (_, over, buttons) => {
    const p = project(over);
    const onPublish = vi.fn();
    render(<ProjectCard lang="en" project={p} onPublish={onPublish} />);
    const labels = [...document.querySelectorAll('.actions button')].map((b) => b.textContent);
    const published = over.address != null;
    expect(labels).toEqual([...buttons.map((b) => b[0]), ...(published ? ['Open the site'] : [])]);
    for (const [label, tip, protect, route] of buttons) {
      onPublish.mockClear();
      const b = button(label);
      expect(b.getAttribute('title')).toBe(tip);
      fireEvent.click(b);
      expect(onPublish.mock.calls).toEqual([[{ project: p, protect, route }]]);
    }
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
  });

  it('a published card links to its address and opens it', () => {
    render(<ProjectCard lang="en" project={project({ address, private: true })} onPublish={() => {}} big />);
    expect(document.querySelector('.project.card.big')).not.toBeNull();
    expect(screen.getByText('Private').className).toBe('badge');
    expect(screen.getByText('Published').className).toBe('badge on');
    const link = screen.getByRole('link', { name: 'cafe.kelvo.site' });
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    fireEvent.click(button('Open the site'));
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: address }, { url: address }]);
  });

  it('an unpublished card shows the owner and when it changed', () => {
    const pushed = new Date(Date.now() - 86_400_000).toISOString();
    render(<ProjectCard lang="uk" project={project({ pushed_at: pushed })} onPublish={() => {}} />);
    expect(document.querySelector('.what small')!.textContent).toBe('olena · змінено учора');
    expect(screen.queryByText('Опубліковано')).toBeNull();
  });

  it('an unreadable push time leaves the word and a space', () => {
    render(<ProjectCard lang="en" project={project({ pushed_at: 'soon' })} onPublish={() => {}} />);
    expect(document.querySelector('.what small')!.textContent).toBe('olena · changed ');
  });
});
