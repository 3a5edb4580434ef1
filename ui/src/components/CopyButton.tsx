import { useState } from 'react';
import { texts, type Lang } from '../texts';

const COPIED_FOR_MS = 1600;

export function CopyButton({ lang, text }: { lang: Lang; text: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    let writing: Promise<void>;
    try {
      writing = navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    // Each success starts its own timer; the first to end restores the label.
    writing.then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_FOR_MS);
      },
      () => {},
    );
  };
  return (
    <button type="button" onClick={copy}>
      {copied ? texts[lang].copied : texts[lang].copy}
    </button>
  );
}
