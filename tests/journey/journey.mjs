// Runs one journey of the real program against the fakes: node journey.mjs <name>. CTest
// starts it (tests/shell/CMakeLists.txt) with the paths it needs in the environment.
import { existsSync } from 'node:fs';
import { World, paths } from './lib/world.mjs';

const here = new URL('.', import.meta.url).pathname;
if (!existsSync(`${here}node_modules/selenium-webdriver`)) {
  console.error(`selenium-webdriver is not installed: scripts/test installs it, or run npm ci in ${here}`);
  process.exit(1);
}
if (!existsSync(paths.webdriver())) {
  console.error(`${paths.webdriver()} is missing: scripts/test installs it (Debian's webkit2gtk-driver)`);
  process.exit(1);
}
const { journeys } = await import('./journeys.mjs');

const name = process.argv[2];
const journey = journeys[name];
if (!journey) {
  console.error(`unknown journey "${name}"; the journeys are: ${Object.keys(journeys).join(', ')}`);
  process.exit(2);
}

const world = new World(name);
let failure = null;
const context = { world, windows: [] };
try {
  await world.start();
  await journey(context);
} catch (error) {
  failure = error;
}
for (const window of context.windows) {
  if (failure) {
    console.error(`--- what WebKitWebDriver and the program printed (${window.log}):\n${window.output().slice(-6000)}`);
  }
  await window.close();
}
if (failure && context.actionsLogs) {
  console.error(`--- the fake Actions' runs:\n${(await world.fakes.request('logs').catch(() => '')).slice(-6000)}`);
}
await world.stop();
console.log(`screenshots in ${world.screenshots}`);
if (failure) {
  console.error(`journey ${name} failed: ${failure.stack ?? failure}`);
  console.error(`its folder stays for a look: ${world.root}`);
  process.exit(1);
}
world.remove();
console.log(`journey ${name} passed`);
// The WebDriver client keeps idle connections open; nothing else is left to wait for.
process.exit(0);
