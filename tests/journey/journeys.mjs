// The journeys of a user through the real program, each against fakes of its own. The fakes play
// GitHub and the user's side there: the device code entered, a pull request merged, a commit
// pushed. Every step saves a screenshot of the real window.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { AppWindow } from './lib/window.mjs';
import { SCREEN, hoursAgo, paths, processesOf, read, until, write } from './lib/world.mjs';

const OWNER = 'octocat';
const TOKEN = 'gho_journey_octocat';

function check(what, ok, detail = '') {
  if (!ok) throw new Error(`${what}${detail === '' ? '' : `: ${detail}`}`);
}

const page = (title) => `<!doctype html>\n<html lang="en">\n<title>${title}</title>\n<h1>${title}</h1>\n</html>\n`;

const REPOS = {
  cafe: { 'index.html': page('Cafe menu'), 'css/site.css': 'h1 { color: teal }\n' },
  portfolio: { 'index.html': page('Portfolio') },
  // A project that GitHub builds: npm runs its build script with nothing to fetch.
  recipes: {
    'package.json': '{"name": "recipes", "version": "1.0.0", "private": true, "scripts": {"build": "node build.mjs"}}\n',
    'build.mjs':
      "import { mkdirSync, writeFileSync } from 'node:fs';\nmkdirSync('dist', { recursive: true });\nwriteFileSync('dist/index.html', `<h1>Recipes: ${6 * 7}</h1>\\n`);\n",
  },
  bot: {
    'package.json': '{"name": "tg-bot", "version": "1.0.0", "dependencies": {"telegraf": "^4.16.3"}}\n',
    'bot.js': "const { Telegraf } = require('telegraf');\nnew Telegraf(process.env.BOT_TOKEN).launch();\n",
  },
};

/** A user with repositories on the fake GitHub, and what the AI assistant worked on last. */
async function setUp(world, { signedIn, repos, current = null }) {
  await world.fakes.request('user', { token: TOKEN, login: OWNER });
  for (const [name, { files, hours, isPrivate = false }] of Object.entries(repos)) {
    await world.fakes.request('repo', { owner: OWNER, name, files, pushed_at: hoursAgo(hours), private: isPrivate });
  }
  if (current) world.workingOn(OWNER, current);
  // The application's own gh, placed before the start; signed in, it holds the user's token.
  await world.fakes.request('install_gh', { data: world.appData, ...(signedIn ? { token: TOKEN } : {}) });
}

async function open(context, binary = paths.loopback(), label = 'session') {
  const window = await AppWindow.open(context.world, { binary, label });
  context.windows.push(window);
  return window;
}

/** Opens the window on the list of projects and presses `button` on the one project there. */
async function publishTheProject(context, button) {
  const window = await open(context);
  await window.expectScreen('list', 'projects');
  await window.waitFor('the project', "return document.querySelector('ul.projects .project.card');");
  await window.click(button, 'ul.projects');
  return window;
}

/** A published page as a visitor gets it. */
async function visit(address, password = null) {
  const headers = password ? { Authorization: `Basic ${Buffer.from(`site:${password}`).toString('base64')}` } : {};
  const answer = await fetch(address, { headers });
  return { status: answer.status, body: await answer.text() };
}

/**
 * Waits until the page has shown the working screen's step `name`, found in the page's own record
 * however briefly it was current; its screenshot is saved as `step` while it still is.
 */
async function waitForStep(window, name, step, limitMs = 120_000) {
  await window.expectShown(`the step "${name}"`, (seen) => seen.name === 'working' && seen.step === name, limitMs);
  if ((await window.screen()).step === name) await window.snap(step);
}

/**
 * Waits until the page has shown the screen `name`, which may already have given way to the next
 * one; its screenshot is saved as `step` while it still shows. With `after`, only a showing after
 * the last time the page showed the screen `after` counts, not one from before it.
 */
async function passThrough(window, name, step, limitMs = 60_000, after = null) {
  const since = (trail) => (after === null ? -1 : trail.findLastIndex((seen) => seen.name === after));
  await window.expectShown(
    `the screen "${name}"${after === null ? '' : ` after "${after}"`}`,
    (seen, index, trail) => seen.name === name && index > since(trail),
    limitMs,
  );
  if ((await window.screen()).name === name) await window.snap(step);
}

