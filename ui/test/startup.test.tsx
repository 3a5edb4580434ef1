import { act, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { fake } from './fakeBridge';

it('applies the stored theme before the first frame, cancels drops and shows the page', async () => {
  localStorage.setItem('kelvopost.theme', 'dark');
  localStorage.setItem('kelvopost.lang', 'en');
  const root = document.createElement('div');
  root.id = 'root';
  document.body.append(root);
  await act(async () => {
    await import('../src/main');
  });
  expect(document.documentElement.dataset.theme).toBe('dark');
  expect(screen.getByRole('status', { name: 'One moment…' })).toBeTruthy();
  expect(fake.commands()).toContain('github_account');

  for (const type of ['dragover', 'drop']) {
    const event = new Event(type, { cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  }
  root.remove();
});
