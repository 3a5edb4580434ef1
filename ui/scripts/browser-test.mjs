// Loads the built page in Debian's Chromium under the page's content security policy, with a
// stand-in for the shell, clicks through its screens and saves screenshots of each in both
// themes and both languages. Runs axe-core on every screen it saves. Fails on any script error,
// policy violation, serious or critical accessibility finding, or failed check.
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { transformWithEsbuild } from 'vite';

const here = new URL('.', import.meta.url).pathname;
const dist = join(here, '..', 'dist');
const shots = join(here, '..', '..', 'build', 'ui-screenshots');
const CHROMIUM = '/usr/bin/chromium';
const TIMEOUT = 60_000;
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The page's own text catalogue: the checks find and expect what the page shows by its keys,
// without a copy of the texts to keep in step.
async function catalogue() {
  const file = join(here, '..', 'src', 'texts.ts');
  const { code } = await transformWithEsbuild(readFileSync(file, 'utf8'), file, { loader: 'ts', format: 'esm' });
  return (await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`)).texts;
}
const T = await catalogue();

// The policy the shell sends: the configured text plus the digest of the one script.
function policy() {
  const script = readdirSync(join(dist, 'assets')).find((f) => f.endsWith('.js'));
  const digest = createHash('sha256').update(readFileSync(join(dist, 'assets', script))).digest('base64');
  return (
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; " +
    `script-src 'self' 'sha256-${digest}'`
  );
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

function serve(csp) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    if (path === '/favicon.ico') {
      // Chromium asks for it on its own; the web view in the shell does not.
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': csp,
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its own script, as the shell's user script does.
function installShell({ theme, lang }) {
  localStorage.setItem('kelvopost.theme', theme);
  localStorage.setItem('kelvopost.lang', lang);
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  let nextListener = 1;
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__KELVO__ = {
    settings: { github_web: 'https://github.com' },
    invoke(command, args) {
      if (command === 'plugin:event|listen') {
        const id = nextListener++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (command === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      return window.__kelvoShell(command, JSON.stringify(args)).then((text) => {
        const { ok, value } = JSON.parse(text);
        if (ok) return value;
        throw value;
      });
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    __emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
  };
}

const hoursAgo = (h) => new Date(Date.now() - h * 3600_000).toISOString();
const entry = (name, over = {}) => ({
  owner: 'olena', name, private: false, pushed_at: hoursAgo(5), address: null, password: null, manual: false, ...over,
});
const PROJECTS = {
  login: 'olena',
  current: 'olena/cafe-menu',
  projects: [
    entry('cafe-menu', { private: true, pushed_at: hoursAgo(0.2) }),
    entry('wedding-invite-for-olena-and-taras', {
      address: 'https://wedding-invite-for-olena-and-taras-olena.kelvopost.site',
      password: 'mint-42-Kx7',
    }),
    entry('portfolio', { address: 'https://portfolio-olena.kelvopost.site', manual: true }),
    entry('telegram-bot', { pushed_at: hoursAgo(30) }),
    entry('recipes', { pushed_at: hoursAgo(80) }),
    entry('a_very_long_project_name_that_keeps_going_and_going_on_and_on', { pushed_at: hoursAgo(400) }),
    entry('quiz', { private: true, pushed_at: hoursAgo(900) }),
    entry('landing', { pushed_at: hoursAgo(2000) }),
    entry('notes', { pushed_at: hoursAgo(9000) }),
  ],
};

let passed = 0;
let failed = 0;
let audits = 0;
function check(name, ok, detail = '') {
  if (ok) passed++;
  else {
    failed++;
    console.error(`FAIL ${name}${detail ? `: ${detail}` : ''}`);
  }
}

async function flow(context, combo, name, answers, steps) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()}`));
  const calls = [];
  await page.exposeFunction('__kelvoShell', async (command, argsText) => {
    const args = JSON.parse(argsText);
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) return JSON.stringify({ ok: false, value: `Command ${command} not found` });
    const result = await answer(args);
    return JSON.stringify(result);
  });
  await page.addInitScript(installShell, combo);
  await page.goto(base);
  const snap = async (label) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(shots, `${label}-${combo.lang}-${combo.theme}.png`) });
    await audit(page, `${label} ${combo.lang}/${combo.theme}`);
    const shown = await page.evaluate(() => document.body.innerText);
    const macWords = shown.match(MAC_WORDS);
    check(`${label} ${combo.lang}/${combo.theme}: names no part of macOS`, macWords === null, macWords?.join());
  };
  // The same screen at the smallest window, for the layout; back to the start width after.
  const snapNarrow = async (label) => {
    await page.setViewportSize({ width: 480, height: 720 });
    await page.screenshot({ path: join(shots, `${label}-480-${combo.lang}-${combo.theme}.png`), fullPage: true });
    await audit(page, `${label} at 480px ${combo.lang}/${combo.theme}`);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check(`${label} ${combo.lang}/${combo.theme}: no sideways scrolling at 480px`, width <= 480, `${width}px`);
    await page.setViewportSize({ width: 620, height: 720 });
  };
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__KELVO__.__emit(e, p), [event, payload]);
  try {
    await steps({ page, snap, snapNarrow, emit, calls });
    const theme = await page.evaluate(() => document.documentElement.dataset.theme);
    check(`${name} ${combo.lang}/${combo.theme}: theme`, theme === combo.theme, theme);
    const ground = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ground').trim());
    check(`${name} ${combo.lang}/${combo.theme}: colours`, ground === (combo.theme === 'dark' ? '#0b0b0b' : '#ecebe8'), ground);
    const lang = await page.evaluate(() => document.documentElement.lang);
    check(`${name} ${combo.lang}/${combo.theme}: language`, lang === combo.lang, lang);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check(`${name} ${combo.lang}/${combo.theme}: no sideways scrolling`, width <= 620, `${width}px`);
    const violations = await page.evaluate(() => window.__violations);
    check(`${name} ${combo.lang}/${combo.theme}: policy`, violations.length === 0, violations.join('; '));
  } catch (error) {
    check(`${name} ${combo.lang}/${combo.theme}`, false, String(error?.message ?? error));
  }
  check(`${name} ${combo.lang}/${combo.theme}: no errors`, errors.length === 0, errors.join('; '));
  await page.close();
}

