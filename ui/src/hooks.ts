import { useEffect, useRef, type DependencyList } from 'react';

/** The value of the latest render, for callbacks that outlive the render that made them. */
export function useLatest<T>(value: T): { readonly current: T } {
  const latest = useRef(value);
  useEffect(() => {
    latest.current = value;
  });
  return latest;
}

/**
 * An effect whose answers may come late: `live()` stays true until the component goes or the
 * effect runs again for new dependencies, so an answer for a screen that has gone changes nothing.
 * What the effect returns still runs as its clean-up.
 */
export function useLiveEffect(effect: (live: () => boolean) => void | (() => void), deps: DependencyList): void {
  useEffect(() => {
    let live = true;
    const end = effect(() => live);
    return () => {
      live = false;
      if (typeof end === 'function') end();
    };
  }, deps);
}

type Subscribe<T> = (handler: (payload: T) => void) => Promise<() => void>;

/**
 * Keeps an event subscription for as long as the component is shown. A confirmation that
 * arrives after the component has gone ends the subscription at once, and late events are dropped.
 */
export function useSubscription<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): void {
  const latest = useLatest(handler);
  useLiveEffect(
    (live) => {
      let unsubscribe: (() => void) | null = null;
      subscribe((payload) => {
        if (live()) latest.current(payload);
      }).then(
        (end) => {
          if (live()) unsubscribe = end;
          else end();
        },
        () => {},
      );
      return () => unsubscribe?.();
    },
    [subscribe],
  );
}
