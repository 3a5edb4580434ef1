// A stand-in for the shell: records every command, lets a test answer it, and delivers events.
import { act } from '@testing-library/react';

export interface Call {
  command: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

type Responder = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  calls: Call[] = [];
  /** Events whose subscription was ended, in order. */
  ended: string[] = [];
  /** While set, subscriptions wait for confirm() instead of being confirmed at once. */
  holdSubscriptions = false;
  private held: (() => void)[] = [];
  private responders = new Map<string, Responder>();
  private handlers = new Map<string, Set<(payload: unknown) => void>>();

  reset(): void {
    this.calls = [];
    this.ended = [];
    this.holdSubscriptions = false;
    this.setGithubWeb('https://github.com');
    this.held = [];
    this.responders.clear();
    this.handlers.clear();
    // Calls that every screen makes in passing; tests override them where they matter.
    this.respond('plugin:app|version', () => '2.4.6');
    this.respond('plugin:opener|open_url', () => null);
    this.respond('keep_on_top', () => null);
  }

  /** GitHub's website as the shell hands it over in its settings; undefined: no settings. */
  setGithubWeb(web: unknown): void {
    const shell = { settings: { github_web: web } };
    (window as unknown as { __KELVO__: unknown }).__KELVO__ = web === undefined ? undefined : shell;
  }

  /** Answers every later call of the command at once: the responder's value, or its throw as a failure. */
  respond(command: string, responder: Responder): void {
    this.responders.set(command, responder);
  }

  /** Leaves calls of the command pending, for answer() and fail(). */
  hold(command: string): void {
    this.responders.delete(command);
  }

  invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call: Call = {
        command,
        args,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value);
        },
        reject: (error) => {
          call.settled = true;
          reject(error);
        },
      };
      this.calls.push(call);
      const responder = this.responders.get(command);
      if (!responder) return;
      try {
        call.resolve(responder(args));
      } catch (error) {
        call.reject(error);
      }
    });

  listen = (event: string, handler: (payload: unknown) => void): Promise<() => void> => {
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    const end = () => {
      set.delete(handler);
      this.ended.push(event);
    };
    return new Promise((resolve) => {
      if (this.holdSubscriptions) this.held.push(() => resolve(end));
      else resolve(end);
    });
  };

  /** Confirms the subscriptions held so far. */
  async confirm(): Promise<void> {
    const held = this.held;
    this.held = [];
    await act(async () => held.forEach((confirm) => confirm()));
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await act(async () => {
      for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
    });
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  argsOf(command: string): Record<string, unknown>[] {
    return this.callsOf(command).map((call) => call.args);
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  private pending(command: string): Call {
    const call = this.calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no pending call of ${command}; calls so far: ${this.commands().join(', ')}`);
    return call;
  }

  async answer(command: string, value: unknown): Promise<void> {
    const call = this.pending(command);
    await act(async () => call.resolve(value));
  }

  async fail(command: string, error: unknown): Promise<void> {
    const call = this.pending(command);
    await act(async () => call.reject(error));
  }
}

export const fake = new FakeBridge();
