// Drives the shell's bridge the way the real page does and reports what it saw: the page turns
// green when every answer is the expected one, red otherwise, and sends the answers to the
// "browser" through the link opener. A key press asks the core to quit, or with "d" to remove
// the application.
// The version is the build's own: the test that reads the report checks it.
const expected = {
  resize: ["err", "Command plugin:window|set_size not allowed by ACL"],
  missing: ["err", "Command no_such_command not found"],
  file_url: ["err", "Not allowed to open url file:///etc/passwd"],
  keep_bad: ["err", "invalid args `on` for command `keep_on_top`: invalid type: string \"yes\", expected a boolean"],
  keep: ["ok", null],
  listen: ["ok", 1],
  unlisten: ["ok", null],
  inline_script: ["ok", "blocked"],
  eval: ["ok", "blocked"],
};

async function answer(call) {
  try {
    return ["ok", await call()];
  } catch (error) {
    return ["err", error];
  }
}

async function main() {
  const state = document.getElementById("state");
  const bridge = window.__KELVO__;
  if (!bridge) {
    document.body.className = "fail";
    state.textContent = "no bridge";
    return;
  }
  const seen = {};
  seen.version = await answer(() => bridge.invoke("plugin:app|version", {}));
  seen.resize = await answer(() =>
    bridge.invoke("plugin:window|set_size", { value: { Logical: { width: 10, height: 10 } } }));
  seen.missing = await answer(() => bridge.invoke("no_such_command", {}));
  seen.file_url = await answer(() =>
    bridge.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  seen.keep_bad = await answer(() => bridge.invoke("keep_on_top", { on: "yes" }));
  seen.keep = await answer(() => bridge.invoke("keep_on_top", { on: false }));
  const handler = bridge.transformCallback(() => {});
  seen.listen = await answer(() =>
    bridge.invoke("plugin:event|listen", { event: "progress", target: { kind: "Any" }, handler }));
  seen.unlisten = await answer(() =>
    bridge.invoke("plugin:event|unlisten", { event: "progress", eventId: seen.listen[1] }));
  seen.claude = await answer(() => bridge.invoke("claude_installed", {}));
  seen.settings = ["ok", { value: bridge.settings, frozen: Object.isFrozen(bridge.settings) }];
  seen.inline_script = ["ok", document.documentElement.dataset.inline === undefined ? "blocked" : "ran"];
  seen.eval = await answer(() => {
    try {
      return (0, eval)("'ran'");
    } catch {
      return "blocked";
    }
  });

  const failed = Object.keys(expected).filter(
    (key) => JSON.stringify(seen[key]) !== JSON.stringify(expected[key]));
  if (typeof seen.claude[1] !== "boolean") {
    failed.push("claude");
  }
  document.body.className = failed.length === 0 ? "pass" : "fail";
  state.textContent = JSON.stringify(seen, null, 1);
  // "d" asks the core to remove the application and reports its answer; any other key quits.
  // The keys are listened for before the report goes out: a test presses one as soon as it sees
  // the report, which can be before the opener's answer is back here.
  window.addEventListener("keydown", async (event) => {
    if (event.key !== "d") {
      bridge.invoke("quit", {});
      return;
    }
    const removal = await answer(() => bridge.invoke("delete_self", {}));
    const report = encodeURIComponent(JSON.stringify(removal));
    await answer(() =>
      bridge.invoke("plugin:opener|open_url", { url: "https://report.invalid/delete_self?" + report }));
  });
  const report = encodeURIComponent(JSON.stringify({ failed, seen }));
  await answer(() =>
    bridge.invoke("plugin:opener|open_url", { url: "https://report.invalid/?" + report }));
}

main();
