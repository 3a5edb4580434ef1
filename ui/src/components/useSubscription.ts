import { useEffect, useRef } from 'react';

type Subscribe<T> = (handler: (payload: T) => void) => Promise<() => void>;

/**
 * Keeps an event subscription for as long as the component is shown. A confirmation that
 * arrives after the component has gone ends the subscription at once, and late events are dropped.
 */
export function useSubscription<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let gone = false;
    let unsubscribe: (() => void) | null = null;
    subscribe((payload) => {
      if (!gone) latest.current(payload);
    }).then(
      (end) => {
        if (gone) end();
        else unsubscribe = end;
      },
      () => {},
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, [subscribe]);
}