// axe-core over the whole document as it stands; serious and critical findings fail the run.
async function audit(page, label) {
  const found = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}) at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}: ${v.help}`);
  }, AXE);
  audits++;
  check(`accessibility ${label}`, found.length === 0, found.join('; '));
}

// Words naming parts of macOS, which this computer may not have.
const MAC_WORDS = /(?<!\p{L})(?:Mac|macOS|MacBook|Finder|Dock|Launchpad|Spotlight|Мак(?:а|у|ом)?)(?!\p{L})/gu;

// Where the browser drew each character of an element's text, and the boxes around it. Runs in
// the page.
function drawnText(selector) {
  const element = document.querySelector(selector);
  const rect = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
  const box = element.getBoundingClientRect();
  const chars = [];
  const range = document.createRange();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i++) {
      if (/\s/.test(node.data[i])) continue;
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      chars.push({ char: node.data[i], ...rect(range.getBoundingClientRect()) });
    }
  }
  // The nearest box drawn around the text: the element or an ancestor with a border.
  let frame = element;
  while (frame && parseFloat(getComputedStyle(frame).borderTopWidth) === 0) frame = frame.parentElement;
  return {
    box: rect(box),
    // The area the element shows its content in, without borders and scroll bars.
    client: {
      left: box.left + element.clientLeft,
      right: box.left + element.clientLeft + element.clientWidth,
      top: box.top + element.clientTop,
      bottom: box.top + element.clientTop + element.clientHeight,
    },
    scrolls: element.scrollHeight > element.clientHeight,
    frame: frame ? { className: frame.className, ...rect(frame.getBoundingClientRect()) } : null,
    buttons: [...element.parentElement.querySelectorAll('button')].map((b) => rect(b.getBoundingClientRect())),
    chars,
  };
}

/** The drawn characters as lines of text, top to bottom. */
function drawnLines(chars) {
  const lines = [];
  let top = null;
  for (const c of chars) {
    if (top === null || c.top > top + 2) {
      lines.push('');
      top = c.top;
    }
    lines[lines.length - 1] += c.char;
  }
  return lines;
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The site's address on the done screen: every character drawn inside its box, beside no button,
// and wrapped, if at all, before a dot or a hyphen.
async function checkAddress(page, name, expected) {
  const { box, buttons, chars } = await page.evaluate(drawnText, '.value .mono');
  const lines = drawnLines(chars);
  const hidden = chars.filter((c) => c.left < box.left - 0.5 || c.right > box.right + 0.5).map((c) => c.char);
  check(`${name}: the whole address is drawn`, lines.join('') === expected && hidden.length === 0, `${lines.join(' | ')}; cut: ${hidden.join('')}`);
  check(`${name}: the address wraps only before a dot or a hyphen`, lines.slice(1).every((line) => /^[.-]/.test(line)), lines.join(' | '));
  check(`${name}: no button covers the address`, !buttons.some((b) => overlap(b, box)));
  check(`${name}: the address's buttons stay together`, buttons.every((b) => Math.abs(b.top - buttons[0].top) < 1), JSON.stringify(buttons));
}

