import { useEffect, useRef, type ReactNode } from 'react';

/**
 * A screen's heading. Focus moves to it when it first shows, so a keyboard or screen-reader
 * user starts reading the new screen instead of being left on the page's body.
 */
export function ScreenHeading({ children }: { children: ReactNode }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    heading.current?.focus();
  }, []);
  return (
    <h1 ref={heading} tabIndex={-1}>
      {children}
    </h1>
  );
}
