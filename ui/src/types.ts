export interface ProjectEntry {
  owner: string;
  name: string;
  private: boolean;
  pushed_at: string;
  address: string | null;
  password: string | null;
  manual: boolean;
}

export interface ProjectList {
  login: string;
  current: string | null;
  projects: ProjectEntry[];
}

export interface Site {
  repo?: string;
  project?: string | null;
  address: string | null;
  password: string | null;
  manual: boolean;
}

export interface Progress {
  step: string;
  link?: string;
}

export interface Problem {
  code: string;
  detail: string | null;
}

/** "no" after a quick change; the others follow the app's removal of itself. */
export type Removal = 'no' | 'deleting' | 'yes' | 'dmg' | 'dev' | 'not-installed' | 'failed';

/**
 * How a site is published: through GitHub Actions, which republish it after every push, or
 * built and uploaded from this computer, without automatic updates.
 */
export type Route = 'actions' | 'direct';

/** A publication the user asked for: which project, with a password or not, and by which route. */
export interface Publication {
  project: ProjectEntry;
  protect: boolean;
  route: Route;
}

export type OnPublish = (publication: Publication) => void;

export type Screen =
  | { name: 'loading' }
  /** `again`: the publication to go on with once GitHub gave the missing permission. */
  | { name: 'github'; again?: Publication }
  | { name: 'list' }
  /** `round` counts the publications, so each gets a fresh working screen. */
  | { name: 'working'; publication: Publication; round: number }
  | { name: 'done'; site: Site; deleted: Removal }
  | { name: 'error'; publication: Publication; problem: Problem };

export function projectKey(project: Pick<ProjectEntry, 'owner' | 'name'>): string {
  return `${project.owner}/${project.name}`.toLowerCase();
}

/** Only the access of a site that GitHub Actions already publishes changes. */
export function isQuickChange({ project, route }: Publication): boolean {
  return route === 'actions' && project.address != null && !project.manual;
}

export function hasText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export function withoutScheme(address: string): string {
  return address.startsWith('https://') ? address.slice('https://'.length) : address;
}
