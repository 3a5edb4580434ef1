import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { fake } from './fakeBridge';
import { appOnList, button, project, projectList } from './helpers';

const address = 'https://cafe.kelvo.site';

describe('startPublish', () => {
  it('a quick change ends on the done screen with the back button, opening nothing and staying installed', async () => {
    const p = project({ address, password: 'old' });
    await appOnList(projectList([p]));
    fireEvent.click(button('Open to everyone'));
    expect(fake.argsOf('publish')).toEqual([{ owner: 'olena', name: 'cafe', protect: false }]);
    expect(screen.getByRole('heading', { name: 'Publishing' })).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Changing who can see it']);

    await fake.answer('publish', { address, password: null, manual: false });
    expect(screen.getByRole('heading', { name: 'Your site is online' })).toBeTruthy();
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
    expect(fake.callsOf('delete_self')).toHaveLength(0);
    fireEvent.click(button('Back to projects'));
    expect(fake.callsOf('projects')).toHaveLength(2);
  });

  it('a quick change that became a full publication still keeps the app', async () => {
    await appOnList(projectList([project({ address })]));
    fireEvent.click(button('Add a password'));
    await fake.emit('progress', { step: 'check' });
    await fake.answer('publish', { address: 'https://cafe-2.kelvo.site', password: 'pw', manual: false });
    expect(button('Back to projects')).toBeTruthy();
    expect(fake.callsOf('delete_self')).toHaveLength(0);
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
  });

  it.each([
    ['trash', 'yes'],
    ['dmg', 'dmg'],
  ])('a full publication opens the address and removes the app (%s)', async (answer) => {
    fake.hold('delete_self');
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.answer('publish', { address, password: null, manual: false });
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: address }]);
    expect(fake.argsOf('delete_self')).toEqual([{}]);
    expect(screen.getByText('Tidying Kelvopost away…')).toBeTruthy();
    await fake.answer('delete_self', answer);
    expect(screen.getByText('Kelvopost closes and leaves this computer in 15 s', { ignore: '.visually-hidden' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Back to projects' })).toBeNull();
  });

  it.each([
    ['dev', 'Kelvopost closes and leaves this computer in 30 s'],
    ['not-installed', 'Nothing to delete: close the window and eject the Kelvopost disk.'],
    ['trash-failed', 'Kelvopost couldn’t be deleted. Drag it to the Trash yourself.'],
  ])('a removal that fails with %s shows its state', async (code, text) => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('With a password'));
    expect(fake.argsOf('publish')).toEqual([{ owner: 'olena', name: 'cafe', protect: true }]);
    await fake.answer('publish', { address, password: 'Kx7-pw', manual: false });
    await fake.fail('delete_self', { code, detail: null });
    expect(screen.getByText(text, { ignore: '.visually-hidden' })).toBeTruthy();
  });

  it('the same button on a project published from this computer publishes from this computer and removes the app', async () => {
    await appOnList(projectList([project({ address, password: 'pw', manual: true })]));
    fireEvent.click(button('Open to everyone'));
    expect(fake.argsOf('publish_direct')).toEqual([{ owner: 'olena', name: 'cafe', protect: false }]);
    await fake.answer('publish_direct', { address, password: null, manual: true });
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: address }]);
    expect(fake.callsOf('delete_self')).toHaveLength(1);
  });

  it('automatic updates for a site published from this computer take the full GitHub route', async () => {
    await appOnList(projectList([project({ address, manual: true })]));
    fireEvent.click(button('Turn on automatic updates'));
    expect(fake.argsOf('publish')).toEqual([{ owner: 'olena', name: 'cafe', protect: false }]);
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
    await fake.answer('publish', { address, password: null, manual: false });
    expect(fake.callsOf('delete_self')).toHaveLength(1);
  });

  it('an answer without an address opens nothing', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.answer('publish', { address: '', password: null, manual: false });
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
    expect(fake.callsOf('delete_self')).toHaveLength(1);
  });

  it('an empty answer still ends on the done screen', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.answer('publish', null);
    expect(screen.getByRole('heading', { name: 'Your site is online' })).toBeTruthy();
    expect(document.querySelector('.value')).toBeNull();
    expect(fake.callsOf('delete_self')).toHaveLength(1);
  });

  it('github-signed-out leads to the plain sign-in screen and does not resume', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.fail('publish', { code: 'github-signed-out', detail: null });
    expect(screen.getByRole('heading', { name: 'Sign in to GitHub' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Skip: no automatic updates' })).toBeNull();
    fireEvent.click(button('Sign in with GitHub'));
    await fake.answer('github_sign_in', 'olena');
    expect(screen.getByRole('status')).toBeTruthy();
    expect(fake.callsOf('publish')).toHaveLength(1);
  });

  it('github-needs-workflow asks for the permission, then publishes through GitHub', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('With a password'));
    await fake.fail('publish', { code: 'github-needs-workflow', detail: null });
    expect(screen.getByRole('heading', { name: 'One more GitHub permission' })).toBeTruthy();
    fireEvent.click(button('Sign in with GitHub'));
    expect(screen.queryByRole('button', { name: 'Skip: no automatic updates' })).toBeNull();
    await fake.answer('github_sign_in', 'olena');
    expect(fake.argsOf('publish')).toEqual([
      { owner: 'olena', name: 'cafe', protect: true },
      { owner: 'olena', name: 'cafe', protect: true },
    ]);
  });

  it('a skip of the permission publishes the same project from this computer', async () => {
    await appOnList(projectList([project({ address, manual: true })]));
    fireEvent.click(button('Turn on automatic updates'));
    await fake.fail('publish', { code: 'github-needs-workflow', detail: null });
    fireEvent.click(button('Skip: no automatic updates'));
    expect(fake.argsOf('publish_direct')).toEqual([{ owner: 'olena', name: 'cafe', protect: false }]);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Getting the project from GitHub and checking it',
      'Building the site on this computer',
      'Putting the site online',
    ]);
  });

  it('other codes lead to the error screen with their message', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.fail('publish', { code: 'secrets', detail: '.env' });
    expect(screen.getByRole('heading', { name: 'That didn’t work' })).toBeTruthy();
    expect(screen.getByText(/We found what looks like a password or key/)).toBeTruthy();
    fireEvent.click(button('Try again'));
    expect(fake.argsOf('publish')).toHaveLength(2);
    expect(screen.getByRole('heading', { name: 'Publishing' })).toBeTruthy();
  });

  it('a new publication shows a fresh working screen', async () => {
    await appOnList(projectList([project()]));
    fireEvent.click(button('Publish for everyone'));
    await fake.emit('progress', { step: 'build' });
    expect(document.querySelectorAll('.steps .done')).toHaveLength(2);
    await fake.fail('publish', { code: 'build-slow', detail: null });
    fireEvent.click(button('Try again'));
    expect(document.querySelectorAll('.steps .done')).toHaveLength(0);
    expect(document.querySelector('.steps .now')!.textContent).toBe('Getting the project from GitHub and checking it');
  });
});
