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

// How the site is made: the project's own build script, or its files as they are.
let folder = null;
let plain = false;
if (existsSync("package.json")) {
  const pkg = JSON.parse(readFileSync("package.json", "utf8"));
  if (pkg.scripts?.build) {
    const uses = (name) => Boolean(pkg.dependencies?.[name] || pkg.devDependencies?.[name]);
    if (uses("next")) folder = "out";
    else if (uses("nuxt")) folder = ".output/public";
    else if (uses("react-scripts") || uses("@sveltejs/kit")) folder = "build";
    else folder = "dist";
    execSync(existsSync("package-lock.json") ? "npm ci" : "npm install", { stdio: "inherit" });
    execSync("npm run build", { stdio: "inherit" });
  }
}
if (folder === null) {
  folder = [".", "public", "site", "docs"].find((dir) => existsSync(join(dir, "index.html"))) ?? null;
  plain = true;
}
if (folder === null || !existsSync(join(folder, "index.html"))) {
  fail("No index.html: the site has no main page.");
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
