import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { execSync } from "node:child_process";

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

// A page that opens with front matter is a template its site generator still has to process.
let page = "";
try {
  page = readFileSync(join(folder, "index.html"), "utf8");
} catch {}
const lines = page.replace(/^\uFEFF/, "").split("\n").map((line) => line.replace(/[ \t\r]+$/, ""));
if (plain && lines[0] === "---" && lines.slice(1).some((line) => line === "---" || line === "...")) {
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

// The scripts and styles the page loads from its own site by an absolute path, as it writes them.
function local(reference) {
  const path = reference.replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, "").split(/[?#]/)[0];
  return path.startsWith("/") && !path.startsWith("//") && !path.startsWith("/\\") ? path : null;
}

function local_loads(html) {
  const found = [];
  let based = false;
  let base_folder = null;
  const lower = html.replace(/[A-Z]+/g, (text) => text.toLowerCase());
  const tag = /<!--[^]*?(?:-->|$)|<(script|link|style|base)\b((?:[^>"']|"[^"]*"|'[^']*')*)>/gi;
  const attribute = /([^ \t\n\f\r"'>\/=]+)(?:[ \t\n\f\r]*=[ \t\n\f\r]*(?:"([^"]*)"|'([^']*)'|([^ \t\n\f\r"'=<>`]+)))?/g;
  for (let match; (match = tag.exec(html)); ) {
    if (!match[1]) continue;
    const name = match[1].toLowerCase();
    const attributes = new Map();
    for (const found of match[2].matchAll(attribute)) {
      const key = found[1].replace(/[A-Z]+/g, (text) => text.toLowerCase());
      if (!attributes.has(key)) attributes.set(key, found[2] ?? found[3] ?? found[4] ?? "");
    }
    // What a script or style holds is not markup.
    if (name === "script" || name === "style") {
      const close = lower.indexOf("</" + name, tag.lastIndex);
      tag.lastIndex = close < 0 ? html.length : close;
    }
    const rel = (attributes.get("rel") ?? "").replace(/[A-Z]+/g, (text) => text.toLowerCase()).split(/[ \t\n\f\r]+/);
    const reference =
      name === "script" ? attributes.get("src") : name === "link" && (rel.includes("stylesheet") || rel.includes("modulepreload")) ? attributes.get("href") : undefined;
    // The first base element with an address decides; one on the site's own host makes relative
    // loads paths under its folder (Angular's base-href does this).
    if (name === "base" && attributes.has("href") && !based) {
      based = true;
      const path = local(attributes.get("href"));
      base_folder = path === null ? null : path.slice(0, path.lastIndexOf("/") + 1);
    }
    if (reference === undefined) continue;
    const written = reference.replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, "");
    const path = local(written);
    if (path !== null) found.push(path);
    else if (base_folder !== null && written !== "" && !/^[\/\\#?]/.test(written) && !/^[^\/?#]*:/.test(written)) {
      found.push(base_folder + written.split(/[?#]/)[0]);
    }
  }
  return found;
}

// The project's setting that builds the site for a sub-path, and the file that sets it.
function sub_path_setting() {
  const sets = (file, key) => existsSync(file) && new RegExp("(^|[^A-Za-z0-9_$])" + key + "[\"']?[ \t\n\f\r]*:").test(readFileSync(file, "utf8"));
  const vite = ["js", "mjs", "cjs", "ts", "mts", "cts"].map((ext) => "vite.config." + ext).find((file) => sets(file, "base"));
  if (vite) return ["base", vite];
  if (typeof pkg?.homepage === "string" && uses("react-scripts")) return ["homepage", "package.json"];
  const next = ["js", "mjs", "cjs", "ts"].map((ext) => "next.config." + ext).find((file) => sets(file, "basePath"));
  return next ? ["basePath", next] : null;
}

// A page whose scripts or styles are not on the site would go online blank.
for (const path of local_loads(page)) {
  let decoded = path;
  try {
    decoded = decodeURIComponent(path);
  } catch {}
  const parts = [];
  for (const part of decoded.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "" && part !== ".") parts.push(part);
  }
  if (parts.length === 0 || Object.hasOwn(files, parts.join("/"))) continue;
  const setting = sub_path_setting();
  fail(
    "The main page loads " + path + ", which the site does not have, so visitors would get a blank page." +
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
