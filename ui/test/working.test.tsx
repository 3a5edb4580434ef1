import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { WorkingScreen } from '../src/screens/WorkingScreen';
import { fake } from './fakeBridge';
import { button } from './helpers';

/** Each entry as "state name". */
function entries(): string[] {
  return [...document.querySelectorAll('ol.steps > li')].map((li) => `${li.className} ${li.querySelector('b')!.textContent}`);
}

const CHECK = 'Getting the project from GitHub and checking it';
const CONNECT = 'Setting up publishing from GitHub';
const TOOLS = 'Getting the build tools ready';
const BUILD = 'GitHub is building the site and putting it online';
const UPLOAD = 'Changing who can see it';
const BUILD_HERE = 'Building the site on this computer';
const UPLOAD_HERE = 'Putting the site online';

/** What the screen's live region of that kind holds now. */
function live(kind: 'polite' | 'assertive'): string | null {
  return document.querySelector(`[aria-live="${kind}"]`)?.textContent ?? null;
}

describe('working screen', () => {
  it('GitHub Actions route: the steps follow the events, with the build hint', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    expect(entries()).toEqual([`now ${CHECK}`, `later ${CONNECT}`, `later ${BUILD}`]);
    await fake.emit('progress', { step: 'connect' });
    expect(entries()).toEqual([`done ${CHECK}`, `now ${CONNECT}`, `later ${BUILD}`]);
    expect(document.querySelector('.done .mark')!.textContent).toBe('✓');
    expect(document.querySelector('.now .mark')!.textContent).toBe('');
    await fake.emit('progress', { step: 'build' });
    expect(entries()).toEqual([`done ${CHECK}`, `done ${CONNECT}`, `now ${BUILD}`]);
    expect(screen.getByText(/Usually a minute or two/).className).toBe('muted');
  });

  it('approve with a link shows the box and its button; the next connect removes it', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    await fake.emit('progress', { step: 'approve', link: 'https://github.com/olena/cafe/pull/4' });
    expect(entries()).toEqual([`done ${CHECK}`, `now ${CONNECT}`, `later ${BUILD}`]);
    const box = document.querySelector('.now .approve')!;
    expect(box.textContent).toContain('click “Merge pull request”');
    fireEvent.click(button('Open the pull request'));
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: 'https://github.com/olena/cafe/pull/4' }]);
    await fake.emit('progress', { step: 'connect' });
    expect(document.querySelector('.approve')).toBeNull();
    expect(entries()[1]).toBe(`now ${CONNECT}`);
  });

  it('approve without a link shows the box without a button', async () => {
    render(<WorkingScreen lang="uk" route="actions" quick={false} />);
    await fake.emit('progress', { step: 'approve' });
    expect(document.querySelector('.approve')).not.toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('from this computer: three entries named for this computer, a tools event inserts tools as current with its hint, no build hint', async () => {
    render(<WorkingScreen lang="en" route="direct" quick={false} />);
    expect(entries()).toEqual([`now ${CHECK}`, `later ${BUILD_HERE}`, `later ${UPLOAD_HERE}`]);
    await fake.emit('progress', { step: 'tools' });
    expect(entries()).toEqual([`done ${CHECK}`, `now ${TOOLS}`, `later ${BUILD_HERE}`, `later ${UPLOAD_HERE}`]);
    expect(screen.getByText('A minute or two the first time.')).toBeTruthy();
    await fake.emit('progress', { step: 'build' });
    expect(entries()).toEqual([`done ${CHECK}`, `done ${TOOLS}`, `now ${BUILD_HERE}`, `later ${UPLOAD_HERE}`]);
    expect(screen.queryByText(/Usually a minute or two/)).toBeNull();
    await fake.emit('progress', { step: 'upload' });
    expect(entries()[3]).toBe(`now ${UPLOAD_HERE}`);
  });

  it.each([
    ['direct', ['Беремо проєкт з\u00a0GitHub і\u00a0перевіряємо', 'Збираємо сайт на цьому комп’ютері', 'Викладаємо сайт в\u00a0інтернет']],
    ['actions', ['Беремо проєкт з\u00a0GitHub і\u00a0перевіряємо', 'Налаштовуємо автопублікацію з\u00a0GitHub', 'GitHub збирає й\u00a0викладає сайт']],
  ] as const)('names the steps in Ukrainian too (route %s)', (route, names) => {
    render(<WorkingScreen lang="uk" route={route} quick={false} />);
    expect([...document.querySelectorAll('ol.steps b')].map((b) => b.textContent)).toEqual(names);
  });

  it('says each new step once, politely, but not the one it opens on', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    expect(live('polite')).toBe('');
    await fake.emit('progress', { step: 'check' });
    expect(live('polite')).toBe('');
    await fake.emit('progress', { step: 'connect' });
    expect(live('polite')).toBe(CONNECT);
    const region = document.querySelector('[aria-live="polite"]')!;
    const changes: (string | null)[] = [];
    new MutationObserver(() => changes.push(region.textContent)).observe(region, { childList: true, characterData: true, subtree: true });
    await fake.emit('progress', { step: 'approve', link: 'https://github.com/olena/cafe/pull/4' });
    await fake.emit('progress', { step: 'connect' });
    await fake.emit('progress', { step: 'build' });
    await fake.emit('progress', { step: 'build' });
    await fake.emit('progress', { step: 'done' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(changes).toEqual([BUILD]);
    expect(live('polite')).toBe(BUILD);
  });

  it('a quick change that becomes a full publication says its first step', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={true} />);
    await fake.emit('progress', { step: 'upload' });
    expect(live('polite')).toBe('');
    await fake.emit('progress', { step: 'check' });
    expect(live('polite')).toBe(CHECK);
  });

  it('says the pull request that waits for the user at once, and clears it once merged', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    expect(live('assertive')).toBe('');
    await fake.emit('progress', { step: 'approve', link: 'https://github.com/olena/cafe/pull/4' });
    expect(live('assertive')).toMatch(/^In this project, changes reach the main branch only through a pull request\./);
    expect(live('polite')).toBe(CONNECT);
    await fake.emit('progress', { step: 'connect' });
    expect(live('assertive')).toBe('');
  });

  it('a quick change shows one entry until check turns it into the full list', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={true} />);
    expect(entries()).toEqual([`now ${UPLOAD}`]);
    await fake.emit('progress', { step: 'upload' });
    expect(entries()).toEqual([`now ${UPLOAD}`]);
    await fake.emit('progress', { step: 'check' });
    expect(entries()).toEqual([`now ${CHECK}`, `later ${CONNECT}`, `later ${BUILD}`]);
  });

  it('done marks every entry finished', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    await fake.emit('progress', { step: 'done' });
    expect(entries()).toEqual([`done ${CHECK}`, `done ${CONNECT}`, `done ${BUILD}`]);
  });

  it('ignores a malformed payload', async () => {
    render(<WorkingScreen lang="en" route="actions" quick={false} />);
    await fake.emit('progress', 'build');
    await fake.emit('progress', null);
    expect(entries()[0]).toBe(`now ${CHECK}`);
  });

  it.each(['uk', 'en'] as const)('names every entry it shows for every step the core sends (%s)', async (lang) => {
    for (const route of ['actions', 'direct'] as const) {
      for (const quick of route === 'actions' ? [true, false] : [false]) {
        const { unmount } = render(<WorkingScreen lang={lang} route={route} quick={quick} />);
        for (const step of ['upload', 'check', 'approve', 'connect', 'tools', 'build', 'upload', 'done']) {
          await fake.emit('progress', { step });
          const names = [...document.querySelectorAll('ol.steps b')].map((b) => b.textContent);
          expect(names.length).toBeGreaterThan(0);
          for (const name of names) expect(name, `${route} ${step}`).toMatch(/\p{L}/u);
          expect(new Set(names).size).toBe(names.length);
        }
        unmount();
      }
    }
  });

  it('ends its subscription when it goes, even when confirmed late', async () => {
    fake.holdSubscriptions = true;
    const { unmount } = render(<WorkingScreen lang="en" route="actions" quick={false} />);
    unmount();
    await fake.confirm();
    expect(fake.ended).toEqual(['progress']);
    await fake.emit('progress', { step: 'build' });
  });
});
