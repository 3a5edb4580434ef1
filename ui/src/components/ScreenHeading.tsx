import { useLayoutEffect, useRef, type ReactNode } from 'react';

/**
 * A ref whose element takes focus when it first shows; the element needs tabIndex -1. Focus moves
 * in the same commit that shows it: a passive effect runs after paint when the change came from a
 * promise, and a key pressed in between would go from the page's body.
 */
export function useFocusWhenShown<T extends HTMLElement>() {
  const element = useRef<T>(null);
  useLayoutEffect(() => {
    element.current?.focus();
  }, []);
  return element;
}

/**
 * A screen's heading. Focus moves to it when it first shows, so a keyboard or screen-reader
 * user starts reading the new screen instead of being left on the page's body.
 */
export function ScreenHeading({ children }: { children: ReactNode }) {
  const heading = useFocusWhenShown<HTMLHeadingElement>();
  return (
    <h1 ref={heading} tabIndex={-1}>
      {children}
    </h1>
  );
}
