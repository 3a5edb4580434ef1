import { githubWeb, invoke, listen } from './bridge';
import type { Problem, Progress, ProjectList, Site } from './types';

export const githubAccount = () => invoke<string | null>('github_account', {});
export const githubSignIn = () => invoke<string>('github_sign_in', {});
export const projects = () => invoke<ProjectList>('projects', {});
export const publish = (owner: string, name: string, protect: boolean) =>
  invoke<Site>('publish', { owner, name, protect });
export const publishDirect = (owner: string, name: string, protect: boolean) =>
  invoke<Site>('publish_direct', { owner, name, protect });
export const claudeInstalled = () => invoke<boolean>('claude_installed', {});
export const keepOnTop = (on: boolean) => invoke<null>('keep_on_top', { on });
export const repoHead = (owner: string, name: string) => invoke<string>('repo_head', { owner, name });
export const openInClaude = (owner: string, name: string, ask: string) =>
  invoke<null>('open_in_claude', { owner, name, ask });
export const deleteSelf = () => invoke<string>('delete_self', {});
export const quit = () => invoke<null>('quit', {});

export const appVersion = () => invoke<string>('plugin:app|version', {});

export { githubWeb };

/** Whether the address is a page of GitHub's website. */
export function onGithub(url: string): boolean {
  const web = githubWeb();
  return web !== '' && url.startsWith(`${web}/`);
}

/**
 * Opens an address in the default browser, never waiting. The page opens https addresses only,
 * and GitHub's pages at the address the program's settings give.
 */
export function openUrl(url: string): void {
  if (!url.startsWith('https://') && !onGithub(url)) return;
  invoke<null>('plugin:opener|open_url', { url }).catch(() => {});
}

export const onProgress = (handler: (progress: Progress) => void) => listen<Progress>('progress', handler);
export const onGithubCode = (handler: (code: string) => void) => listen<string>('github-code', handler);

export function asProblem(error: unknown): Problem {
  if (typeof error === 'object' && error !== null && 'code' in error) return error as Problem;
  return { code: 'unknown', detail: String(error) };
}
