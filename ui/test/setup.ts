import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { fake } from './fakeBridge';

vi.mock('../src/bridge', async () => {
  const actual = await vi.importActual<typeof import('../src/bridge')>('../src/bridge');
  const { fake } = await import('./fakeBridge');
  // The settings are read from window.__KELVO__ as in the shell; fake.setGithubWeb puts them there.
  return { invoke: fake.invoke, listen: fake.listen, githubWeb: actual.githubWeb };
});

// What waits for the page's first frame starts at once: the tests follow the screens, not frames
// (test/frame.test.ts holds the wait itself).
vi.mock('../src/frame', () => ({
  afterFirstFrameShown: (work: () => void) => {
    work();
    return () => {};
  },
}));

/** The system's dark-mode preference, switchable by tests. */
export const colourScheme = {
  dark: false,
  listeners: new Set<() => void>(),
  set(dark: boolean) {
    this.dark = dark;
    for (const listener of [...this.listeners]) listener();
  },
};

export const clipboard = { texts: [] as string[], fail: false };

beforeEach(() => {
  fake.reset();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.lang = '';
  colourScheme.dark = false;
  colourScheme.listeners.clear();
  clipboard.texts = [];
  clipboard.fail = false;
  window.matchMedia = (query: string) => {
    const list = {
      media: query,
      get matches() {
        return query === '(prefers-color-scheme: dark)' && colourScheme.dark;
      },
      addEventListener: (_: string, listener: () => void) => colourScheme.listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => colourScheme.listeners.delete(listener),
    };
    return list as unknown as MediaQueryList;
  };
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if (clipboard.fail) return Promise.reject(new Error('denied'));
        clipboard.texts.push(text);
        return Promise.resolve();
      },
    },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
