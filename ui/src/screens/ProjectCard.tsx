import type { MouseEvent } from 'react';
import { openUrl } from '../commands';
import { texts, type Lang } from '../texts';
import { relativeTime } from '../time';
import { withoutScheme, type OnPublish, type ProjectEntry, type Route } from '../types';

interface Props {
  lang: Lang;
  project: ProjectEntry;
  onPublish: OnPublish;
  big?: boolean;
}

export function ProjectCard({ lang, project, onPublish, big = false }: Props) {
  const t = texts[lang];
  const address = project.address;
  const published = address != null;
  const locked = project.password != null;

  const openLink = (event: MouseEvent) => {
    event.preventDefault();
    if (address != null) openUrl(address);
  };
  const openButton = (
    <button type="button" className="primary" onClick={() => address != null && openUrl(address)}>
      {t.openSite}
    </button>
  );
  const publishAs = (protect: boolean, route: Route) => () => onPublish({ project, protect, route });
  const switchAccess = (route: Route) => (
    <button type="button" onClick={publishAs(!locked, route)}>
      {locked ? t.makePublic : t.makePrivate}
    </button>
  );

  let actions;
  if (published && project.manual) {
    actions = (
      <>
        <button type="button" title={t.autoOnHint} onClick={publishAs(locked, 'actions')}>
          {t.autoOn}
        </button>
        {switchAccess('direct')}
        <button type="button" title={t.updateSiteHint} onClick={publishAs(locked, 'direct')}>
          {t.updateSite}
        </button>
        {openButton}
      </>
    );
  } else if (published) {
    actions = (
      <>
        {switchAccess('actions')}
        {openButton}
      </>
    );
  } else {
    actions = (
      <>
        <button type="button" title={t.publishPrivateHint} onClick={publishAs(true, 'actions')}>
          {t.publishPrivate}
        </button>
        <button type="button" className="primary" title={t.publishPublicHint} onClick={publishAs(false, 'actions')}>
          {t.publishPublic}
        </button>
      </>
    );
  }

  return (
    <div className={big ? 'project card big' : 'project card'}>
      <span className="ball small" aria-hidden="true" />
      <div className="what">
        <strong>
          {project.name}
          {project.private && <span className="badge">{t.private}</span>}
          {published && <span className="badge on">{t.published}</span>}
        </strong>
        <small>
          {published ? (
            <a href={address} onClick={openLink}>
              {withoutScheme(address)}
            </a>
          ) : (
            `${project.owner} · ${t.changed(relativeTime(project.pushed_at, lang))}`
          )}
        </small>
      </div>
      <div className="actions">{actions}</div>
    </div>
  );
}
