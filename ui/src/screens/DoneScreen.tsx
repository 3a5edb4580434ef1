import { Fragment, useEffect, useRef, useState } from 'react';
import { openUrl, quit } from '../commands';
import { CopyButton } from '../components/CopyButton';
import { ScreenHeading } from '../components/ScreenHeading';
import { texts, type Lang } from '../texts';
import { hasText, withoutScheme, type Removal, type Site } from '../types';

/** The removal state for a failed removal of the app. */
export function removalState(code: string): Removal {
  return code === 'dev' || code === 'not-installed' ? code : 'failed';
}

const COUNTING: Removal[] = ['yes', 'dmg', 'dev'];
// Screen readers hear the countdown when it starts and once more this many seconds before the end.
const WARN_AT = 5;

export function RemovalPanel({ lang, site, deleted }: { lang: Lang; site: Site; deleted: Removal }) {
  const t = texts[lang];
  // Fixed once, when the panel first shows; later removal states keep it.
  const [start] = useState(() => (hasText(site.password) ? 30 : 15));
  const [seconds, setSeconds] = useState(start);
  const quitCalled = useRef(false);
  const counting = COUNTING.includes(deleted);

  useEffect(() => {
    if (!counting) return;
    if (seconds <= 0) {
      if (!quitCalled.current) {
        quitCalled.current = true;
        quit().catch(() => {});
      }
      return;
    }
    const timer = setTimeout(() => setSeconds((left) => left - 1), 1000);
    return () => clearTimeout(timer);
  }, [counting, seconds]);

  // The seconds announced last: the visible count changes every second and is not announced.
  const spoken = !counting ? null : seconds > WARN_AT ? start : WARN_AT;

  return (
    <div className="more">
      {deleted === 'deleting' && <p className="muted">{t.deleting}</p>}
      {counting && site.manual && <p className="muted">{t.deletedManual}</p>}
      {counting && (
        <div className="countdown">
          <span className="count">{seconds}</span>
          <span>{t.countdown(seconds)}</span>
        </div>
      )}
      {deleted === 'not-installed' && <p className="muted">{t.deleteNotInstalled}</p>}
      {deleted === 'failed' && (
        <p className="problem" role="alert">
          {t.deleteFailed}
        </p>
      )}
      <p className="visually-hidden" aria-live="polite">
        {spoken === null ? '' : t.countdown(spoken)}
      </p>
    </div>
  );
}

/**
 * The address with a break allowed before each dot and hyphen: a wrapped line that starts with
 * one reads as the same address going on. The breaks add no characters to copy.
 */
function Address({ text }: { text: string }) {
  const parts = text.split(/(?=[.-])/);
  return (
    <span className="mono">
      {parts.map((part, index) => (
        <Fragment key={index}>
          {index > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </span>
  );
}

interface Props {
  lang: Lang;
  site: Site;
  deleted: Removal;
  onBack: () => void;
}

export function DoneScreen({ lang, site, deleted, onBack }: Props) {
  const t = texts[lang];
  const address = hasText(site.address) ? site.address : null;
  const password = hasText(site.password) ? site.password : null;
  return (
    <section className="card narrow">
      <span className="ball" aria-hidden="true" />
      <ScreenHeading>{t.doneTitle}</ScreenHeading>
      <p className="muted">{site.manual ? t.doneManualText : t.doneText}</p>
      {address && (
        <div className="value">
          <Address text={withoutScheme(address)} />
          <span className="value-buttons">
            <CopyButton lang={lang} text={address} />
            <button type="button" className="primary" onClick={() => openUrl(address)}>
              {t.open}
            </button>
          </span>
        </div>
      )}
      {password && (
        <>
          <h2>{t.password}</h2>
          <div className="value">
            <span className="mono">{password}</span>
            <CopyButton lang={lang} text={password} />
          </div>
          <p className="muted">{t.passwordHint}</p>
        </>
      )}
      {deleted === 'no' ? (
        <div className="row">
          <button type="button" onClick={onBack}>
            {t.toList}
          </button>
        </div>
      ) : (
        <RemovalPanel lang={lang} site={site} deleted={deleted} />
      )}
    </section>
  );
}
