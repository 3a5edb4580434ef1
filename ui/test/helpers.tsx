import { render, screen } from '@testing-library/react';
import { AppView } from '../src/AppView';
import type { ProjectEntry, ProjectList } from '../src/types';
import { fake } from './fakeBridge';

export function project(over: Partial<ProjectEntry> = {}): ProjectEntry {
  return {
    owner: 'olena',
    name: 'cafe',
    private: false,
    pushed_at: new Date(Date.now() - 3 * 3600_000).toISOString(),
    address: null,
    password: null,
    manual: false,
    ...over,
  };
}

export function projectList(projects: ProjectEntry[], current: string | null = null): ProjectList {
  return { login: 'olena', current, projects };
}

/** The app on its project list, with the English texts. */
export async function appOnList(list: ProjectList): Promise<void> {
  localStorage.setItem('kelvopost.lang', 'en');
  render(<AppView />);
  await fake.answer('github_account', 'olena');
  await fake.answer('projects', list);
  screen.getByText('What are we publishing?');
}

export function button(name: string | RegExp): HTMLElement {
  return screen.getByRole('button', { name });
}