// The seconds box keeps its size whatever the sentence beside it does.
async function checkCount(page, name) {
  const box = await page.locator('.countdown .count').boundingBox();
  check(`${name}: the seconds box is 3.25rem square`, Math.abs(box.width - 52) < 0.5 && Math.abs(box.height - 52) < 0.5, `${box.width}x${box.height}`);
}

// The request box: a frame with room inside it, no line cut by its lower edge, and room at the
// right for a scroll bar drawn over the content.
async function checkRequestBox(page, name) {
  const { client, frame, scrolls, chars } = await page.evaluate(drawnText, '.prompt');
  check(`${name}: the request scrolls`, scrolls);
  const framed = frame !== null && !frame.className.split(' ').includes('ask');
  const shown = chars.filter((c) => c.top < client.bottom);
  const inset = framed && {
    top: Math.min(...shown.map((c) => c.top)) - frame.top,
    left: Math.min(...shown.map((c) => c.left)) - frame.left,
    bottom: frame.bottom - client.bottom,
  };
  check(`${name}: the request has a frame with room inside`, framed && inset.top >= 10 && inset.left >= 10 && inset.bottom >= 10, JSON.stringify({ frame, inset }));
  const cut = shown.filter((c) => c.bottom > client.bottom + 0.5).map((c) => c.char);
  check(`${name}: no line of the request is cut at the bottom`, cut.length === 0, cut.join(''));
  // WebKit rounds a fractional line height down, and would then show a sliver of the next line.
  const starts = shown.filter((c, i) => i === 0 || c.top > shown[i - 1].top + 2);
  const pitch = starts[1].top - starts[0].top;
  check(`${name}: lines of the request a whole number of pixels apart`, Math.abs(pitch - Math.round(pitch)) < 0.01, `${pitch}px`);
  const right = Math.max(...shown.map((c) => c.right));
  check(`${name}: room for a scroll bar beside the text`, client.right - right >= 12, `${client.right - right}px`);
}

