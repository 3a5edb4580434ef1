import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, realpathSync, statSync } from "node:fs";
import { join } from "node:path";
import { execSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const service = process.env.KELVOPOST;
const site = process.env.KELVO_SITE;

function fail(text) {
  console.log("::error::" + text);
  process.exit(1);
}

// Where known tools write a static site when it is not where the build's folder says, tried in
// order for the packages the project uses; "*" stands for any one folder name.
const known_outputs = {{OUTPUT_FOLDERS}};

function subfolders(dir) {
  let entries = [];
  try {
    entries = readdirSync(dir || ".", { withFileTypes: true });
  } catch {}
  return entries
    .filter((entry) => entry.isDirectory() && !entry.name.startsWith(".") && entry.name !== "node_modules")
    .map((entry) => entry.name)
    .sort()
    .map((name) => (dir ? dir + "/" + name : name));
}

function expand(pattern) {
  let found = [""];
  for (const part of pattern.split("/")) {
    found = found.flatMap((dir) => (part !== "*" ? [dir ? dir + "/" + part : part] : subfolders(dir)));
  }
  return found;
}

// HTML's named character references, a line for each first letter: "name=code points" in
// hexadecimal joined by ".", the name with its ";" where it has one.
const character_reference_lines = {{CHARACTER_REFERENCES}};
// Each by its name, as its UTF-8 bytes: the page's own text is read as bytes below.
const character_references = new Map(
  character_reference_lines
    .flatMap((line) => line.split(" "))
    .map((entry) => {
      const [name, points] = entry.split("=");
      const text = String.fromCodePoint(...points.split(".").map((point) => parseInt(point, 16)));
      return [name, Buffer.from(text, "utf8").toString("latin1")];
    }),
);
const longest_bare_reference = Math.max(...[...character_references.keys()].filter((name) => !name.endsWith(";")).map((name) => name.length));

// The page's checks read bytes: a text below is a "latin1" string, one character for each byte.
const as_text = (bytes) => Buffer.from(bytes, "latin1").toString("utf8");
const is_space = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d;
const is_alpha = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
const is_alphanumeric = (c) => is_alpha(c) || (c >= 0x30 && c <= 0x39);
const ascii_lower = (text) => text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

// Whether the page opens with front matter, as the pages Jekyll processes do: a first line "---"
// and a later one "---" or "...", each with only spaces, tabs or CRs after it. Only the bytes
// decide, whatever the page's encoding.
export function is_template(page) {
  let at = page[0] === 0xef && page[1] === 0xbb && page[2] === 0xbf ? 3 : 0;
  for (let line = 0; at < page.length; line++) {
    let end = page.indexOf(0x0a, at);
    if (end < 0) {
      if (line === 0) return false;
      end = page.length;
    }
    const start = page.toString("latin1", at, Math.min(at + 3, end));
    let delimiter = start === "---" || (line > 0 && start === "...");
    for (let i = at + 3; delimiter && i < end; i++) delimiter = page[i] === 0x20 || page[i] === 0x09 || page[i] === 0x0d;
    if (line === 0 && !delimiter) return false;
    if (line > 0 && delimiter) return true;
    at = end + 1;
  }
  return false;
}

// An attribute's value as HTML reads it: character references turned into what they stand for.
// A named one without its ";" stays as written when a letter, a digit or "=" follows it.
const windows_1252 = [0x20ac, 0, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0, 0x17d, 0, 0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0, 0x17e, 0x178];
const hex_value = (c) => (c >= 0x30 && c <= 0x39 ? c - 0x30 : c >= 0x61 && c <= 0x66 ? c - 0x57 : c >= 0x41 && c <= 0x46 ? c - 0x37 : -1);
const utf8_of = (point) => Buffer.from(String.fromCodePoint(point), "utf8").toString("latin1");

function decode_attribute(raw) {
  let out = "";
  let at = 0;
  while (at < raw.length) {
    const amp = raw.indexOf("&", at);
    if (amp < 0) return out + raw.slice(at);
    out += raw.slice(at, amp);
    at = amp + 1;
    if (raw[at] === "#") {
      const hex = raw[at + 1] === "x" || raw[at + 1] === "X";
      const digit = (i) => (i >= raw.length ? -1 : hex ? hex_value(raw.charCodeAt(i)) : hex_value(raw.charCodeAt(i)) < 10 ? hex_value(raw.charCodeAt(i)) : -1);
      const first = hex ? at + 2 : at + 1;
      let end = first;
      let number = 0;
      // Past the last code point the value stays out of range, however long the digits run.
      for (; digit(end) >= 0; end++) number = Math.min(number * (hex ? 16 : 10) + digit(end), 0x110000);
      if (end > first) {
        if (number === 0 || number > 0x10ffff || (number >= 0xd800 && number <= 0xdfff)) number = 0xfffd;
        else if (number >= 0x80 && number <= 0x9f && windows_1252[number - 0x80] !== 0) number = windows_1252[number - 0x80];
        out += utf8_of(number);
        at = raw[end] === ";" ? end + 1 : end;
        continue;
      }
    } else if (at < raw.length && is_alphanumeric(raw.charCodeAt(at))) {
      let run = at;
      while (run < raw.length && is_alphanumeric(raw.charCodeAt(run))) run++;
      const whole = raw[run] === ";" ? character_references.get(raw.slice(at, run + 1)) : undefined;
      if (whole !== undefined) {
        out += whole;
        at = run + 1;
        continue;
      }
      let length = Math.min(run - at, longest_bare_reference);
      for (; length > 0 && !character_references.has(raw.slice(at, at + length)); length--);
      const next = raw.charCodeAt(at + length);
      if (length > 0 && !(raw[at + length] === "=" || is_alphanumeric(next))) {
        out += character_references.get(raw.slice(at, at + length));
        at += length;
        continue;
      }
    }
    out += "&";
  }
  return out;
}

// The path of an address on the page's own host, without query and fragment, as a browser's
// address parser reads it: spaces and control characters gone at both ends, tabs and line breaks
// anywhere, "\" for "/". A relative address is under the base's folder, when there is one.
function site_path(written, base_folder) {
  const address = decode_attribute(written)
    .replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, "")
    .replace(/[\t\n\r]/g, "")
    .replace(/\\/g, "/");
  if (address === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(address) || /^(\/\/|[?#])/.test(address)) return null;
  const path = address.split(/[?#]/)[0];
  if (path.startsWith("/")) return path;
  return base_folder === null ? null : base_folder + path;
}

const javascript_types = new Set(["application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript", "text/ecmascript", "text/javascript", "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript", "text/x-javascript"]);

// Whether a browser runs the script a tag starts, and so fetches it.
function runs_script(tag) {
  let type = "text/javascript";
  if (tag.type !== undefined) type = ascii_lower(decode_attribute(tag.type).replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, "")) || "text/javascript";
  else if (tag.language) type = "text/" + ascii_lower(decode_attribute(tag.language));
  return type === "module" || (javascript_types.has(type) && tag.nomodule === undefined);
}

// Elements whose content HTML does not read as markup, with scripting on.
const raw_text_elements = new Set(["style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"]);

// The scripts, style sheets and module preloads a browser fetches for the page from its own site
// by an absolute path, in page order, read by HTML's rules in time linear in the page's size:
// nothing inside comments, templates or elements whose content is not markup; no script whose
// type is not JavaScript, nor a classic one marked "nomodule". Under a base element whose
// address is such a path, relative loads are paths below its folder.
export function page_local_loads(page) {
  const size = page.length;
  const loads = [];
  let templates = 0;
  let based = false;
  let base_folder = null;
  const byte = (i) => (i < size ? page[i] : 0);
  const starts_with_lower = (i, text) => {
    if (i + text.length > size) return false;
    for (let k = 0; k < text.length; k++) if ((page[i + k] | (is_alpha(page[i + k]) ? 0x20 : 0)) !== text.charCodeAt(k)) return false;
    return true;
  };
  const is_end_tag_of = (i, name) => {
    const after = i + 2 + name.length;
    return page[i] === 0x3c && page[i + 1] === 0x2f && starts_with_lower(i + 2, name) && after < size && (is_space(page[after]) || page[after] === 0x2f || page[after] === 0x3e);
  };
  const end_tag_of = (name, from) => {
    for (let i = page.indexOf("</", from); i >= 0; i = page.indexOf("</", i + 1)) if (is_end_tag_of(i, name)) return i;
    return -1;
  };
  // A script ends at "</script", except inside "<!--" where a "<script" opens a stretch that a
  // "</script" only closes again, until "-->".
  const end_of_script = (from) => {
    let state = "plain";
    let at = from;
    let comment_end = -2;
    for (;;) {
      const open = page.indexOf(0x3c, at);
      if (state !== "plain") {
        if (comment_end === -2 || (comment_end >= 0 && comment_end < at)) comment_end = page.indexOf("-->", at);
        if (comment_end >= 0 && (open < 0 || comment_end < open)) {
          state = "plain";
          at = comment_end + 3;
          continue;
        }
      }
      if (open < 0) return -1;
      if (is_end_tag_of(open, "script")) {
        if (state !== "double") return open;
        state = "escaped";
        at = open + 8;
      } else if (state === "plain" && page.toString("latin1", open, open + 4) === "<!--") {
        state = "escaped";
        at = open + 2;
        comment_end = -2;
      } else if (state === "escaped" && starts_with_lower(open + 1, "script") && open + 7 < size && (is_space(page[open + 7]) || page[open + 7] === 0x2f || page[open + 7] === 0x3e)) {
        state = "double";
        at = open + 7;
      } else {
        at = open + 1;
      }
    }
  };
  // A comment ends at "-->" or "--!>" ("<!-->" and "<!--->" are whole ones), else with the page.
  const after_comment = (body) => {
    if (byte(body) === 0x3e) return body + 1;
    if (byte(body) === 0x2d && byte(body + 1) === 0x3e) return body + 2;
    for (let dashes = page.indexOf("--", body); dashes >= 0; dashes = page.indexOf("--", dashes + 1)) {
      let at = dashes + 2;
      while (byte(at) === 0x2d) at++;
      if (byte(at) === 0x3e) return at + 1;
      if (byte(at) === 0x21 && byte(at + 1) === 0x3e) return at + 2;
      dashes = at - 1;
    }
    return -1;
  };
  const after_bogus_comment = (from) => {
    const close = page.indexOf(0x3e, from);
    return close < 0 ? -1 : close + 1;
  };
  // The tag whose name starts at `start`, by HTML's tokenizer: the first of each attribute that
  // decides a load; null when the page ends inside it, which drops it and all that follows.
  const wanted = ["src", "href", "rel", "type", "language", "nomodule"];
  // The wanted name an attribute's name is, in any letter case, or "".
  const wanted_name = (start, end) => {
    const length = end - start;
    if (length !== 3 && length !== 4 && length !== 8) return "";
    return wanted.find((name) => name.length === length && starts_with_lower(start, name)) ?? "";
  };
  // What a byte does inside a tag, looked up once per byte: a tag can be most of a page.
  const roles = new Uint8Array(256);
  for (const c of [0x20, 0x09, 0x0a, 0x0c, 0x0d]) roles[c] = 7;
  roles[0x2f] = roles[0x3e] = 6;
  roles[0x3d] = 4;
  const stops_name = (c) => (roles[c] & 2) !== 0;
  const stops_attribute_name = (c) => (roles[c] & 4) !== 0;
  const is_tag_space = (c) => (roles[c] & 1) !== 0;
  const read_tag = (start) => {
    if (page.indexOf(0x3e, start) < 0) return null;
    let at = start;
    while (at < size && !stops_name(page[at])) at++;
    const tag = { name: at - start <= 10 ? ascii_lower(page.toString("latin1", start, at)) : "" };
    while (at < size) {
      const c = page[at];
      if (is_tag_space(c) || c === 0x2f) {
        at++;
        continue;
      }
      if (c === 0x3e) {
        tag.after = at + 1;
        return tag;
      }
      const name_start = at++;
      while (at < size && !stops_attribute_name(page[at])) at++;
      const name = wanted_name(name_start, at);
      while (at < size && is_tag_space(page[at])) at++;
      let value = "";
      if (page[at] === 0x3d) {
        at++;
        while (at < size && is_tag_space(page[at])) at++;
        if (at >= size) return null;
        if (page[at] === 0x22 || page[at] === 0x27) {
          const close = page.indexOf(page[at], at + 1);
          if (close < 0) return null;
          if (name !== "") value = page.toString("latin1", at + 1, close);
          at = close + 1;
        } else {
          const value_start = at;
          while (at < size && !is_tag_space(page[at]) && page[at] !== 0x3e) at++;
          if (name !== "") value = page.toString("latin1", value_start, at);
        }
      }
      if (name !== "" && !(name in tag)) tag[name] = value;
    }
    return null;
  };
  const note_load = (tag) => {
    let reference;
    if (tag.name === "script" && tag.src !== undefined && runs_script(tag)) reference = tag.src;
    else if (tag.name === "link" && tag.href !== undefined && tag.rel !== undefined && ascii_lower(decode_attribute(tag.rel)).split(/[ \t\n\f\r]+/).some((token) => token === "stylesheet" || token === "modulepreload")) reference = tag.href;
    else if (tag.name === "base" && tag.href !== undefined && !based) {
      // The first base element with an address decides; one on the site's own host makes
      // relative loads paths under its folder (Angular's base-href does this).
      based = true;
      const path = site_path(tag.href, null);
      if (path !== null) base_folder = path.slice(0, path.lastIndexOf("/") + 1);
    }
    if (reference === undefined) return;
    const path = site_path(reference, base_folder);
    if (path !== null) loads.push(path);
  };
  const after_start_tag = (tag) => {
    if (tag.name === "template") templates++;
    else if (templates === 0) note_load(tag);
    if (tag.name === "script") return end_of_script(tag.after);
    if (tag.name === "plaintext") return -1;
    if (raw_text_elements.has(tag.name)) return end_tag_of(tag.name, tag.after);
    return tag.after;
  };
  const after_markup = (open) => {
    const next = byte(open + 1);
    if (next === 0x21) return page.toString("latin1", open + 2, open + 4) === "--" ? after_comment(open + 4) : after_bogus_comment(open + 2);
    if (next === 0x3f) return after_bogus_comment(open + 1);
    if (next === 0x2f) {
      const first = byte(open + 2);
      if (is_alpha(first)) {
        const tag = read_tag(open + 2);
        if (tag === null) return -1;
        if (templates > 0 && tag.name === "template") templates--;
        return tag.after;
      }
      if (first === 0x3e) return open + 3;
      return open + 2 >= size ? -1 : after_bogus_comment(open + 2);
    }
    if (is_alpha(next)) {
      const tag = read_tag(open + 1);
      return tag === null ? -1 : after_start_tag(tag);
    }
    return open + 1;
  };
  for (let at = 0; at >= 0 && at < size; ) {
    const open = page.indexOf(0x3c, at);
    at = open < 0 ? -1 : after_markup(open);
  }
  return loads;
}

// The string literals that a JavaScript or TypeScript source gives `key` as an object's key, up
// to the "," or the bracket that ends each value; comments and the insides of strings are passed
// over, and a template literal counts only without "${...}".
export function key_string_values(source, key) {
  let at = 0;
  const next = () => {
    while (at < source.length) {
      const c = source[at];
      if (/[ \t\n\r\f\v]/.test(c)) at++;
      else if (source.startsWith("//", at)) {
        const end = source.indexOf("\n", at);
        at = end < 0 ? source.length : end + 1;
      } else if (source.startsWith("/*", at)) {
        const end = source.indexOf("*/", at + 2);
        at = end < 0 ? source.length : end + 2;
      } else if (c === '"' || c === "'") {
        let value = "";
        for (at++; at < source.length && source[at] !== c && source[at] !== "\n"; at++) {
          if (source[at] === "\\" && at + 1 < source.length) at++;
          value += source[at];
        }
        at = Math.min(at + 1, source.length);
        return { kind: "text", text: value };
      } else if (c === "`") {
        let value = "";
        let substituted = false;
        for (at++; at < source.length && source[at] !== "`"; ) {
          if (source[at] === "\\" && at + 1 < source.length) {
            value += source[at + 1];
            at += 2;
          } else if (source.startsWith("${", at)) {
            substituted = true;
            for (let depth = 0; at < source.length; at++) {
              if (source[at] === "{") depth++;
              if (source[at] === "}" && --depth === 0) {
                at++;
                break;
              }
            }
          } else value += source[at++];
        }
        at = Math.min(at + 1, source.length);
        return { kind: substituted ? "other" : "text", text: value };
      } else if (/[A-Za-z_$]/.test(c)) {
        const start = at;
        while (at < source.length && /[A-Za-z0-9_$]/.test(source[at])) at++;
        return { kind: "name", text: source.slice(start, at) };
      } else {
        at++;
        return { kind: "mark", text: c };
      }
    }
    return { kind: "end" };
  };
  const values = [];
  let held = null;
  const take = () => {
    const token = held ?? next();
    held = null;
    return token;
  };
  for (let token = take(); token.kind !== "end"; token = take()) {
    if (!((token.kind === "name" || token.kind === "text") && token.text === key)) continue;
    const after = take();
    if (!(after.kind === "mark" && after.text === ":")) {
      held = after;
      continue;
    }
    for (let depth = 0, part = take(); part.kind !== "end"; part = take()) {
      if (part.kind === "mark" && "([{".includes(part.text)) depth++;
      else if (part.kind === "mark" && ")]}".includes(part.text)) {
        if (depth === 0) break;
        depth--;
      } else if (depth === 0 && part.kind === "mark" && ",;".includes(part.text)) break;
      else if (part.kind === "text") values.push(part.text);
    }
  }
  return values;
}

// Whether a setting's value makes the site load everything from below the folder that `path` is
// in: the value's path ("/cafe/", or that of "https://olena.github.io/cafe") is a folder other
// than the top one, and `path` starts with it.
function explains(value, path) {
  const scheme = /^[A-Za-z0-9+.-]+:\/\//.exec(value);
  if (scheme) {
    const host_end = value.indexOf("/", scheme[0].length);
    value = host_end < 0 ? "" : value.slice(host_end);
  }
  value = value.split(/[?#]/)[0];
  if (!value.startsWith("/") || value.startsWith("//")) return false;
  value = value.replace(/\/+$/, "");
  return value !== "" && path.startsWith(value + "/");
}

// A file of the project as bytes, or "" when it is missing, not a file or over 5 MiB.
function project_file(file) {
  try {
    return statSync(file).isFile() && statSync(file).size <= 5 * 1024 * 1024 ? readFileSync(file, "latin1") : "";
  } catch {
    return "";
  }
}

// The project's setting that builds the site for the sub-path `path` is in, and the file that
// sets it.
export function explaining_setting(path, pkg) {
  const sets = (file, key) => key_string_values(project_file(file), key).some((value) => explains(value, path));
  const vite = ["js", "mjs", "cjs", "ts", "mts", "cts"].map((ext) => "vite.config." + ext).find((file) => sets(file, "base"));
  if (vite) return ["base", vite];
  const listed = (name) => Boolean(pkg?.dependencies?.[name] || pkg?.devDependencies?.[name]);
  if (typeof pkg?.homepage === "string" && listed("react-scripts") && explains(Buffer.from(pkg.homepage, "utf8").toString("latin1"), path)) return ["homepage", "package.json"];
  const next = ["js", "mjs", "cjs", "ts"].map((ext) => "next.config." + ext).find((file) => sets(file, "basePath"));
  return next ? ["basePath", next] : null;
}

// The parts of a site path, its escapes undone a byte at a time (a "%" without two hexadecimal
// digits stays) and "." and ".." resolved as a browser does, joined by "/".
export function site_file(path) {
  const parts = [];
  for (const part of path.replace(/%([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))).split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "" && part !== ".") parts.push(part);
  }
  return as_text(parts.join("/"));
}

async function publish() {
  // How the site is made: the project's own build script, or its files as they are.
  let folder = null;
  let plain = false;
  let pkg = null;
  const uses = (name) => Boolean(pkg?.dependencies?.[name] || pkg?.devDependencies?.[name]);
  if (existsSync("package.json")) {
    pkg = JSON.parse(readFileSync("package.json", "utf8"));
    if (pkg.scripts?.build) {
      if (uses("next")) folder = "out";
      else if (uses("nuxt")) folder = ".output/public";
      else if (uses("react-scripts") || uses("@sveltejs/kit")) folder = "build";
      else folder = "dist";
      execSync(existsSync("package-lock.json") ? "npm ci" : "npm install", { stdio: "inherit" });
      execSync("npm run build", { stdio: "inherit" });
      if (!existsSync(join(folder, "index.html"))) {
        folder =
          known_outputs
            .filter((known) => uses(known.package))
            .flatMap((known) => known.folders.flatMap(expand))
            .find((dir) => existsSync(join(dir, "index.html"))) ?? folder;
      }
    }
  }
  if (folder === null) {
    folder = [".", "public", "site", "docs"].find((dir) => existsSync(join(dir, "index.html"))) ?? null;
    plain = true;
  }
  if (folder === null || !existsSync(join(folder, "index.html"))) {
    fail("No index.html: the site has no main page.");
  }

  let page = Buffer.alloc(0);
  try {
    page = readFileSync(join(folder, "index.html"));
  } catch {}
  // A page that opens with front matter is a template its site generator still has to process.
  if (plain && is_template(page)) {
    fail(join(folder, "index.html") + " is a template that a site generator such as Jekyll must turn into a page first: the project needs a build that does it.");
  }

  // Every file a visitor gets: no hidden files; for plain sites, no packages or the AI's notes.
  const left_out = new Set(["node_modules", "functions", "claude.md", "claude.local.md", "agents.md", "gemini.md"]);
  const files = {};
  const located = new Map();
  function walk(dir, prefix) {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith(".")) continue;
      if (plain && left_out.has(entry.name.toLowerCase())) continue;
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(path, prefix + entry.name + "/");
      } else if (entry.isFile()) {
        const bytes = readFileSync(path);
        const sha = createHash("sha256").update(bytes).digest("hex");
        files[prefix + entry.name] = { sha, size: bytes.length };
        located.set(sha, path);
      }
    }
  }
  walk(folder, "");

  // A page whose scripts or styles are not on the site would go online blank.
  for (const path of page_local_loads(page)) {
    const file = site_file(path);
    if (file === "" || Object.hasOwn(files, file)) continue;
    const setting = explaining_setting(path, pkg);
    fail(
      "The main page loads " + as_text(path) + ", which the site does not have, so visitors would get a blank page." +
        (setting ? " The project is built for a sub-path: remove " + setting[0] + " from " + setting[1] + "." : ""),
    );
  }

  // GitHub's ID token says which repository this is; it's good for minutes, only at Kelvopost.
  const issued = await fetch(process.env.ACTIONS_ID_TOKEN_REQUEST_URL + "&audience=kelvopost", {
    headers: { Authorization: "Bearer " + process.env.ACTIONS_ID_TOKEN_REQUEST_TOKEN },
  });
  if (!issued.ok) fail("GitHub gave no ID token (" + issued.status + ").");
  const token = (await issued.json()).value;

  async function call(method, path, body) {
    const raw = body instanceof Uint8Array;
    const headers = { Authorization: "Bearer " + token };
    if (!raw) headers["Content-Type"] = "application/json";
    const answer = await fetch(service + "/api" + path, { method, headers, body: raw ? body : JSON.stringify(body) });
    const text = await answer.text();
    if (!answer.ok) fail("Kelvopost answered " + answer.status + ": " + text);
    // A blob is acknowledged by its status alone, often with an empty body.
    return text === "" ? null : JSON.parse(text);
  }

  // Only what Kelvopost doesn't have yet goes up; then the site switches over at once.
  const checked = await call("POST", "/sites/" + site + "/check", { files });
  for (const digest of checked?.missing ?? []) {
    await call("PUT", "/blobs/" + digest, readFileSync(located.get(digest)));
  }
  const published = await call("POST", "/sites/" + site + "/publish", { files });
  console.log("Online: " + published?.url);
}

// The workflow's step runs this file; imported, it only lends its checks of the page.
if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) await publish();
