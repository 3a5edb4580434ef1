// The only module that talks to the shell's script interface (window.__KELVO__); tests replace it.

interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

interface KelvoBridge {
  /** The program's build-time settings that the page needs, as the shell hands them over. */
  settings?: { github_web?: unknown };
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (message: EventMessage) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __KELVO__?: KelvoBridge;
  }
}

function shell(): KelvoBridge {
  const bridge = window.__KELVO__;
  if (!bridge) throw 'the Kelvopost shell is not available';
  return bridge;
}

/** GitHub's website from the program's settings, without a trailing slash; empty when unknown. */
export function githubWeb(): string {
  const web = window.__KELVO__?.settings?.github_web;
  return typeof web === 'string' ? web.replace(/\/+$/, '') : '';
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shell().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a shell event; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = shell();
  const callbackId = bridge.transformCallback((message) => handler(message.payload as T));
  let eventId: unknown;
  try {
    eventId = await bridge.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (error) {
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    bridge.unregisterCallback(callbackId);
    bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
