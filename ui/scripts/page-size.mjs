// Prints the bytes of every file the built page loads, plain and Brotli-compressed as the program
// stores them (quality 11, default window), for scripts/bench. The files are found by following
// the references from index.html: scripts and styles it names, and what those name in turn.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;

// Same-origin references of one file: attributes in HTML, url() in CSS, asset paths in scripts.
function references(path, text) {
  const found = [];
  const patterns = path.endsWith('.html')
    ? [/\s(?:src|href)="([^"]+)"/g]
    : path.endsWith('.css')
      ? [/url\(\s*["']?([^"')]+)["']?\s*\)/g]
      : [/["'`](\/?assets\/[^"'`]+)["'`]/g];
  for (const pattern of patterns) {
    for (const match of text.matchAll(pattern)) {
      const ref = match[1].split(/[?#]/)[0];
      if (/^[a-z]+:/i.test(ref) || ref.startsWith('//')) continue;
      found.push(ref.startsWith('/') ? ref.slice(1) : join(path, '..', ref));
    }
  }
  return found;
}

function allFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? allFiles(join(folder, entry.name)) : [relative(dist, join(folder, entry.name))],
  );
}

const loaded = new Map();
const queue = ['index.html'];
while (queue.length) {
  const path = queue.shift();
  if (loaded.has(path)) continue;
  if (!existsSync(join(dist, path))) {
    console.error(`the page refers to ${path}, which the build lacks`);
    process.exit(1);
  }
  const bytes = readFileSync(join(dist, path));
  const brotli = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
  loaded.set(path, { plain: bytes.length, brotli });
  if (/\.(html|css|js)$/.test(path)) queue.push(...references(path, bytes.toString('utf8')));
}

let plain = 0;
let brotli = 0;
console.log('The page: every file the built page loads (from ui/dist, following index.html)');
for (const [path, size] of loaded) {
  console.log(`  ${path.padEnd(44)} ${String(size.plain).padStart(8)} B   brotli ${String(size.brotli).padStart(7)} B`);
  plain += size.plain;
  brotli += size.brotli;
}
const unused = allFiles(dist).filter((path) => !loaded.has(path));
if (unused.length) console.log(`  built but never loaded, not counted: ${unused.join(', ')}`);
console.log(`page files plain: ${plain} B  (${loaded.size} files)`);
console.log(`page files brotli: ${brotli} B  (quality 11)`);
