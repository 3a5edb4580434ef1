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

describe('working screen', () => {
  it('GitHub Actions route: the steps follow the events, with the build hint', async () => {
    render(<WorkingScreen lang="en" quick={false} direct={false} />);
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
    render(<WorkingScreen lang="en" quick={false} direct={false} />);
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
    render(<WorkingScreen lang="uk" quick={false} direct={false} />);
    await fake.emit('progress', { step: 'approve' });
    expect(document.querySelector('.approve')).not.toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('from this computer: three entries, a tools event inserts tools as current with its hint, no build hint', async () => {
    render(<WorkingScreen lang="en" quick={false} direct={true} />);
    expect(entries()).toEqual([`now ${CHECK}`, `later ${BUILD}`, `later ${UPLOAD}`]);
    await fake.emit('progress', { step: 'tools' });
    expect(entries()).toEqual([`done ${CHECK}`, `now ${TOOLS}`, `later ${BUILD}`, `later ${UPLOAD}`]);
    expect(screen.getByText('A minute or two the first time.')).toBeTruthy();
    await fake.emit('progress', { step: 'build' });
    expect(entries()).toEqual([`done ${CHECK}`, `done ${TOOLS}`, `now ${BUILD}`, `later ${UPLOAD}`]);
    expect(screen.queryByText(/Usually a minute or two/)).toBeNull();
    await fake.emit('progress', { step: 'upload' });
    expect(entries()[3]).toBe(`now ${UPLOAD}`);
  });

  it('a quick change shows one entry until check turns it into the full list', async () => {
    render(<WorkingScreen lang="en" quick={true} direct={false} />);
    expect(entries()).toEqual([`now ${UPLOAD}`]);
    await fake.emit('progress', { step: 'upload' });
    expect(entries()).toEqual([`now ${UPLOAD}`]);
    await fake.emit('progress', { step: 'check' });
    expect(entries()).toEqual([`now ${CHECK}`, `later ${CONNECT}`, `later ${BUILD}`]);
  });

  it('done marks every entry finished', async () => {
    render(<WorkingScreen lang="en" quick={false} direct={false} />);
    await fake.emit('progress', { step: 'done' });
    expect(entries()).toEqual([`done ${CHECK}`, `done ${CONNECT}`, `done ${BUILD}`]);
  });

  it('ignores a malformed payload', async () => {
    render(<WorkingScreen lang="en" quick={false} direct={false} />);
    await fake.emit('progress', 'build');
    await fake.emit('progress', null);
    expect(entries()[0]).toBe(`now ${CHECK}`);
  });

  it('ends its subscription when it goes, even when confirmed late', async () => {
    fake.holdSubscriptions = true;
    const { unmount } = render(<WorkingScreen lang="en" quick={false} direct={false} />);
    unmount();
    await fake.confirm();
    expect(fake.ended).toEqual(['progress']);
    await fake.emit('progress', { step: 'build' });
  });
});
