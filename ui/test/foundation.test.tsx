import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import * as commands from '../src/commands';
import { CopyButton } from '../src/components/CopyButton';
import { Spinner } from '../src/components/Spinner';
import { initialLanguage, storeLanguage } from '../src/language';
import { applyTheme, storedTheme, ThemeSwitch } from '../src/theme';
import { relativeTime } from '../src/time';
import { fake } from './fakeBridge';
import { button } from './helpers';
import { clipboard, colourScheme } from './setup';

describe('command functions', () => {
  it('opens only https addresses, through the link opener', () => {
    commands.openUrl('https://cafe.kelvo.site');
    commands.openUrl('file:///etc/passwd');
    commands.openUrl('javascript:alert(1)');
    expect(fake.argsOf('plugin:opener|open_url')).toEqual([{ url: 'https://cafe.kelvo.site' }]);
  });

  it('ignores a failed opening', async () => {
    fake.respond('plugin:opener|open_url', () => {
      throw 'refused';
    });
    commands.openUrl('https://x.example');
    await act(async () => {});
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(1);
  });

  it('onProgress and onGithubCode hand each payload over until unsubscribed', async () => {
    const steps: unknown[] = [];
    const codes: unknown[] = [];
    const endProgress = await commands.onProgress((p) => steps.push(p));
    const endCode = await commands.onGithubCode((c) => codes.push(c));
    await fake.emit('progress', { step: 'approve', link: 'https://github.com/o/n/pull/1' });
    await fake.emit('github-code', 'ABCD-1234');
    endProgress();
    endCode();
    await fake.emit('progress', { step: 'build' });
    await fake.emit('github-code', 'WXYZ-0000');
    expect(steps).toEqual([{ step: 'approve', link: 'https://github.com/o/n/pull/1' }]);
    expect(codes).toEqual(['ABCD-1234']);
    expect(fake.ended).toEqual(['progress', 'github-code']);
  });
});

