// What a journey runs in: a private Xvfb, a temporary HOME with its XDG folders, a stand-in
// browser that records every address it is given, and the fakes program on the loopback build's
// ports, which the journey drives through one JSON line per request.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

export const SCREEN = { width: 1280, height: 1024 };

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: the journeys run from CTest, which sets it`);
  return value;
}

export const paths = {
  fakes: () => required('KELVO_JOURNEY_FAKES'),
  loopback: () => required('KELVO_LOOPBACK'),
  build: () => required('KELVO_BUILD'),
  cmake: () => required('KELVO_CMAKE'),
  webdriver: () => required('KELVO_WEBDRIVER'),
  screenshots: () => required('KELVO_SCREENSHOTS'),
};

export function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

/** A file's text; empty when it is not there (or went while being read). */
export function read(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it gives a truthy value, or throws `what` at the limit. */
export async function until(what, probe, limitMs, everyMs = 200) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${limitMs / 1000} s`);
    await sleep(everyMs);
  }
}

// Runs "$@" in a process group of its own and ends the whole group once standard input closes:
// when the journey stops it, or when the journey itself dies, so nothing it started lives on.
const TIE =
  'setsid "$@" </dev/null & child=$!; cat >/dev/null; kill -TERM -"$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null; wait "$child"';

/** Starts `command` tied to this journey; `stop()` ends it and all it started. */
export function spawnTied(command, args, { env = process.env, extraFds = [] } = {}) {
  const child = spawn('/bin/sh', ['-c', TIE, 'tie', command, ...args], {
    env,
    stdio: ['pipe', 'pipe', 'pipe', ...extraFds],
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    child,
    stop() {
      child.stdin.end();
      return Promise.race([ended, sleep(10_000)]);
    },
  };
}

/** Starts Xvfb on a display it picks itself. */
async function startXvfb(folder) {
  const log = join(folder, 'xvfb.log');
  const xvfb = spawnTied(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp', '-noreset'],
    { extraFds: ['pipe'] },
  );
  xvfb.child.stderr.on('data', (chunk) => writeFileSync(log, chunk, { flag: 'a' }));
  xvfb.child.stdout.resume();
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.child.on('exit', () => reject(new Error(`Xvfb ended: ${read(log)}`)));
    setTimeout(() => reject(new Error('Xvfb named no display in 20 s')), 20_000);
  });
  return { ...xvfb, display: `:${number}` };
}

/** The fakes program; request() sends one operation and resolves to its value. */
async function startFakes(folder) {
  const child = spawn(paths.fakes(), [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const log = join(folder, 'fakes.log');
  child.stderr.on('data', (chunk) => writeFileSync(log, chunk, { flag: 'a' }));
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  let ready;
  const started = new Promise((resolve, reject) => {
    ready = resolve;
    child.on('exit', (code) => reject(new Error(`the fakes ended with ${code}: ${read(log)}`)));
  });
  lines.on('line', (line) => {
    const message = JSON.parse(line);
    if (message.ready) ready();
    else waiting.shift()?.(message);
  });
  await Promise.race([started, sleep(30_000).then(() => Promise.reject(new Error('the fakes did not start in 30 s')))]);
  return {
    request(op, fields = {}) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => (answer.ok ? resolve(answer.value) : reject(new Error(`fakes ${op}: ${answer.error}`))));
        child.stdin.write(`${JSON.stringify({ op, ...fields })}\n`);
      });
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => {
        if (child.exitCode !== null) resolve();
        child.on('exit', resolve);
        setTimeout(() => {
          child.kill('SIGKILL');
          resolve();
        }, 10_000);
      });
    },
    log: () => read(log),
  };
}

/** Every process whose first argument is `program`. */
export function processesOf(program) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => read(`/proc/${pid}/cmdline`).split('\0')[0] === program);
}

export class World {
  constructor(journey) {
    this.journey = journey;
    this.root = mkdtempSync(join(tmpdir(), `kelvo-journey-${journey}-`));
    for (const sub of ['home', 'config', 'data', 'cache', 'run', 'gh-state']) mkdirSync(join(this.root, sub));
    chmodSync(join(this.root, 'run'), 0o700);
    this.home = join(this.root, 'home');
    this.dataHome = join(this.root, 'data');
    this.cacheHome = join(this.root, 'cache');
    this.ghState = join(this.root, 'gh-state');
    this.appData = join(this.dataHome, 'com.kelvopost.client');
    this.opened = join(this.root, 'opened.txt');
    this.screenshots = join(paths.screenshots(), journey);
    this.shots = 0;
    rmSync(this.screenshots, { recursive: true, force: true });
    mkdirSync(this.screenshots, { recursive: true });
    // The desktop's default browser: a script that records the addresses it is asked to open.
    const browser = join(this.root, 'browser.sh');
    write(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`);
    chmodSync(browser, 0o755);
    write(
      join(this.dataHome, 'applications/journey-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
    );
    write(
      join(this.root, 'config/mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=journey-browser.desktop\nx-scheme-handler/http=journey-browser.desktop\n',
    );
  }

  async start() {
    this.xvfb = await startXvfb(this.root);
    this.fakes = await startFakes(this.root);
    this.settings = await this.fakes.request('settings');
  }

  /** The environment the program gets, through WebKitWebDriver. */
  environment() {
    return {
      DISPLAY: this.xvfb.display,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.root, 'config'),
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_RUNTIME_DIR: join(this.root, 'run'),
      XDG_DATA_DIRS: '/usr/local/share:/usr/share',
      PATH: '/usr/local/bin:/usr/bin:/bin',
      LANG: 'C.UTF-8',
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      // Only the application's own gh configuration counts, whatever this machine has.
      KELVOPOST_FRESH: '1',
      KELVO_FAKE_GH_STATE: this.ghState,
      // npm on this computer stays off the network, as the fakes' node channel does.
      npm_config_offline: 'true',
      npm_config_audit: 'false',
      npm_config_fund: 'false',
      npm_config_update_notifier: 'false',
    };
  }

  /** The addresses the program asked the desktop to open, in order. */
  openedAddresses() {
    return read(this.opened).split('\n').filter(Boolean);
  }

  /** The user's checkout of owner/name in HOME, where an AI assistant's session last worked. */
  workingOn(owner, name) {
    const checkout = join(this.home, 'work', name);
    write(
      join(checkout, '.git/config'),
      `[core]\n\trepositoryformatversion = 0\n[remote "origin"]\n\turl = https://github.com/${owner}/${name}.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n`,
    );
    write(
      join(this.home, '.claude/projects', `-work-${name}`, 'session.jsonl'),
      `{"type":"summary","summary":"Site"}\n{"type":"user","cwd":${JSON.stringify(checkout)},"message":"make the menu"}\n`,
    );
  }

  async stop() {
    await this.fakes?.stop();
    await this.xvfb?.stop();
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true });
  }
}

/** An ISO time `hours` before now, as GitHub writes "pushed_at". */
export function hoursAgo(hours) {
  return new Date(Date.now() - hours * 3600_000).toISOString().replace(/\.\d+Z$/, 'Z');
}
