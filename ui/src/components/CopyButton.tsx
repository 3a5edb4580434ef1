import { useEffect, useState } from 'react';
import { texts, type Lang } from '../texts';

const COPIED_FOR_MS = 1600;

export function CopyButton({ lang, text }: { lang: Lang; text: string }) {
  const [copied, setCopied] = useState(false);
  // Timed from the first success: copying again while the label shows does not extend it. The
  // timer goes with the button.
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    let writing: Promise<void>;
    try {
      writing = navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    writing.then(
      () => setCopied(true),
      () => {},
    );
  };
  return (
    <button type="button" onClick={copy}>
      {copied ? texts[lang].copied : texts[lang].copy}
    </button>
  );
}