/** The steps the working screen showed after the last time it showed the screen `after`, in order. */
async function stepsShown(window, after) {
  const trail = await window.trail();
  const start = trail.findLastIndex((seen) => seen.name === after);
  const steps = [];
  for (const seen of trail.slice(start + 1)) {
    if (seen.name === 'working' && seen.step && steps[steps.length - 1] !== seen.step) steps.push(seen.step);
  }
  return steps;
}

/** The first number the countdown showed, from the page's own record. */
async function countdownStart(window) {
  const shown = await window.expectShown('the countdown', (seen) => seen.name === 'done' && seen.count !== null, 60_000);
  return Number(shown.count);
}

const text = (window, selector) => window.run('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', selector);

export const journeys = {
  // The shell takes part in automation only when started for it, and the end of a session is
  // an ordinary exit: a removal asked for before it still clears the application's folders.
  async automation(context) {
    const { world } = context;
    await setUp(world, { signedIn: false, repos: {} });
    const refused = AppWindow.open(world, { binary: paths.loopback(), automation: false, label: 'refused' });
    const error = await refused.then(
      () => null,
      (e) => e,
    );
    check('a start without --automation refuses the session', error?.name === 'SessionNotCreatedError', `${error?.name}: ${error?.message}`);
    check('the refusal comes at once, not at the limit', error.elapsed < 25_000, `${error.elapsed} ms: ${error.message}`);
    await until('the refused program to end', () => processesOf(paths.loopback()).length === 0, 60_000);

    const bundle = installBundle(world);
    const binary = join(bundle, 'bin/kelvopost');
    const window = await open(context, binary);
    await window.expectScreen('sign-in', 'sign-in');
    const settings = await window.run('return window.__KELVO__.settings;');
    check("the page has GitHub's address from the settings", settings.github_web === world.settings.github_web, JSON.stringify(settings));
    check('the settings are read-only', await window.run('return Object.isFrozen(window.__KELVO__.settings);'));
    mkdirSync(join(world.appData, 'kept'), { recursive: true });
    const removal = await window.invoke('delete_self');
    check('delete_self moves the bundle to the Trash', removal.ok && removal.value === 'trash', JSON.stringify(removal));
    check('the bundle is in the Trash', existsSync(join(world.dataHome, 'Trash/files/Kelvopost.app/bin/kelvopost')));
    check('the data folder stays until the program ends', existsSync(join(world.appData, 'kept')));
    await window.close();
    await until('the program to end with its session', () => processesOf(binary).length === 0, 60_000);
    check('the exit clean-up ran: the data folder is gone', !existsSync(world.appData));
    check('the cache folder is gone', !existsSync(join(world.cacheHome, 'com.kelvopost.client')));
  },

  // 1. A first start without an account: the device code, which the user enters at GitHub, then
  // the projects with the one the AI assistant works on at the top.
  async sign_in(context) {
    const { world } = context;
    await setUp(world, {
      signedIn: false,
      repos: {
        portfolio: { files: REPOS.portfolio, hours: 1 },
        'cafe-menu': { files: REPOS.cafe, hours: 50, isPrivate: true },
        notes: { files: REPOS.portfolio, hours: 20 },
      },
      current: 'cafe-menu',
    });
    // gh prints the code the user types at GitHub, then waits for the user to authorise it.
    write(join(world.ghState, 'login-lines'), '! First copy your one-time code: KLV0-16AB\nPress Enter to open github.com in your browser...\n');
    write(join(world.ghState, 'login-token'), TOKEN);

    const window = await open(context);
    await window.expectScreen('sign-in', 'sign-in');
    check('the sign-in heading', (await window.screen()).heading === 'Sign in to GitHub');
    await window.click('Sign in with GitHub');
    await window.expectScreen('sign-in-code', 'device-code');
    check('the code gh gave is shown', (await text(window, '.code')) === 'KLV0-16AB', await text(window, '.code'));
    const focused = await window.run("const e = document.activeElement; return [e.tagName, e.textContent.slice(0, 40), document.hasFocus()];");
    check('focus is on the heading', focused[0] === 'H1', JSON.stringify(focused));
    // The sign-in opened the device page itself when gh gave the code; the button opens it again.
    await window.click('Open the GitHub page');
    const device = `${world.settings.github_web}/login/device`;
    await until(
      "GitHub's device page opened in the browser by the button",
      () => world.openedAddresses().filter((address) => address === device).length >= 2,
      60_000,
    );
    // The user enters the code at GitHub and authorises the application.
    write(join(world.ghState, 'release'), '');
    await window.expectScreen('list', 'projects', 60_000);
    await window.waitFor('the login beside the heading', "return document.querySelector('.title-row .small');");
    check('signed in as the user', (await text(window, '.title-row .small')) === `GitHub: @${OWNER}`);
    const order = await window.run(
      "return [...document.querySelectorAll('main .project.card')].map((card) => card.querySelector('.what strong').firstChild.textContent);",
    );
    check('the current project on top, then the others newest first', JSON.stringify(order) === '["cafe-menu","portfolio","notes"]', JSON.stringify(order));
    check('the current project has the big card', (await text(window, '.project.card.big .what strong')).startsWith('cafe-menu'));
    check('the gh token was stored in the data folder', read(join(world.appData, 'github/github.com.token')) === TOKEN);
  },

  // 2. Publish for everyone from the installed program; the site is online, the program removes
  // itself, counts down and quits; its bundle is in the Trash and its folders are gone.
  async publish_and_remove(context) {
    const { world } = context;
    context.actionsLogs = true;
    await setUp(world, { signedIn: true, repos: { 'cafe-menu': { files: REPOS.cafe, hours: 2 } }, current: 'cafe-menu' });
    for (const folder of [join(world.dataHome, 'other.app'), join(world.cacheHome, 'other.app'), join(world.home, 'Documents')]) {
      write(join(folder, 'kept.txt'), 'x');
    }
    const bundle = installBundle(world);
    const binary = join(bundle, 'bin/kelvopost');
    const window = await open(context, binary);
    await window.expectScreen('list', 'projects');
    await window.waitFor('the current project', "return document.querySelector('.project.card.big');");
    await window.click('Publish for everyone', '.project.card.big');
    await passThrough(window, 'working', 'working-check');
    await waitForStep(window, 'GitHub is building the site and putting it online', 'working-build');
    await window.expectScreen('done', 'done', 240_000);
    const address = await window.run("return document.querySelector('.value .mono').textContent;");
    check('the address is the service’s', address === `${world.settings.service_base}/site/cafe-menu/`, address);
    const visited = await visit(address);
    check('the service serves the site', visited.status === 200 && visited.body === REPOS.cafe['index.html'], JSON.stringify(visited));
    check('no password for everyone', (await window.run("return document.querySelectorAll('.value').length;")) === 1);
    const start = await countdownStart(window);
    await window.snap('countdown');
    check('the countdown starts at 15', start === 15, String(start));
    check('the bundle is in the Trash', existsSync(join(world.dataHome, 'Trash/files/Kelvopost.app/bin/kelvopost')));
    check('the bundle left its place', !existsSync(bundle));
    check(
      'the Trash knows where it came from',
      read(join(world.dataHome, 'Trash/info/Kelvopost.app.trashinfo')).startsWith(`[Trash Info]\nPath=${bundle}\n`),
    );
    await until('the program to quit after the countdown', () => processesOf(binary).length === 0, 120_000, 250);
    check('the data folder is gone', !existsSync(world.appData));
    check('the cache folder is gone', !existsSync(join(world.cacheHome, 'com.kelvopost.client')));
    for (const folder of [join(world.dataHome, 'other.app'), join(world.cacheHome, 'other.app'), join(world.home, 'Documents')]) {
      check(`${folder} is kept`, read(join(folder, 'kept.txt')) === 'x');
    }
    check('the site is still online', (await visit(address)).status === 200);
  },

  // 3. With a password, on a branch that only takes pull requests: the user merges the pull
  // request the program opened, and the done screen shows the password.
  async protected_branch(context) {
    const { world } = context;
    context.actionsLogs = true;
    await setUp(world, { signedIn: true, repos: { portfolio: { files: REPOS.portfolio, hours: 2 } } });
    await world.fakes.request('protect', { owner: OWNER, name: 'portfolio' });
    const window = await publishTheProject(context, 'With a password');
    await passThrough(window, 'working', 'working-check');
    await window.waitFor('the approve box with its button', "return document.querySelector('.steps .approve button');", 120_000);
    await window.snap('working-approve');
    await window.click('Open the pull request');
    const pull = `${world.settings.github_web}/${OWNER}/portfolio/pull/1`;
    await until('the pull request opened in the browser', () => world.openedAddresses().includes(pull), 60_000);
    const pulls = await world.fakes.request('pulls', { owner: OWNER, name: 'portfolio' });
    check('one pull request waits', pulls.length === 1 && pulls[0].state === 'open', JSON.stringify(pulls));
    // The user merges it on GitHub.
    await world.fakes.request('merge', { owner: OWNER, name: 'portfolio', number: pulls[0].number });
    await waitForStep(window, 'GitHub is building the site and putting it online', 'working-build');
    check('the approve box is gone', !(await window.run("return document.querySelector('.approve');")));
    await window.expectScreen('done', 'done-with-password', 240_000);
    const values = await window.run("return [...document.querySelectorAll('.value .mono')].map((e) => e.textContent);");
    check('the address and the password are shown', values.length === 2 && values[1].length > 0, JSON.stringify(values));
    check('under the heading "Password"', (await text(window, 'main h2')) === 'Password');
    const [address, password] = values;
    check('the site asks for the password', (await visit(address)).status === 401);
    const visited = await visit(address, password);
    check('the password opens it', visited.status === 200 && visited.body === REPOS.portfolio['index.html'], JSON.stringify(visited));
    const start = await countdownStart(window);
    check('a site with a password counts down from 30', start === 30, String(start));
    await window.snap('countdown');
  },

  // 4. A repository that is not a site: the request for the AI, the repository watched, and
  // the publication that starts by itself once a site has been pushed.
  async not_a_site(context) {
    const { world } = context;
    context.actionsLogs = true;
    await setUp(world, { signedIn: true, repos: { 'tg-bot': { files: REPOS.bot, hours: 2 } } });
    const window = await publishTheProject(context, 'Publish for everyone');
    await window.expectScreen('not-a-site', 'not-a-site', 60_000);
    check('the heading names a bot', (await window.screen()).heading === 'This is a bot, not a site');
    await window.click('Show the whole request');
    await window.snap('not-a-site-request');
    const request = await text(window, '.prompt');
    check('the request has ten lines for the AI', request.split('\n').length === 10, request);
    // The first look at the repository is the baseline; the push comes after the second look, a
    // whole interval after the first one's answer reached the page.
    const heads = `/repos/${OWNER}/tg-bot/commits/main`;
    await until('the second look at the repository', async () => (await world.fakes.request('requests', { path: heads })) >= 2, 90_000);
    await world.fakes.request('push', {
      owner: OWNER,
      name: 'tg-bot',
      files: { 'site/index.html': page('Bot') },
      pushed_at: hoursAgo(0),
    });
    // The screen looks every 15 seconds.
    await passThrough(window, 'working', 'working-by-itself', 90_000, 'not-a-site');
    await window.expectScreen('done', 'done', 240_000);
    const address = await text(window, '.value .mono');
    const visited = await visit(address);
    check('the site the AI made is online', visited.status === 200 && visited.body === page('Bot'), JSON.stringify(visited));
  },

  // 5. GitHub's run fails: the error screen with the run on GitHub, then the publication from
  // this computer, which installs the build tools, builds and uploads.
  async failed_run(context) {
    const { world } = context;
    context.actionsLogs = true;
    await setUp(world, { signedIn: true, repos: { recipes: { files: REPOS.recipes, hours: 2 } } });
    await world.fakes.request('fail_next_publish');
    const window = await publishTheProject(context, 'Publish for everyone');
    await passThrough(window, 'working', 'working-check');
    await window.expectScreen('error', 'error-build-failed', 300_000);
    const seen = await window.screen();
    check('the message says GitHub could not build', seen.problem?.startsWith('GitHub couldn’t build the site.'), seen.problem);
    const runs = await world.fakes.request('runs', { owner: OWNER, name: 'recipes' });
    check('the run failed', runs[0]?.conclusion === 'failure', JSON.stringify(runs));
    await window.click('Open on GitHub');
    await until(
      'the run opened in the browser',
      () => world.openedAddresses().some((a) => a === `${world.settings.github_web}/${OWNER}/recipes/actions/runs/${runs[0].id}`),
      60_000,
    );
    await window.click('Publish without updates');
    await passThrough(window, 'working', 'working-from-this-computer', 60_000, 'error');
    await window.expectScreen('done', 'done-from-this-computer', 300_000);
    const steps = await stepsShown(window, 'error');
    check(
      'the project was checked, then the build tools got ready, then the site built here',
      steps.length >= 3 && steps[1] === 'Getting the build tools ready',
      JSON.stringify(steps),
    );
    check(
      'the done screen says it does not update itself',
      (await text(window, 'main .muted')) === 'Published from this computer, so it doesn’t update itself from GitHub.',
    );
    const visited = await visit(await text(window, '.value .mono'));
    check('the site built here is online', visited.status === 200 && visited.body === '<h1>Recipes: 42</h1>\n', JSON.stringify(visited));
  },

  // 6. Language and theme, kept for the next start, and the window inside the screen at its
  // start width of 620 px with nothing to scroll sideways.
  async language_and_theme(context) {
    const { world } = context;
    const repos = {};
    for (const [index, name] of ['cafe-menu', 'a-very-long-project-name-that-keeps-on-going-and-going-and-going', 'notes'].entries()) {
      repos[name] = { files: REPOS.portfolio, hours: index + 1 };
    }
    await setUp(world, { signedIn: true, repos });
    let window = await open(context);
    await window.expectScreen('list', 'projects-en-light');
    await window.waitFor('the projects', "return document.querySelectorAll('.project.card').length === 3;");
    const rect = await window.driver.manage().window().getRect();
    check('the window is 620 px wide', rect.width === 620, JSON.stringify(rect));
    check(
      'the window is inside the screen',
      rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= SCREEN.width && rect.y + rect.height <= SCREEN.height,
      JSON.stringify(rect),
    );
    const sideways = () => window.run('return document.documentElement.scrollWidth - document.documentElement.clientWidth;');
    check('nothing scrolls sideways', (await sideways()) <= 0, String(await sideways()));

    await window.click('UA', 'header');
    await window.waitFor('the Ukrainian heading', "return document.querySelector('main h1').textContent === 'Що публікуємо?';");
    check('the document language follows', (await window.run('return document.documentElement.lang;')) === 'uk');
    await window.snap('projects-uk-light');
    const theme = () => window.run('return document.documentElement.dataset.theme;');
    const names = [];
    // "auto" follows the system, which is light under Xvfb.
    for (const [choice, expected] of [['dark', 'dark'], ['auto', 'light'], ['light', 'light']]) {
      await window.click(await text(window, '.theme-switch'), 'header');
      names.push(await text(window, '.theme-switch'));
      check(`the theme after choosing ${choice}`, (await theme()) === expected, await theme());
      await window.snap(`projects-uk-${choice}`);
    }
    check('the switch goes through the three choices', JSON.stringify(names) === JSON.stringify(['☾Темна', '◐Авто', '☀︎Світла']), JSON.stringify(names));
    await window.click(await text(window, '.theme-switch'), 'header');
    check('dark again', (await theme()) === 'dark');
    check('nothing scrolls sideways in Ukrainian', (await sideways()) <= 0, String(await sideways()));
    await window.close();
    await until('the program to end', () => processesOf(paths.loopback()).length === 0, 60_000);

    // The next start keeps both choices.
    window = await open(context, paths.loopback(), 'second-start');
    await window.expectScreen('list', 'next-start-uk-dark');
    check('still dark', (await theme()) === 'dark');
    await window.waitFor('the Ukrainian heading', "return document.querySelector('main h1').textContent === 'Що публікуємо?';");
    await window.click('EN', 'header');
    await window.waitFor('the English heading', "return document.querySelector('main h1').textContent === 'What are we publishing?';");
    await window.snap('projects-en-dark');
  },
};

/** The loopback program installed as a bundle in a temporary prefix. */
function installBundle(world) {
  const prefix = join(world.root, 'prefix');
  const result = spawnSync(paths.cmake(), ['--install', paths.build(), '--prefix', prefix, '--component', 'loopback'], {
    encoding: 'utf8',
  });
  check('the loopback program installs', result.status === 0, `${result.stdout}${result.stderr}`);
  const bundle = join(prefix, 'Kelvopost.app');
  writeFileSync(join(world.root, 'install.log'), result.stdout);
  return bundle;
}
