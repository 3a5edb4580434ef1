import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { DoneScreen, removalState } from '../src/screens/DoneScreen';
import type { Removal, Site } from '../src/types';
import { fake } from './fakeBridge';
import { button } from './helpers';
import { clipboard } from './setup';

const open: Site = { address: 'https://cafe.kelvo.site', password: null, manual: false };
const locked: Site = { address: 'https://cafe.kelvo.site', password: 'Kx7-mint-42', manual: false };

function shownSeconds(): string | null {
  return document.querySelector('.count')?.textContent ?? null;
}

/** The sentence beside the seconds box. */
function shownSentence(): string | null {
  return document.querySelector('.countdown span:not(.count)')?.textContent ?? null;
}

/** What the panel's live region holds: what screen readers were last told. */
function announced(): string | null {
  return document.querySelector('.more [aria-live="polite"]')?.textContent ?? null;
}

/** Lets time pass in small steps, so each timer the screen sets after a render gets its turn. */
async function tick(ms: number) {
  for (let passed = 0; passed < ms; passed += 100) {
    await act(async () => vi.advanceTimersByTime(100));
  }
}

describe('done screen', () => {
  it('shows the address without the scheme but copies and opens the whole address', async () => {
    render(<DoneScreen lang="en" site={locked} deleted="no" onBack={() => {}} />);
    expect(document.querySelector('.value .mono')!.textContent).toBe('cafe.kelvo.site');
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Copy' })[0]));
    expect(clipboard.texts).toEqual(['https://cafe.kelvo.site']);
    fireEvent.click(button('Open'));
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: 'https://cafe.kelvo.site' }]);
    expect(screen.getByRole('heading', { name: 'Password' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Copy' })[0]));
    expect(clipboard.texts[1]).toBe('Kx7-mint-42');
    expect(screen.getByText(/Send it with the link/)).toBeTruthy();
  });

  it('a site without a password shows no password heading, row or hint', () => {
    render(<DoneScreen lang="en" site={open} deleted="no" onBack={() => {}} />);
    expect(screen.queryByRole('heading', { name: 'Password' })).toBeNull();
    expect(document.querySelectorAll('.value')).toHaveLength(1);
    expect(screen.queryByText(/Send it with the link/)).toBeNull();
  });

  it('says how a site from this computer is updated', () => {
    render(<DoneScreen lang="uk" site={{ ...open, manual: true }} deleted="no" onBack={() => {}} />);
    expect(screen.getByText('Сайт опубліковано з цього комп’ютера, тож сам із GitHub він не оновлюється.')).toBeTruthy();
  });

  it('moves focus to its heading', () => {
    render(<DoneScreen lang="en" site={open} deleted="deleting" onBack={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Your site is online' }));
  });

  it('the back button is there only without removal', () => {
    const onBack = vi.fn();
    const { rerender } = render(<DoneScreen lang="en" site={open} deleted="no" onBack={onBack} />);
    fireEvent.click(button('Back to projects'));
    expect(onBack).toHaveBeenCalledTimes(1);
    rerender(<DoneScreen lang="en" site={open} deleted="deleting" onBack={onBack} />);
    expect(screen.queryByRole('button', { name: 'Back to projects' })).toBeNull();
  });
});

describe('removal panel', () => {
  it.each([
    [open, 15],
    [locked, 30],
  ])('counts down from the number fixed while deleting and quits after 0', async (site, start) => {
    vi.useFakeTimers();
    const { rerender } = render(<DoneScreen lang="en" site={site} deleted="deleting" onBack={() => {}} />);
    expect(screen.getByText('Tidying Kelvopost away…')).toBeTruthy();
    await tick(5000);
    expect(shownSeconds()).toBeNull();
    expect(announced()).toBe('');
    rerender(<DoneScreen lang="en" site={site} deleted="yes" onBack={() => {}} />);
    expect(shownSeconds()).toBe(String(start));
    expect(shownSentence()).toBe(`Kelvopost closes and leaves this computer in ${start} s`);
    // Screen readers hear the start and the last seconds, not every second.
    expect(document.querySelector('.countdown')!.hasAttribute('aria-live')).toBe(false);
    expect(announced()).toBe(`Kelvopost closes and leaves this computer in ${start} s`);
    await tick(1000);
    expect(shownSeconds()).toBe(String(start - 1));
    expect(shownSentence()).toBe(`Kelvopost closes and leaves this computer in ${start - 1} s`);
    expect(announced()).toBe(`Kelvopost closes and leaves this computer in ${start} s`);
    await tick((start - 7) * 1000);
    expect(shownSeconds()).toBe('6');
    expect(announced()).toBe(`Kelvopost closes and leaves this computer in ${start} s`);
    await tick(1000);
    expect(announced()).toBe('Kelvopost closes and leaves this computer in 5 s');
    await tick(4000);
    expect(shownSeconds()).toBe('1');
    expect(announced()).toBe('Kelvopost closes and leaves this computer in 5 s');
    expect(fake.callsOf('quit')).toHaveLength(0);
    await tick(1000);
    expect(shownSeconds()).toBe('0');
    expect(fake.argsOf('quit')).toEqual([{}]);
    await tick(5000);
    expect(shownSeconds()).toBe('0');
    expect(fake.callsOf('quit')).toHaveLength(1);
  });

  it.each<[Removal, boolean]>([
    ['yes', true],
    ['dmg', true],
    ['dev', true],
    ['deleting', false],
    ['not-installed', false],
    ['failed', false],
  ])('state %s counts down and quits: %s', async (deleted, counts) => {
    vi.useFakeTimers();
    render(<DoneScreen lang="en" site={{ ...open, manual: true }} deleted={deleted} onBack={() => {}} />);
    await tick(20_000);
    expect(fake.callsOf('quit').length > 0).toBe(counts);
    expect(screen.queryByText(/To update the site later/) !== null).toBe(counts);
    expect(screen.queryByRole('button', { name: 'Back to projects' })).toBeNull();
  });

  it('shows the texts of the states that do not count, and announces a failed removal', () => {
    const { rerender } = render(<DoneScreen lang="en" site={open} deleted="not-installed" onBack={() => {}} />);
    expect(screen.getByText(/Nothing to delete/).className).toBe('muted');
    expect(announced()).toBe('');
    rerender(<DoneScreen lang="en" site={open} deleted="failed" onBack={() => {}} />);
    expect(screen.getByText(/couldn’t be deleted/).className).toBe('problem');
    expect(screen.getByRole('alert').textContent).toBe('Kelvopost couldn’t be deleted. Drag it to the Trash yourself.');
  });

  it('deletedManual shows only for a site published from this computer', () => {
    render(<DoneScreen lang="en" site={open} deleted="yes" onBack={() => {}} />);
    expect(screen.queryByText(/To update the site later/)).toBeNull();
  });

  it('keeps counting in the other language', async () => {
    vi.useFakeTimers();
    const { rerender } = render(<DoneScreen lang="en" site={open} deleted="yes" onBack={() => {}} />);
    await tick(3000);
    rerender(<DoneScreen lang="uk" site={open} deleted="yes" onBack={() => {}} />);
    expect(shownSentence()).toBe('Kelvopost закриється й\u00a0зникне з\u00a0цього комп’ютера через 12 с');
    expect(announced()).toBe('Kelvopost закриється й\u00a0зникне з\u00a0цього комп’ютера через 15 с');
  });

  it.each([
    ['dev', 'dev'],
    ['not-installed', 'not-installed'],
    ['no-bundle', 'failed'],
    ['unknown', 'failed'],
  ])('removalState(%s) is %s', (code, state) => {
    expect(removalState(code)).toBe(state);
  });
});