describe('asProblem', () => {
  it.each([
    [{ code: 'github-signed-out', detail: null }, { code: 'github-signed-out', detail: null }],
    [{ code: 'network', detail: '' }, { code: 'network', detail: '' }],
    ['Command frob not found', { code: 'unknown', detail: 'Command frob not found' }],
    [null, { code: 'unknown', detail: 'null' }],
    [undefined, { code: 'unknown', detail: 'undefined' }],
    [42, { code: 'unknown', detail: '42' }],
    [{ message: 'no code' }, { code: 'unknown', detail: '[object Object]' }],
  ])('%j becomes %j', (error, problem) => {
    expect(commands.asProblem(error)).toEqual(problem);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  it.each([
    [ago(30), 'en', 'this minute'],
    [ago(-30), 'en', 'this minute'],
    [ago(90), 'en', '1 minute ago'],
    [ago(150), 'en', '2 minutes ago'],
    [ago(3 * 3600), 'en', '3 hours ago'],
    [ago(86_400), 'en', 'yesterday'],
    [ago(29 * 86_400), 'en', '29 days ago'],
    [ago(30 * 86_400), 'en', 'last month'],
    [ago(400 * 86_400), 'en', 'last year'],
    [ago(-7200), 'en', 'in 2 hours'],
    [ago(30), 'uk', 'цієї хвилини'],
    [ago(86_400), 'uk', 'учора'],
    [ago(150), 'uk', '2 хвилини тому'],
    ['not a time', 'en', ''],
    ['', 'uk', ''],
  ] as const)('%s in %s is "%s"', (time, lang, phrase) => {
    expect(relativeTime(time, lang, now)).toBe(phrase);
  });

  it('gives an empty text for a value that is not text', () => {
    expect(relativeTime(null, 'en', now)).toBe('');
  });
});

describe('language', () => {
  it.each([
    [null, 'uk-UA', 'uk'],
    [null, 'UK', 'uk'],
    [null, 'en-GB', 'en'],
    [null, 'ru', 'en'],
    ['en', 'uk-UA', 'en'],
    ['uk', 'en-US', 'uk'],
    ['de', 'uk', 'uk'],
    ['de', 'fr', 'en'],
  ])('stored %s with browser language %s starts in %s', (stored, browser, expected) => {
    if (stored) localStorage.setItem('kelvopost.lang', stored);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
    expect(initialLanguage()).toBe(expected);
  });

  it('storeLanguage writes the key and the document language', () => {
    storeLanguage('en');
    expect(localStorage.getItem('kelvopost.lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('theme', () => {
  it.each([
    [null, 'light'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['auto', 'auto'],
    ['system', 'light'],
  ])('stored %s reads as %s', (stored, choice) => {
    if (stored) localStorage.setItem('kelvopost.theme', stored);
    expect(storedTheme()).toBe(choice);
  });

  it('applyTheme follows the system only for auto', () => {
    colourScheme.dark = true;
    applyTheme('light');
    expect(document.documentElement.dataset.theme).toBe('light');
    applyTheme('auto');
    expect(document.documentElement.dataset.theme).toBe('dark');
    localStorage.setItem('kelvopost.theme', 'dark');
    colourScheme.dark = false;
    applyTheme();
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('a first launch is light and stores light', () => {
    colourScheme.dark = true;
    render(<ThemeSwitch lang="en" />);
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem('kelvopost.theme')).toBe('light');
  });

  it('cycles light, dark, auto and back, changing symbol, name, tooltip and storage', () => {
    render(<ThemeSwitch lang="en" />);
    const seen = [];
    for (let i = 0; i < 4; i++) {
      const b = screen.getByRole('button');
      seen.push([b.textContent, b.getAttribute('title'), b.getAttribute('aria-label'), localStorage.getItem('kelvopost.theme')]);
      fireEvent.click(b);
    }
    expect(seen).toEqual([
      ['\u2600\uFE0ELight', 'Theme: Light. Click for Dark.', 'Theme: Light. Click for Dark.', 'light'],
      ['\u263EDark', 'Theme: Dark. Click for Auto.', 'Theme: Dark. Click for Auto.', 'dark'],
      ['\u25D0Auto', 'Theme: Auto. Click for Light.', 'Theme: Auto. Click for Light.', 'auto'],
      ['\u2600\uFE0ELight', 'Theme: Light. Click for Dark.', 'Theme: Light. Click for Dark.', 'light'],
    ]);
  });

  it('speaks Ukrainian in its tooltip', () => {
    localStorage.setItem('kelvopost.theme', 'dark');
    render(<ThemeSwitch lang="uk" />);
    expect(screen.getByRole('button').getAttribute('title')).toBe('Тема: Темна. Натисни, щоб вибрати «Авто».');
    expect(screen.getByRole('button').textContent).toBe('\u263EТемна');
  });

  it('follows the system while auto, and stops once the choice leaves auto', () => {
    localStorage.setItem('kelvopost.theme', 'auto');
    render(<ThemeSwitch lang="en" />);
    expect(document.documentElement.dataset.theme).toBe('light');
    act(() => colourScheme.set(true));
    expect(document.documentElement.dataset.theme).toBe('dark');
    act(() => colourScheme.set(false));
    expect(document.documentElement.dataset.theme).toBe('light');
    fireEvent.click(screen.getByRole('button')); // to light
    expect(colourScheme.listeners.size).toBe(0);
    act(() => colourScheme.set(true));
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('removes the system listener when the switch goes', () => {
    localStorage.setItem('kelvopost.theme', 'auto');
    const { unmount } = render(<ThemeSwitch lang="en" />);
    expect(colourScheme.listeners.size).toBe(1);
    unmount();
    expect(colourScheme.listeners.size).toBe(0);
  });
});

describe('CopyButton', () => {
  it('copies, shows the confirmation for 1.6 s, and the first timer restores the label', async () => {
    vi.useFakeTimers();
    render(<CopyButton lang="en" text="s3cret" />);
    await act(async () => fireEvent.click(button('Copy')));
    expect(clipboard.texts).toEqual(['s3cret']);
    expect(button('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(button('Copied')));
    await act(async () => vi.advanceTimersByTime(599));
    expect(button('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(button('Copy')).toBeTruthy();
  });

  it('takes its timer with it when it goes', async () => {
    vi.useFakeTimers();
    const { unmount } = render(<CopyButton lang="en" text="s3cret" />);
    await act(async () => fireEvent.click(button('Copy')));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('leaves the label alone when the write fails', async () => {
    clipboard.fail = true;
    render(<CopyButton lang="uk" text="x" />);
    await act(async () => fireEvent.click(button('Скопіювати')));
    expect(button('Скопіювати')).toBeTruthy();
  });
});

it('Spinner is a status with its label', () => {
  render(<Spinner label="One moment…" />);
  expect(screen.getByRole('status', { name: 'One moment…' })).toBeTruthy();
});