// Records what each live region of the working screen holds after every change screen readers
// would hear. Runs in the page.
function listenToLiveRegions() {
  window.__heard = {};
  for (const kind of ['polite', 'assertive']) {
    const region = document.querySelector(`main [aria-live="${kind}"]`);
    window.__heard[kind] = region ? [] : null;
    if (region) new MutationObserver(() => window.__heard[kind].push(region.textContent)).observe(region, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  }
}

/** The names of the working screen's steps, in order. */
const stepNames = (page) => page.evaluate(() => [...document.querySelectorAll('ol.steps > li b')].map((b) => b.textContent));

const ok = (value) => ({ ok: true, value });
const fail = (code, detail = null) => ({ ok: false, value: { code, detail } });
const held = () => {
  let release;
  const promise = new Promise((r) => (release = r));
  return { answer: () => promise, release };
};
const common = { 'plugin:app|version': () => ok('2.4.6'), 'plugin:opener|open_url': () => ok(null), quit: () => ok(null) };

async function run(context, combo) {
  const t = T[combo.lang];

  // Sign-in, the device code, the list, a publication with its progress, and the result.
  const signIn = held();
  const publishing = held();
  await flow(
    context,
    combo,
    'publish',
    {
      ...common,
      github_account: () => ok(null),
      github_sign_in: signIn.answer,
      projects: () => ok(PROJECTS),
      publish: publishing.answer,
      delete_self: () => ok('trash'),
    },
    async ({ page, snap, snapNarrow, emit, calls }) => {
      const name = `publish ${combo.lang}/${combo.theme}`;
      await page.getByRole('button', { name: t.githubButton }).waitFor({ timeout: TIMEOUT });
      const fonts = await page.evaluate(async () => {
        // Each face loads only for text in its range; ask for both and see that they arrive.
        const faces = [...(await document.fonts.load('16px Geologica', 'Kelvopost')), ...(await document.fonts.load('16px Geologica', 'Увійди'))];
        return faces.map((face) => `${face.status} ${face.unicodeRange.slice(0, 12)}`);
      });
      check(`fonts ${combo.lang}/${combo.theme}`, fonts.length === 2 && fonts.every((f) => f.startsWith('loaded')), JSON.stringify(fonts));
      await snap('1-sign-in');
      // From the keyboard: the button disables itself, and focus goes on to what the user waits for.
      await page.getByRole('button', { name: t.githubButton }).focus();
      await page.keyboard.press('Enter');
      await page.getByText(t.githubBrowserHint).waitFor({ timeout: TIMEOUT });
      const focused = await page.evaluate(() => document.activeElement?.textContent);
      check(`${name}: focus on the waiting hint after signing in`, focused === t.githubBrowserHint, focused);
      await snap('1-sign-in-waiting');
      await emit('github-code', 'WDJB-MJHT');
      await page.getByText(t.githubCodeTitle).waitFor({ timeout: TIMEOUT });
      await snap('2-sign-in-code');
      signIn.release(ok('olena'));
      await page.locator('.project.card.big').waitFor({ timeout: TIMEOUT });
      await snap('3-list');
      const listWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      check(`list ${combo.lang}/${combo.theme}: long names stay inside the window`, listWidth <= 620, `${listWidth}px`);
      // The window starts 620px wide, inside the narrow layout; at 760px the buttons keep their own width.
      const grow = () => page.evaluate(() => getComputedStyle(document.querySelector('.actions button')).flexGrow);
      const narrow = await grow();
      await page.setViewportSize({ width: 760, height: 720 });
      const wide = await grow();
      await page.setViewportSize({ width: 620, height: 720 });
      check(`list ${combo.lang}/${combo.theme}: narrow layout only up to 720px`, narrow === '1' && wide === '0', `${narrow} ${wide}`);
      await page.screenshot({ path: join(shots, `3-list-${combo.lang}-${combo.theme}-full.png`), fullPage: true });
      await page.locator('.project.card.big').getByRole('button', { name: t.publishPrivate }).click();
      await page.locator('ol.steps').waitFor({ timeout: TIMEOUT });
      await page.evaluate(listenToLiveRegions);
      await emit('progress', { step: 'check' });
      await emit('progress', { step: 'approve', link: 'https://github.com/olena/cafe-menu/pull/1' });
      await emit('progress', { step: 'approve', link: 'https://github.com/olena/cafe-menu/pull/1' });
      await page.locator('.approve button').waitFor({ timeout: TIMEOUT });
      await snap('4-working-approve');
      await emit('progress', { step: 'build' });
      await page.locator('.steps .now').filter({ hasText: 'GitHub' }).waitFor({ timeout: TIMEOUT });
      await snap('5-working-build');
      // Each new step once, politely; the pull request that waits for the user once, at once.
      const heard = await page.evaluate(() => window.__heard);
      check(
        `${name}: screen readers hear each new step once`,
        JSON.stringify(heard.polite) === JSON.stringify([t.steps.connect, t.steps.build]),
        JSON.stringify(heard.polite),
      );
      check(
        `${name}: screen readers hear the pull request to merge once, at once`,
        JSON.stringify(heard.assertive) === JSON.stringify([t.approveHint, '']),
        JSON.stringify(heard.assertive),
      );
      const address = 'https://cafe-menu-olena.kelvopost.site';
      publishing.release(ok({ repo: 'olena/cafe-menu', project: 'cafe-menu-olena', address, password: 'mint-42-Kx7', commit: 'abc', failed: null, cloud: true, manual: false }));
      await page.locator('.countdown').waitFor({ timeout: TIMEOUT });
      await snap('6-done');
      await checkAddress(page, `${name} at 620px`, 'cafe-menu-olena.kelvopost.site');
      await checkCount(page, `${name} at 620px`);
      await page.setViewportSize({ width: 480, height: 720 });
      await checkAddress(page, `${name} at 480px`, 'cafe-menu-olena.kelvopost.site');
      await checkCount(page, `${name} at 480px`);
      await snapNarrow('6-done');
      const opened = calls.filter((c) => c.command === 'plugin:opener|open_url').map((c) => c.args.url);
      check(`opens the new site ${combo.lang}/${combo.theme}`, opened.join() === address, opened.join());
      check(`publish arguments ${combo.lang}/${combo.theme}`, JSON.stringify(calls.find((c) => c.command === 'publish')?.args) === '{"owner":"olena","name":"cafe-menu","protect":true}');
      check(`removal ${combo.lang}/${combo.theme}`, calls.some((c) => c.command === 'delete_self'));
    },
  );

  // A quick change of who may see a site GitHub publishes: the done screen with its way back.
  await flow(
    context,
    combo,
    'quick',
    {
      ...common,
      github_account: () => ok('olena'),
      projects: () => ok(PROJECTS),
      publish: () =>
        ok({
          repo: 'olena/wedding-invite-for-olena-and-taras',
          project: 'wedding-invite-for-olena-and-taras-olena',
          address: 'https://wedding-invite-for-olena-and-taras-olena.kelvopost.site',
          password: null,
          commit: 'abc',
          failed: null,
          cloud: true,
          manual: false,
        }),
    },
    async ({ page, snap, snapNarrow, calls }) => {
      await page.locator('ul.projects li').nth(0).getByRole('button', { name: T[combo.lang].makePublic }).click();
      await page.locator('main .row button').waitFor({ timeout: TIMEOUT });
      await snap('6-done-quick');
      // A long address: whole at 620px, wrapped at 480px.
      for (const width of [620, 480]) {
        await page.setViewportSize({ width, height: 720 });
        await checkAddress(page, `quick ${combo.lang}/${combo.theme} at ${width}px`, 'wedding-invite-for-olena-and-taras-olena.kelvopost.site');
      }
      await snapNarrow('6-done-quick');
      check(`quick change ${combo.lang}/${combo.theme}: no removal`, !calls.some((c) => c.command === 'delete_self'));
    },
  );

  // A publication that fails with an offer to publish from this computer.
  await flow(
    context,
    combo,
    'error',
    {
      ...common,
      github_account: () => ok('olena'),
      projects: () => ok(PROJECTS),
      publish: () => fail('build-failed', 'https://github.com/olena/telegram-bot/actions/runs/123456789'),
    },
    async ({ page, snap }) => {
      await page.locator('ul.projects li').nth(2).getByRole('button', { name: t.publishPublic }).click();
      await page.locator('.fallback').waitFor({ timeout: TIMEOUT });
      await page.locator('details').first().evaluate((d) => (d.open = true));
      await snap('7-error');
    },
  );

  // A refusal that comes with a request for the AI: a site built for a sub-path.
  await flow(
    context,
    combo,
    'error-request',
    {
      ...common,
      github_account: () => ok('olena'),
      projects: () => ok(PROJECTS),
      publish: () => fail('missing-asset', '/portfolio/assets/index-4f3a.js\nbase\nvite.config.ts'),
      claude_installed: () => ok(true),
    },
    async ({ page, snap }) => {
      await page.locator('ul.projects li').nth(2).getByRole('button', { name: t.publishPublic }).click();
      await page.locator('.ask .row .primary').waitFor({ timeout: TIMEOUT });
      await page.locator('.ask summary').click();
      await snap('7-error-request');
    },
  );

  // The first moment, then messages: a sign-in that failed and a list that could not load.
  const account = held();
  await flow(
    context,
    combo,
    'messages',
    {
      ...common,
      github_account: account.answer,
      github_sign_in: () => fail('github-sign-in-failed'),
    },
    async ({ page, snap }) => {
      await page.locator('.spinner').waitFor({ timeout: TIMEOUT });
      await snap('0-loading');
      account.release(ok(null));
      await page.getByRole('button', { name: t.githubButton }).focus();
      // Where focus is at the moment the message is added: a key pressed then must not go from
      // the page's body, whenever the failure's answer arrives.
      await page.evaluate(() => {
        window.focusWhenAlertShown = new Promise((resolve) => {
          const watch = new MutationObserver(() => {
            if (!document.querySelector('[role=alert]')) return;
            watch.disconnect();
            resolve(document.activeElement?.getAttribute('role') ?? document.activeElement?.tagName);
          });
          watch.observe(document.body, { childList: true, subtree: true });
        });
      });
      await page.keyboard.press('Enter');
      // Focus does not fall to the page's body: the message has it, and Tab reaches the button.
      const focused = await page.evaluate(() => window.focusWhenAlertShown);
      check(`messages ${combo.lang}/${combo.theme}: focus on the message after a failed sign-in`, focused === 'alert', focused);
      await page.keyboard.press('Tab');
      const next = await page.evaluate(() => document.activeElement?.textContent);
      check(`messages ${combo.lang}/${combo.theme}: Tab goes from the message to the sign-in button`, next === t.githubButton, next);
      await snap('1-sign-in-failed');
    },
  );
  await flow(
    context,
    combo,
    'list-failed',
    { ...common, github_account: () => ok('olena'), projects: () => fail('network') },
    async ({ page, snap }) => {
      await page.getByRole('alert').waitFor({ timeout: TIMEOUT });
      await snap('3-list-failed');
    },
  );

  // No projects at all: the panel that says so, and no empty list drawn beside it.
  await flow(
    context,
    combo,
    'empty',
    { ...common, github_account: () => ok('olena'), projects: () => ok({ login: 'olena', current: null, projects: [] }) },
    async ({ page, snap }) => {
      await page.locator('.card.empty').waitFor({ timeout: TIMEOUT });
      const box = await page.locator('ul.projects').boundingBox();
      check(`empty list ${combo.lang}/${combo.theme}: draws nothing`, box === null, JSON.stringify(box));
      await snap('3-list-empty');
    },
  );

  // A project that is not a site.
  await flow(
    context,
    combo,
    'not-a-site',
    {
      ...common,
      github_account: () => ok('olena'),
      projects: () => ok(PROJECTS),
      publish: () => fail('not-a-site', 'bot'),
      claude_installed: () => ok(true),
      repo_head: () => ok('abc123'),
      keep_on_top: () => ok(null),
    },
    async ({ page, snap, snapNarrow, calls }) => {
      await page.locator('ul.projects li').nth(2).getByRole('button', { name: t.publishPublic }).click();
      await page.locator('.ask').waitFor({ timeout: TIMEOUT });
      await page.locator('.ask .row .primary').waitFor({ timeout: TIMEOUT });
      await snap('8-not-a-site');
      await page.locator('.ask summary').click();
      await snap('9-not-a-site-request');
      await checkRequestBox(page, `not-a-site ${combo.lang}/${combo.theme} at 620px`);
      await page.setViewportSize({ width: 480, height: 720 });
      await checkRequestBox(page, `not-a-site ${combo.lang}/${combo.theme} at 480px`);
      await snapNarrow('9-not-a-site-request');
      check(`keeps the window on top ${combo.lang}/${combo.theme}`, calls.some((c) => c.command === 'keep_on_top' && c.args.on === true));
    },
  );

  // Publishing from this computer names this computer's own work, and says each step as it comes.
  const direct = held();
  await flow(
    context,
    combo,
    'direct',
    { ...common, github_account: () => ok('olena'), projects: () => ok(PROJECTS), publish_direct: direct.answer, delete_self: () => ok('trash') },
    async ({ page, snap, emit, calls }) => {
      const name = `direct ${combo.lang}/${combo.theme}`;
      await page.locator('ul.projects li').nth(1).getByRole('button', { name: t.updateSite }).click();
      await page.locator('ol.steps').waitFor({ timeout: TIMEOUT });
      await page.evaluate(listenToLiveRegions);
      for (const step of ['check', 'tools', 'build']) await emit('progress', { step });
      await page.locator('.steps .now').filter({ hasText: t.stepsDirect.build }).waitFor({ timeout: TIMEOUT });
      const names = await stepNames(page);
      const expected = [t.steps.check, t.steps.tools, t.stepsDirect.build, t.stepsDirect.upload];
      check(`${name}: the steps name this computer's work`, JSON.stringify(names) === JSON.stringify(expected), JSON.stringify(names));
      await snap('5-working-direct');
      await emit('progress', { step: 'upload' });
      await page.locator('.steps .now').filter({ hasText: t.stepsDirect.upload }).waitFor({ timeout: TIMEOUT });
      const heard = await page.evaluate(() => window.__heard);
      check(
        `${name}: screen readers hear each new step once`,
        JSON.stringify(heard.polite) === JSON.stringify([t.steps.tools, t.stepsDirect.build, t.stepsDirect.upload]),
        JSON.stringify(heard.polite),
      );
      check(`${name}: nothing to act on`, heard.assertive?.length === 0, JSON.stringify(heard.assertive));
      check(`${name}: publishes from this computer`, calls.some((c) => c.command === 'publish_direct'));
      direct.release(ok({ repo: 'olena/portfolio', project: 'portfolio-olena', address: 'https://portfolio-olena.kelvopost.site', password: null, commit: null, failed: null, cloud: true, manual: true }));
      await page.locator('.countdown').waitFor({ timeout: TIMEOUT });
    },
  );

  // Secrets that are only environment files: the advice fits them.
  await flow(
    context,
    combo,
    'secrets',
    {
      ...common,
      github_account: () => ok('olena'),
      projects: () => ok(PROJECTS),
      publish: () => fail('secrets', '.env: a .env file\nsite/.env.production: a .env file'),
    },
    async ({ page, snap }) => {
      await page.locator('ul.projects li').nth(2).getByRole('button', { name: t.publishPublic }).click();
      await page.getByRole('alert').waitFor({ timeout: TIMEOUT });
      const message = await page.getByRole('alert').textContent();
      check(`secrets ${combo.lang}/${combo.theme}: take the file out of the repository`, message === t.secretsEnvFile, message);
      await snap('7-error-secrets');
    },
  );

  // The removal of the app fails, or there is nothing to remove: what the user does instead.
  for (const [code, label, text] of [
    ['delete-failed', '6-done-removal-failed', t.deleteFailed],
    ['not-installed', '6-done-not-installed', t.deleteNotInstalled],
  ]) {
    await flow(
      context,
      combo,
      label,
      {
        ...common,
        github_account: () => ok('olena'),
        projects: () => ok(PROJECTS),
        publish: () => ok({ repo: 'olena/telegram-bot', project: 'telegram-bot-olena', address: 'https://telegram-bot-olena.kelvopost.site', password: null, commit: 'abc', failed: null, cloud: true, manual: false }),
        delete_self: () => fail(code, 'Operation not permitted'),
      },
      async ({ page, snap }) => {
        await page.locator('ul.projects li').nth(2).getByRole('button', { name: t.publishPublic }).click();
        const panel = page.locator('.more p:not(.visually-hidden)');
        await panel.waitFor({ timeout: TIMEOUT });
        const said = await panel.textContent();
        check(`${label} ${combo.lang}/${combo.theme}: says what to do on this computer`, said === text, said);
        await snap(label);
      },
    );
  }
}

if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run npm run build first');
  process.exit(1);
}
rmSync(shots, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
const server = await serve(policy());
const base = `http://127.0.0.1:${server.address().port}/`;
const profile = mkdtempSync(join(tmpdir(), 'kelvopost-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 620, height: 720 },
    locale: 'en-US',
  });
  for (const lang of ['uk', 'en']) for (const theme of ['light', 'dark']) await run(context, { lang, theme });
} catch (error) {
  check('browser run', false, String(error?.stack ?? error));
} finally {
  await context?.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`screenshots in ${shots}`);
console.log(`accessibility: ${audits} screens audited with axe-core`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
