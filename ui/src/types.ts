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

export type Screen =
  | { name: 'loading' }
  | { name: 'github'; again?: { project: ProjectEntry; protect: boolean } }
  | { name: 'list' }
  | { name: 'working'; project: ProjectEntry; protect: boolean; direct: boolean }
  | { name: 'done'; site: Site; deleted: Removal }
  | { name: 'error'; project: ProjectEntry; protect: boolean; direct: boolean; problem: Problem };

export function projectKey(project: Pick<ProjectEntry, 'owner' | 'name'>): string {
  return `${project.owner}/${project.name}`.toLowerCase();
}

/** Only the access of a site that GitHub Actions already publishes changes. */
export function isQuickChange(project: ProjectEntry, direct: boolean): boolean {
  return !direct && project.address != null && !project.manual;
}

export function hasText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export function withoutScheme(address: string): string {
  return address.startsWith('https://') ? address.slice('https://'.length) : address;
}
