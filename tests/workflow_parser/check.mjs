// Reads workflow files with GitHub's own parser and prints what GitHub would see as JSON, one
// object per file in a list: the parser's errors, every mapping key of the document by its path,
// the workflow's permissions, the push trigger's branch filters and every step's environment,
// each value with the kind of token the parser made of it.
//
//   node --experimental-loader ./json-loader.mjs check.mjs FILE...
import { readFileSync } from "node:fs";
import {
  NoOperationTraceWriter,
  convertWorkflowTemplate,
  isBasicExpression,
  isBoolean,
  isMapping,
  isNumber,
  isSequence,
  isString,
  parseWorkflow,
} from "@actions/workflow-parser";

function scalar(token) {
  if (token === undefined) return null;
  if (isString(token)) return { kind: "string", value: token.value };
  if (isNumber(token)) return { kind: "number", value: String(token.value) };
  if (isBoolean(token)) return { kind: "boolean", value: String(token.value) };
  if (isBasicExpression(token)) return { kind: "expression", value: token.expression };
  if (isMapping(token)) return { kind: "mapping", value: null };
  return { kind: "other", value: token.toDisplayString?.() ?? null };
}

function mapping(token) {
  const out = {};
  if (token && isMapping(token)) {
    for (const pair of token) out[pair.key.toString()] = scalar(pair.value);
  }
  return out;
}

// "jobs.publish.steps[2].env.KELVO_SITE" for every key, in the document's order.
function keyPaths(token, prefix, out) {
  if (token && isMapping(token)) {
    for (const pair of token) {
      const path = (prefix === "" ? "" : prefix + ".") + pair.key.toString();
      out.push(path);
      keyPaths(pair.value, path, out);
    }
  } else if (token && isSequence(token)) {
    let index = 0;
    for (const item of token) keyPaths(item, `${prefix}[${index++}]`, out);
  }
  return out;
}

async function read(file) {
  const content = readFileSync(file, "utf8");
  const parsed = parseWorkflow({ name: "kelvopost.yml", content }, new NoOperationTraceWriter());
  const errors = parsed.context.errors.getErrors().map((error) => error.message);
  let template;
  if (parsed.value !== undefined && errors.length === 0) {
    template = await convertWorkflowTemplate(parsed.context, parsed.value);
    errors.push(...(template.errors ?? []).map((error) => error.Message));
  }
  const jobs = template?.jobs ?? [];
  return {
    errors,
    keys: keyPaths(parsed.value, "", []),
    permissions: parsed.value && isMapping(parsed.value) ? mapping(parsed.value.find("permissions")) : {},
    branches: template?.events?.push?.branches ?? null,
    dispatch: template?.events?.workflow_dispatch !== undefined,
    steps: jobs.flatMap((job) => job.steps ?? []).map((step) => mapping(step.env)),
  };
}

const results = [];
for (const file of process.argv.slice(2)) results.push(await read(file));
console.log(JSON.stringify(results));
