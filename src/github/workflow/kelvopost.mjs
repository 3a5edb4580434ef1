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

// HTML's named references that stand for one ASCII character, each with its ";"; this program's
// own checks hold the same list. "&amp", "&lt", "&gt" and "&quot" are read without it too.
const ascii_names = new Map(
  ("AMP & DiacriticalGrave ` GT > Hat ^ LT < NewLine \n QUOT \" Tab \t UnderBar _ VerticalLine | amp & apos ' ast * bsol \\ colon : comma , " +
    "commat @ dollar $ equals = excl ! grave ` gt > lbrace { lbrack [ lcub { lowbar _ lpar ( lsqb [ lt < midast * num # percnt % period . plus + " +
    "quest ? quot \" rbrace } rbrack ] rcub } rpar ) rsqb ] semi ; sol / verbar | vert |")
    .split(" ")
    .flatMap((word, i, words) => (i % 2 === 0 ? [[word, words[i + 1]]] : [])),
);
const bare_names = new Set(["AMP", "GT", "LT", "QUOT", "amp", "gt", "lt", "quot"]);

// The page's checks read bytes: a text below is a "latin1" string, one character for each byte.
const as_text = (bytes) => Buffer.from(bytes, "latin1").toString("utf8");
const is_alpha = (c) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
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

// An attribute's value as HTML reads it: numeric references and the named ones above turned into
// what they stand for; a named one without its ";" stays as written when a letter, a digit or "="
// follows it. `unread` tells of another named reference, left as written: what a browser reads
// there depends on HTML's whole table of names, which this script does not carry.
const windows_1252 = [0x20ac, 0, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0, 0x17d, 0, 0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0, 0x17e, 0x178];
const utf8_of = (point) => Buffer.from(String.fromCodePoint(point), "utf8").toString("latin1");

function decode_attribute(raw) {
  let unread = false;
  const text = raw.replace(/&(?:#([xX][0-9A-Fa-f]+|[0-9]+);?|([A-Za-z0-9]+)(;?))/g, (whole, number, name, semicolon, at) => {
    if (number !== undefined) {
      // Past the last code point the value stays out of range, however long the digits run.
      let point = Math.min(/^[xX]/.test(number) ? parseInt(number.slice(1), 16) : Number(number), 0x110000);
      if (point === 0 || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) point = 0xfffd;
      else if (point >= 0x80 && point <= 0x9f && windows_1252[point - 0x80] !== 0) point = windows_1252[point - 0x80];
      return utf8_of(point);
    }
    const before_equals = semicolon === "" && raw[at + whole.length] === "=";
    if (ascii_names.has(name) && (semicolon !== "" || (!before_equals && bare_names.has(name)))) return ascii_names.get(name);
    // Before "=" no name is read without its ";".
    unread ||= !before_equals;
    return whole;
  });
  return { text, unread };
}
const decoded = (raw) => decode_attribute(raw).text;

