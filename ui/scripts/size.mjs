// Prints the size of the JavaScript the page ships and fails when it passes the budget.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const LIMIT = 300 * 1000;
const dist = new URL('../dist/', import.meta.url).pathname;

function scripts(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return scripts(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

const files = scripts(dist);
const total = files.reduce((sum, file) => sum + statSync(file).size, 0);
for (const file of files) console.log(`  ${file.slice(dist.length)}  ${statSync(file).size} bytes`);
console.log(`page JavaScript: ${total} bytes (limit ${LIMIT})`);
if (files.length === 0) {
  console.error('no JavaScript found in dist/');
  process.exit(1);
}
if (total > LIMIT) {
  console.error(`page JavaScript is over the limit by ${total - LIMIT} bytes`);
  process.exit(1);
}
