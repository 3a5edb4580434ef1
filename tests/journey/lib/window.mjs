// The program's real window through WebKitWebDriver: a session starts the program the way a
// browser is started (its --automation argument), and the journey reads the page, clicks and
// saves screenshots of the whole window.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { paths, processesOf, read, sleep, spawnTied } from './world.mjs';

// A new session takes a second or two on a quiet machine; one that never answers must fail, not
// hang, and a busy machine must not reach the limit.
const SESSION_LIMIT_MS = 120_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function withLimit(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Which screen the page shows, told by the parts each screen has, with its heading, any message
// shown as a problem, the current step of the working screen and the countdown's number.
const LOOK = `() => {
  const main = document.querySelector('main');
  const text = (element) => (element ? element.textContent.trim() : null);
  const has = (selector) => main !== null && main.querySelector(selector) !== null;
  let name = 'none';
  if (main === null) name = 'none';
  else if (has('.code')) name = 'sign-in-code';
  else if (has('.ask')) name = 'not-a-site';
  else if (has('ol.steps')) name = 'working';
  else if (has('.title-row')) name = 'list';
  else if (has('.spinner')) name = 'loading';
  else if (has('.ball') && (has('.value') || has('.more'))) name = 'done';
  else if (has('.ball')) name = 'sign-in';
  else if (has('h1')) name = 'error';
  return {
    name,
    heading: text(main && main.querySelector('h1')),
    problem: text(main && main.querySelector('.problem, [role=alert]')),
    step: text(main && main.querySelector('ol.steps li[aria-current="step"] b')),
    count: text(main && main.querySelector('.countdown .count')),
  };
}`;

// The page's own record of what it showed: every change of the screen, its step or its countdown,
// in order, kept by an observer of the document from the first look on. A poll can miss a step
// that lasts a tenth of a second; the record cannot.
const SCREEN_SCRIPT = `
  const look = ${LOOK};
  if (!window.__journeyTrail) {
    const trail = (window.__journeyTrail = []);
    const note = () => {
      const seen = look();
      const last = trail[trail.length - 1];
      if (!last || ['name', 'heading', 'problem', 'step', 'count'].some((key) => last[key] !== seen[key])) {
        trail.push(seen);
      }
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    note();
  }
  return look();
`;

function describe(seen) {
  return [
    `heading "${seen.heading}"`,
    seen.problem ? `message "${seen.problem}"` : null,
    seen.step ? `step "${seen.step}"` : null,
  ]
    .filter(Boolean)
    .join(', ');
}

/** The screens and steps of a record, one short line each. */
export function describeTrail(trail) {
  return trail
    .map((seen) => `${seen.name}${seen.step ? ` / ${seen.step}` : ''}${seen.count ? ` / ${seen.count}` : ''}${seen.problem ? ` / "${seen.problem}"` : ''}`)
    .join('\n  ');
}

export class AppWindow {
  /**
   * Starts WebKitWebDriver and, through a new session, the program at `binary`. Without
   * `automation` the program is started without its --automation argument.
   */
  static async open(world, { binary, automation = true, label = 'session' }) {
    const window = new AppWindow(world, label);
    await window.start(binary, automation);
    return window;
  }

  constructor(world, label) {
    this.world = world;
    this.log = join(world.root, `${label}.log`);
    // What the journey did last and what the page showed then, for a failure's message.
    this.doing = 'starting the session';
    this.seen = { name: 'none', heading: null, problem: null, step: null, count: null };
    this.trailSeen = [];
  }

  /**
   * Runs one WebDriver call as part of `what`; a failure says what the journey was doing and the
   * screen and step it last saw, and the window's record up to then.
   */
  async act(what, call) {
    this.doing = what;
    try {
      return await call();
    } catch (error) {
      if (error.journeyContext) throw error;
      const wrapped = new Error(
        `${what}: ${error.name ?? 'Error'}: ${error.message || '(WebDriver gave no message)'}; the screen last seen was "${this.seen.name}" (${describe(this.seen)}); the page showed:\n  ${describeTrail(this.trailSeen)}`,
      );
      wrapped.journeyContext = true;
      wrapped.name = error.name;
      wrapped.cause = error;
      throw wrapped;
    }
  }

  async start(binary, automation) {
    this.binary = binary;
    this.port = await freePort();
    // WebKitWebDriver starts the program; both end with this session, or with the journey.
    this.driverProcess = spawnTied(paths.webdriver(), [`--port=${this.port}`], { env: this.world.environment() });
    for (const stream of [this.driverProcess.child.stdout, this.driverProcess.child.stderr]) {
      stream.on('data', (chunk) => writeFileSync(this.log, chunk, { flag: 'a' }));
    }
    const base = `http://127.0.0.1:${this.port}`;
    const deadline = Date.now() + 10_000;
    for (;;) {
      try {
        if ((await fetch(`${base}/status`)).ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer on port ${this.port}: ${read(this.log)}`);
      await sleep(100);
    }
    // WebKitWebDriver hangs on a new session without a browser name; the name must be the one
    // the program gives its automation sessions.
    const capabilities = {
      browserName: 'Kelvopost',
      'webkitgtk:browserOptions': { binary, args: automation ? ['--automation'] : [] },
    };
    const started = Date.now();
    try {
      this.driver = await withLimit(
        new Builder().usingServer(base).withCapabilities(capabilities).build(),
        SESSION_LIMIT_MS,
        'a new WebDriver session',
      );
    } catch (error) {
      error.elapsed = Date.now() - started;
      await this.driverProcess.stop();
      throw error;
    }
    await this.driver.manage().setTimeouts({ script: 30_000 });
  }

  /** The screen the page shows: {name, heading, problem, step, count}. */
  async screen() {
    const seen = await this.driver.executeScript(SCREEN_SCRIPT);
    this.seen = seen;
    return seen;
  }

  /** Everything the page showed since the journey first looked, in order. */
  async trail() {
    const trail = await this.act(`${this.doing} (reading the page's record)`, () => this.driver.executeScript('return window.__journeyTrail || [];'));
    this.trailSeen = trail;
    return trail;
  }

  run(script, ...args) {
    return this.act(this.doing, () => this.driver.executeScript(script, ...args));
  }

  /** Calls a command through the page's bridge: {ok, value}. */
  invoke(command, args = {}) {
    return this.act(`calling ${command}`, () =>
      this.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__KELVO__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
        command,
        args,
      ),
    );
  }

  /** A screenshot of the whole window, numbered in the journey's order. */
  async snap(step) {
    // The first screenshot after a change can show the frame before it.
    const png = await this.act(`the screenshot ${step}`, async () => {
      await this.driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
      );
      return this.driver.takeScreenshot();
    });
    const file = join(this.world.screenshots, `${String(++this.world.shots).padStart(2, '0')}-${step}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  /** Waits for the screen `name`, then saves its screenshot as `step`. */
  async expectScreen(name, step, limitMs = 60_000) {
    this.doing = `${step}: waiting for the screen "${name}"`;
    const deadline = Date.now() + limitMs;
    for (;;) {
      let seen;
      try {
        seen = await this.screen();
      } catch (error) {
        // The window went (the program quit or crashed): say what it showed last.
        throw new Error(
          `${step}: expected the screen "${name}", saw "${this.seen.name}" (${describe(this.seen)}) before the window went: ${error.name}: ${error.message}; the page showed:\n  ${describeTrail(this.trailSeen)}`,
        );
      }
      // Kept as it grows, so a window that goes still leaves its record behind.
      await this.trail().catch(() => {});
      if (seen.name === name) {
        await this.snap(step);
        return seen;
      }
      if (Date.now() > deadline) break;
      await sleep(250);
    }
    const file = await this.snap(`FAILED-${step}`).catch(() => 'none');
    throw new Error(
      `${step}: expected the screen "${name}", saw "${this.seen.name}" (${describe(this.seen)}); screenshot ${file}; the page showed:\n  ${describeTrail(this.trailSeen)}`,
    );
  }

  /**
   * Waits until the page's record holds a screen for which `match` is true, then answers it. A
   * state that lasted too briefly for any poll is found all the same.
   */
  async expectShown(what, match, limitMs = 60_000) {
    this.doing = `waiting for ${what}`;
    const deadline = Date.now() + limitMs;
    for (;;) {
      await this.screen();
      const found = (await this.trail()).find(match);
      if (found) return found;
      if (Date.now() > deadline) {
        const file = await this.snap(`FAILED-${what.replace(/\W+/g, '-')}`).catch(() => 'none');
        throw new Error(`${what}: not shown within ${limitMs / 1000} s; screenshot ${file}; the page showed:\n  ${describeTrail(this.trailSeen)}`);
      }
      await sleep(250);
    }
  }

  /** Waits until `probe` (page script returning a value) gives something truthy. */
  async waitFor(what, script, limitMs = 60_000, ...args) {
    this.doing = `waiting for ${what}`;
    const deadline = Date.now() + limitMs;
    for (;;) {
      const value = await this.run(script, ...args);
      if (value) return value;
      if (Date.now() > deadline) {
        const seen = await this.screen().catch(() => this.seen);
        const file = await this.snap(`FAILED-${what.replace(/\W+/g, '-')}`).catch(() => 'none');
        throw new Error(`${what}: not within ${limitMs / 1000} s on the screen "${seen.name}" (${describe(seen)}); screenshot ${file}`);
      }
      await sleep(250);
    }
  }

  /** Clicks the button whose text is `label`, inside `within` when given. */
  async click(label, within = 'main, header') {
    this.doing = `pressing "${label}"`;
    const button = await this.run(
      `const [label, within] = arguments;
       for (const area of document.querySelectorAll(within))
         for (const button of area.querySelectorAll('button, summary, a'))
           if (button.textContent.trim() === label) return button;
       return null;`,
      label,
      within,
    );
    if (!button) {
      const seen = await this.screen();
      throw new Error(`no button "${label}" on the screen "${seen.name}" (heading "${seen.heading}")`);
    }
    await this.act(`pressing "${label}"`, () => button.click());
  }

  /**
   * Ends the session, which closes the window and so ends the program; the program gets the
   * time to finish its exit before WebKitWebDriver is stopped.
   */
  async close() {
    if (this.driver) {
      await withLimit(this.driver.quit(), 20_000, 'ending the session').catch(() => {});
      this.driver = null;
      const deadline = Date.now() + 20_000;
      while (processesOf(this.binary).length > 0 && Date.now() < deadline) await sleep(100);
    }
    await this.driverProcess?.stop();
  }

  output() {
    return read(this.log);
  }
}