// An address on the page's own site, as a browser's address parser reads it: spaces and control
// characters gone at both ends, tabs and line breaks anywhere, "\" for "/"; its path without query
// and fragment, and whether that is relative. Null for another site, no path, or a named
// reference that can't be read.
function site_address(written) {
  const value = decode_attribute(written);
  if (value.unread) return null;
  const address = value.text.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, "").replace(/[\t\n\r]/g, "").replace(/\\/g, "/");
  if (address === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(address) || /^(\/\/|[?#])/.test(address)) return null;
  const path = address.split(/[?#]/)[0];
  return { path, relative: !path.startsWith("/") };
}

// The parts of a site path as the site's server finds its file: escapes undone a byte at a time
// (a "%" without two hexadecimal digits stays), empty parts and "." dropped, ".." taking off the
// part before it; at the first part, one of the `base_depth` folders said to come before the path.
function path_parts(path, base_depth) {
  const parts = [];
  for (const part of path.replace(/%([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))).split("/")) {
    if (part === "..") {
      if (parts.length > 0) parts.pop();
      else if (base_depth > 0) base_depth--;
    } else if (part !== "" && part !== ".") parts.push(part);
  }
  return { parts, base_depth };
}

const javascript_type = /^(text\/(javascript(1\.[0-5])?|ecmascript|jscript|livescript|x-(java|ecma)script)|application\/(x-)?(java|ecma)script)$/;
const trim_space = (text) => text.replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, "");

// Whether a browser runs the script a tag starts, and so fetches it. SVG's script element knows
// neither "language" nor "nomodule".
function runs_script(tag, svg) {
  let type = "text/javascript";
  if (tag.type !== undefined) {
    const written = decoded(tag.type);
    // Chromium takes "module" in any letter case, but with no space around it.
    if (ascii_lower(written) === "module") return true;
    type = ascii_lower(trim_space(written)) || "text/javascript";
  } else if (!svg && tag.language) type = "text/" + ascii_lower(decoded(tag.language));
  return javascript_type.test(type) && (svg || tag.nomodule === undefined);
}

// Whether a link element loads: a module preload, or a style sheet that is not disabled and whose
// type, if any, is CSS (its parameters aside, as Chromium reads it).
function link_loads(tag) {
  const tokens = ascii_lower(decoded(tag.rel)).split(/[ \t\n\f\r]+/);
  if (tokens.includes("modulepreload")) return true;
  if (!tokens.includes("stylesheet") || tag.disabled !== undefined) return false;
  const essence = ascii_lower(trim_space(decoded(tag.type ?? "").split(";")[0]));
  return essence === "" || essence === "text/css";
}

// Elements whose content HTML does not read as markup, with scripting on.
const raw_text_elements = new Set(["style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"]);

// HTML start tags that end SVG and MathML content wherever they stand in it.
const breaks_out = new Set("b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li listing menu meta nobr ol p pre ruby s small span strong strike sub sup table tt u ul var".split(" "));
// The HTML elements a page holds SVG or MathML in. Those open outside that content are not kept,
// so an end tag of one of them that finds no element of its name inside is taken to close one
// outside, as it does when the page forgot its "</svg>".
const closes_outside = new Set("address article aside b big blockquote button center code dd details dialog div dl dt em fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 header i label li main nav ol p pre s section small span strong sub summary sup table td th tr u ul".split(" "));

// The SVG and MathML elements open, kept as HTML's tree builder keeps them, to tell which
// namespace a tag's element is in ("html", "svg" or "math") and where that content ends; and the
// templates open, whose content is inert. HTML's own elements are not kept: outside SVG and
// MathML none matters, and inside, an HTML end tag's search for its element stops at the SVG or
// MathML element that holds it, which is kept. Each tag costs time in its name's length.
function open_elements() {
  // Each element: its namespace and name, what HTML it holds ("html", "text" for tags alone, or
  // "annotation" for MathML's annotation-xml, which may), and what an SVG script loads.
  const stack = [];
  const by_key = new Map();
  const barriers = [];
  // For each template open, how many elements were open when it started.
  const templates = [];
  const html_depth = () => templates.at(-1) ?? 0;
  const foreign = () => stack.length > html_depth();
  const holds = (kind) => stack.at(-1).holds === kind;
  const push = (ns, name, holds, script_address) => {
    const key = ns + ":" + name;
    (by_key.get(key) ?? by_key.set(key, []).get(key)).push(stack.length);
    if (holds !== "") barriers.push(stack.length);
    stack.push({ key, ns, name, holds, script_address });
  };
  const pop_to = (size) => {
    while (stack.length > size) {
      const element = stack.pop();
      by_key.get(element.key).pop();
      if (element.holds !== "") barriers.pop();
    }
  };
  // Closes the SVG and MathML elements down to one that holds HTML, or the innermost template.
  const pop_to_html = () => {
    while (foreign() && !holds("html") && !holds("text")) pop_to(stack.length - 1);
  };
  const last = (ns, name) => by_key.get(ns + ":" + name)?.at(-1) ?? -1;
  const holds_of = (ns, name, encoding) => {
    if (ns === "svg") return ["foreignobject", "desc", "title"].includes(name) ? "html" : "";
    if (["mi", "mo", "mn", "ms", "mtext"].includes(name)) return "text";
    if (name !== "annotation-xml") return "";
    return ["text/html", "application/xhtml+xml"].includes(ascii_lower(decoded(encoding ?? ""))) ? "html" : "annotation";
  };
  return {
    inert: () => templates.length > 0,
    foreign,
    // The namespace of the element a start tag opens; the elements it closes are closed.
    start(tag, script_address) {
      const name = tag.name;
      const html_rules = !foreign() || holds("html") || (holds("text") && name !== "mglyph" && name !== "malignmark") || (holds("annotation") && name === "svg");
      if (!html_rules) {
        if (!breaks_out.has(name) && !(name === "font" && (tag.color ?? tag.face ?? tag.size) !== undefined)) {
          const ns = stack.at(-1).ns;
          if (!tag.self_closing) push(ns, name, holds_of(ns, name, tag.encoding), script_address);
          return ns;
        }
        pop_to_html();
      }
      if (name === "svg" || name === "math") {
        if (!tag.self_closing) push(name, name, "");
        return name;
      }
      if (name === "template") templates.push(stack.length);
      return "html";
    },
    // Reads an end tag; the address of the SVG script it ends, which runs then, if any.
    end(name) {
      if (foreign()) {
        const current = stack.at(-1);
        if (name === "script" && current.key === "svg:script") {
          pop_to(stack.length - 1);
          return current.script_address;
        }
        if (name === "br" || name === "p") return pop_to_html();
        // The nearest element of that name inside the innermost template.
        const found = Math.max(last("svg", name), last("math", name));
        if (found >= html_depth()) return pop_to(found);
      }
      // By HTML's rules, which end a template whatever stands in it, and otherwise search no
      // further than a template or an element that holds HTML.
      if (name === "template" && templates.length > 0) pop_to(templates.pop());
      else if (templates.length === 0 && barriers.length === 0 && closes_outside.has(name)) pop_to(0);
    },
  };
}

// Calls `visit` with each script, style sheet and module preload a browser fetches for the page
// from its own site, in page order, until it answers false; read by HTML's rules in time linear
// in the page's size: nothing inside comments, templates or elements whose content is not
// markup; no script whose type is not JavaScript, nor a classic one marked "nomodule"; no style
// sheet that is disabled or whose type is not CSS; inside SVG and MathML, only SVG's own scripts
// (by "href" or "xlink:href", once their end tag comes). Under a base element whose address is on
// the site, relative addresses are paths below its folder. A load is { base_folder, path } as the
// page gives it and, as the site's folders and file, the first `base_depth` of `base_parts`, then
// `parts`.
export function for_each_page_load(page, visit) {
  const size = page.length;
  const elements = open_elements();
  let done = false;
  let based = false;
  let base = null;
  const byte = (i) => (i < size ? page[i] : 0);
  const starts_with_lower = (i, text) => {
    for (let k = 0; k < text.length; k++) if ((page[i + k] | (is_alpha(page[i + k]) ? 0x20 : 0)) !== text.charCodeAt(k)) return false;
    return true;
  };
  const is_end_tag_of = (i, name) => page[i] === 0x3c && page[i + 1] === 0x2f && starts_with_lower(i + 2, name) && stops_name(byte(i + 2 + name.length));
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
      } else if (state === "escaped" && starts_with_lower(open + 1, "script") && stops_name(byte(open + 7))) {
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
  // decides a load or where its element goes; null when the page ends inside it, which drops it
  // and all that follows.
  const wanted = ["src", "href", "xlink:href", "rel", "type", "language", "nomodule", "disabled", "encoding", "color", "face", "size"];
  // The wanted name an attribute's name is, in any letter case, or "".
  const wanted_name = (start, end) => (end - start <= 10 && wanted.find((name) => name.length === end - start && starts_with_lower(start, name))) || "";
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
    const tag = { name: ascii_lower(page.toString("latin1", start, at)), self_closing: false };
    while (at < size) {
      const c = page[at];
      if (is_tag_space(c)) {
        at++;
        continue;
      }
      if (c === 0x2f) {
        at++;
        tag.self_closing = byte(at) === 0x3e;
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
  // Hands the load at `written` to `visit`; the base's folder is held once, whatever the number
  // of loads below it.
  const note_address = (written) => {
    const address = site_address(written);
    if (address === null || (address.relative && base === null)) return;
    const { parts, base_depth } = path_parts(address.path, address.relative ? base.parts.length : 0);
    done = !visit({ base_folder: address.relative ? base.folder : "", path: address.path, base_parts: address.relative ? base.parts : [], base_depth, parts });
  };
  const note_load = (tag) => {
    if (tag.name === "script" && tag.src !== undefined && runs_script(tag, false)) note_address(tag.src);
    else if (tag.name === "link" && tag.href !== undefined && tag.rel !== undefined && link_loads(tag)) note_address(tag.href);
    else if (tag.name === "base" && tag.href !== undefined && !based) {
      // The first base element with an address decides; one on the site's own host makes
      // relative loads paths under its folder (Angular's base-href does this).
      based = true;
      const address = site_address(tag.href);
      if (address !== null && !address.relative) {
        const folder = address.path.slice(0, address.path.lastIndexOf("/") + 1);
        base = { folder, parts: path_parts(folder, 0).parts };
      }
    }
  };
  const after_start_tag = (tag) => {
    const inert = elements.inert();
    // What an SVG script loads, should the tag be one.
    const script_address = !inert && tag.name === "script" && runs_script(tag, true) ? tag.href ?? tag["xlink:href"] : undefined;
    const ns = elements.start(tag, script_address);
    if (ns !== "html") {
      // An SVG script without content runs at once; what SVG and MathML hold is markup.
      if (ns === "svg" && tag.self_closing && script_address !== undefined) note_address(script_address);
      return done ? -1 : tag.after;
    }
    if (!inert) note_load(tag);
    if (done) return -1;
    if (tag.name === "script") return end_of_script(tag.after);
    if (tag.name === "plaintext") return -1;
    if (raw_text_elements.has(tag.name)) return end_tag_of(tag.name, tag.after);
    return tag.after;
  };
  const after_markup = (open) => {
    const next = byte(open + 1);
    if (next === 0x21) {
      if (page.toString("latin1", open + 2, open + 4) === "--") return after_comment(open + 4);
      // Inside SVG and MathML a CDATA section is text up to "]]>".
      if (elements.foreign() && page.toString("latin1", open + 2, open + 9) === "[CDATA[") {
        const close = page.indexOf("]]>", open + 9);
        return close < 0 ? -1 : close + 3;
      }
      return after_bogus_comment(open + 2);
    }
    if (next === 0x3f) return after_bogus_comment(open + 1);
    if (next === 0x2f) {
      const first = byte(open + 2);
      if (is_alpha(first)) {
        const tag = read_tag(open + 2);
        if (tag === null) return -1;
        const address = elements.end(tag.name);
        if (address !== undefined && !elements.inert()) note_address(address);
        return done ? -1 : tag.after;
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
}

// The first load of the page whose file is not among the site's `files` (by path), by its path as
// the page gives it; null when there is none. The base's folders are joined once, and a load
// below more of them than the longest path of the site spans is no file of it.
export function missing_load(page, files) {
  const longest = Object.keys(files).reduce((most, file) => Math.max(most, file.length), 0);
  let base = null;
  let missing = null;
  for_each_page_load(page, (load) => {
    if (load.base_depth === 0 && load.parts.length === 0) return true;
    if (load.base_depth > 0 && base === null) {
      const folders = load.base_parts.map(as_text);
      base = { path: folders.join("/") + "/", ends: [0] };
      for (const folder of folders) base.ends.push(base.ends.at(-1) + folder.length + 1);
    }
    const folder = load.base_depth === 0 ? "" : base.path.slice(0, base.ends[load.base_depth]);
    const file = folder + as_text(load.parts.join("/"));
    if (load.parts.length > 0 && folder.length < longest && Object.hasOwn(files, file)) return true;
    missing = load.base_folder + load.path;
    return false;
  });
  return missing;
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
  const missing = missing_load(page, files);
  if (missing !== null) {
    const setting = explaining_setting(missing, pkg);
    fail(
      "The main page loads " + as_text(missing) + ", which the site does not have, so visitors would get a blank page." +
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
