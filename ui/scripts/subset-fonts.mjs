// Cuts the page's font files down to the characters the page can show, keeping the weight axis.
// The set comes from the page's own sources, so a text with a new character brings its glyph
// along; fixed ranges cover what the page shows of the user's own (names, paths, links).
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';

// Loaded by the tests, this file's address is the dev server's /@fs/ path of the same file.
const ui = new URL('..', import.meta.url).pathname.replace(/^\/@fs\//, '/');
const fontFiles = join(ui, 'node_modules', '@fontsource-variable', 'geologica', 'files');
export const FONT_NAMES = ['geologica-latin-wght-normal.woff2', 'geologica-cyrillic-wght-normal.woff2'];

// Printable ASCII and the no-break space; the Ukrainian alphabet and the rest of basic Cyrillic,
// which a folder name may hold.
const FIXED = [
  [0x20, 0x7e],
  [0xa0, 0xa0],
  [0x401, 0x401],
  [0x404, 0x404],
  [0x406, 0x407],
  [0x410, 0x44f],
  [0x451, 0x451],
  [0x454, 0x454],
  [0x456, 0x457],
  [0x490, 0x491],
];

function sources(folder) {
  return readdirSync(folder)
    .sort()
    .flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return sources(path);
      return /\.(tsx?|css|html)$/.test(name) ? [path] : [];
    });
}

// Escapes count as the characters they stand for.
function decode(text, css) {
  if (css) return text.replace(/\\([0-9a-fA-F]{1,6}) ?/g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)));
  return text
    .replace(/\\u\{([0-9a-fA-F]+)\}/g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/\\u([0-9a-fA-F]{4})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)))
    .replace(/\\x([0-9a-fA-F]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)))
    .replace(/&#x([0-9a-fA-F]+);/g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/&#([0-9]+);/g, (_, dec) => String.fromCodePoint(Number(dec)))
    .replace(/&nbsp;/g, '\u00a0');
}

// Every code point the page's sources write, with the fixed ranges; sorted.
export function pageCodePoints() {
  const points = new Set();
  for (const [first, last] of FIXED) for (let c = first; c <= last; c++) points.add(c);
  for (const file of [join(ui, 'index.html'), ...sources(join(ui, 'src'))]) {
    for (const ch of decode(readFileSync(file, 'utf8'), file.endsWith('.css'))) {
      const c = ch.codePointAt(0);
      if (c >= 0x20) points.add(c);
    }
  }
  return [...points].sort((a, b) => a - b);
}

function run(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { maxBuffer: 1 << 26 }, (error, stdout, stderr) => {
      if (!error) return resolve(stdout);
      reject(
        new Error(
          error.code === 'ENOENT'
            ? `${command} is missing: the page build needs Debian's fonttools and python3-brotli (scripts/packages-run.txt)`
            : `${command} failed: ${stderr || error.message}`,
        ),
      );
    });
  });
}

// The given tables of each font file as ttx's XML, by file path.
async function tables(folder, names, paths) {
  mkdirSync(folder, { recursive: true });
  await run('fonttools', ['ttx', '-q', ...names.flatMap((name) => ['-t', name]), '-d', folder, ...paths]);
  return paths.map((path) => readFileSync(join(folder, basename(path).replace(/\.woff2$/, '.ttx')), 'utf8'));
}

// The characters a font file maps, from its cmap table as ttx's XML.
function mapped(xml) {
  return new Set([...xml.matchAll(/<map code="0x([0-9a-f]+)"/g)].map((m) => parseInt(m[1], 16)));
}

// The layout features a browser applies on its own; the page asks for no other. Local forms are
// left out: the font has them only for other languages than the page's two, which
// `assertNoLocalForms` keeps true.
const LAYOUT_FEATURES = ['ccmp', 'rvrn', 'calt', 'clig', 'liga', 'rlig', 'rclt', 'kern', 'mark', 'mkmk', 'curs'];
const PAGE_LANGUAGE_TAGS = ['UKR', 'ENG'];

// Fails on a font file whose layout tables (ttx's XML) name one of the page's languages.
function assertNoLocalForms(name, xml) {
  const tags = [...xml.matchAll(/<LangSysTag value="([A-Z]+) *"/g)].map((m) => m[1]);
  const own = tags.filter((tag) => PAGE_LANGUAGE_TAGS.includes(tag));
  if (own.length) throw new Error(`${name} has forms of its own for ${own.join(', ')}`);
}

// Writes the cut fonts into `folder` under their original names and checks that each kept every
// wanted character its original had. Depends only on the sources and the font package, so each
// build gives the same bytes.
export async function subsetFonts(folder) {
  mkdirSync(folder, { recursive: true });
  const wanted = pageCodePoints();
  const unicodes = wanted.map((c) => c.toString(16)).join(',');
  const originals = FONT_NAMES.map((name) => join(fontFiles, name));
  const cut = FONT_NAMES.map((name) => join(folder, name));
  const originalTables = await tables(join(folder, 'original'), ['cmap', 'GSUB', 'GPOS'], originals);
  FONT_NAMES.forEach((name, i) => assertNoLocalForms(name, originalTables[i]));
  await Promise.all(
    FONT_NAMES.map((name, i) =>
      run('pyftsubset', [
        originals[i],
        `--unicodes=${unicodes}`,
        `--layout-features=${LAYOUT_FEATURES.join(',')}`,
        '--flavor=woff2',
        `--output-file=${cut[i]}`,
      ]),
    ),
  );
  const before = originalTables.map(mapped);
  const after = (await tables(join(folder, 'cmap-cut'), ['cmap'], cut)).map(mapped);
  const covered = new Set();
  FONT_NAMES.forEach((name, i) => {
    const lost = wanted.filter((c) => before[i].has(c) && !after[i].has(c));
    if (lost.length) throw new Error(`${name} lost ${lost.map((c) => String.fromCodePoint(c)).join(' ')}`);
    for (const c of after[i]) covered.add(c);
    console.log(`  ${name}: ${after[i].size} characters`);
  });
  const elsewhere = wanted.filter((c) => !covered.has(c) && c !== 0x20 && !(c >= 0xfe00 && c <= 0xfe0f));
  if (elsewhere.length) {
    console.log(`  drawn by the system's fonts: ${elsewhere.map((c) => String.fromCodePoint(c)).join(' ')}`);
  }
}
