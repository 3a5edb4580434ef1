// The real bridge module against a stand-in for the shell's window.__KELVO__.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { githubWeb, invoke, listen } = await vi.importActual<typeof import('../src/bridge')>('../src/bridge');

interface Posted {
  command: string;
  args: Record<string, unknown>;
}

let posted: Posted[];
let callbacks: Map<number, (message: unknown) => void>;
let answers: Map<string, { ok: boolean; value: unknown }>;
let order: string[];

beforeEach(() => {
  posted = [];
  callbacks = new Map();
  answers = new Map([['plugin:event|listen', { ok: true, value: 7 }]]);
  order = [];
  let next = 100;
  window.__KELVO__ = {
    invoke: (command, args) => {
      posted.push({ command, args });
      order.push(command);
      const answer = answers.get(command) ?? { ok: true, value: null };
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
    transformCallback: (fn) => {
      const id = next++;
      callbacks.set(id, fn as (message: unknown) => void);
      return id;
    },
    unregisterCallback: (id) => {
      order.push(`unregister ${id}`);
      callbacks.delete(id);
    },
  };
});

afterEach(() => {
  delete window.__KELVO__;
});

describe('bridge', () => {
  it('passes a command and its arguments through and hands back the answer', async () => {
    answers.set('github_account', { ok: true, value: 'olena' });
    await expect(invoke('github_account', {})).resolves.toBe('olena');
    expect(posted).toEqual([{ command: 'github_account', args: {} }]);
  });

  it('rejects with the error exactly as the shell gave it', async () => {
    answers.set('publish', { ok: false, value: { code: 'network', detail: null } });
    await expect(invoke('publish', { owner: 'o', name: 'n', protect: false })).rejects.toEqual({ code: 'network', detail: null });
  });

  it('rejects instead of throwing when the shell is missing', async () => {
    delete window.__KELVO__;
    await expect(invoke('quit')).rejects.toBeTruthy();
  });

  it('subscribes with a registered callback and delivers payloads', async () => {
    const payloads: unknown[] = [];
    const end = await listen('progress', (p) => payloads.push(p));
    expect(posted).toEqual([
      { command: 'plugin:event|listen', args: { event: 'progress', target: { kind: 'Any' }, handler: 100 } },
    ]);
    callbacks.get(100)!({ event: 'progress', id: 7, payload: { step: 'build' } });
    expect(payloads).toEqual([{ step: 'build' }]);

    end();
    end();
    expect(order).toEqual(['plugin:event|listen', 'unregister 100', 'plugin:event|unlisten']);
    expect(posted[1]).toEqual({ command: 'plugin:event|unlisten', args: { event: 'progress', eventId: 7 } });
  });

  it('drops the callback when the shell refuses the subscription', async () => {
    answers.set('plugin:event|listen', { ok: false, value: 'not allowed' });
    await expect(listen('github-code', () => {})).rejects.toBe('not allowed');
    expect(callbacks.size).toBe(0);
  });

  it.each([
    ['https://github.com', 'https://github.com'],
    ['http://127.0.0.1:20000//', 'http://127.0.0.1:20000'],
    [42, ''],
    [undefined, ''],
  ])("takes GitHub's website %j from the shell's settings as %j", (web, expected) => {
    window.__KELVO__ = { ...window.__KELVO__!, settings: { github_web: web } };
    expect(githubWeb()).toBe(expected);
    delete window.__KELVO__;
    expect(githubWeb()).toBe('');
  });
});
