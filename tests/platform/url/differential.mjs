// Differential test: every input goes through url_probe and through Node's
// own URL / URLSearchParams, and every field must match.
//
//   node differential.mjs --probe PATH [--form] [--corpus FILE]...
//                         [--seed N --count N] [--deviations FILE]
//
// Corpus files hold one JSON array per line ([input] or [base, input]; with
// --form, [query]); lines starting with // are comments. --count adds that
// many inputs from the seeded grammar in gen_corpus.mjs. The deviations file
// lists the few inputs where Node disagrees with the standard: for those our
// answer must be the standard's, given there.

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { generateFormCases, generateUrlCases } from "./gen_corpus.mjs";

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const options = (name) => args.flatMap((a, i) => (a === name ? [args[i + 1]] : []));

const probe = option("--probe");
const formMode = args.includes("--form");
if (!probe) {
  console.error("usage: differential.mjs --probe PATH [--form] [--corpus FILE]... [--seed N --count N] [--deviations FILE]");
  process.exit(2);
}

function readJsonLines(file) {
  return readFileSync(file, "utf8")
    .split("\n")
    .map((line, i) => [line.trim(), i + 1])
    .filter(([line]) => line !== "" && !line.startsWith("//"))
    .map(([line, n]) => {
      try {
        return JSON.parse(line);
      } catch (e) {
        throw new Error(`${file}:${n}: ${e.message}`);
      }
    });
}

const cases = [];
for (const file of options("--corpus")) {
  for (const c of readJsonLines(file)) cases.push({ source: file, c });
}
const count = Number(option("--count") ?? 0);
if (count > 0) {
  const seed = Number(option("--seed") ?? 1);
  const generated = formMode ? generateFormCases(seed, count) : generateUrlCases(seed, count);
  for (const c of generated) cases.push({ source: `seed ${seed}`, c });
}

const key = (c) => JSON.stringify(c);
const deviations = new Map();
const deviationsFile = option("--deviations");
if (deviationsFile) {
  for (const d of JSON.parse(readFileSync(deviationsFile, "utf8"))) {
    deviations.set(key(d.case), d);
  }
}

// The line protocol cannot carry a line feed, nor a tab without a base.
for (const { source, c } of cases) {
  const text = c.join("");
  const bad = text.includes("\n") || (c.length === 1 && !formMode && c[0].includes("\t")) || (c.length === 2 && c[0].includes("\t"));
  if (bad) {
    console.error(`${source}: case cannot be sent to url_probe: ${key(c)}`);
    process.exit(2);
  }
}

const lines = cases.map(({ c }) => (c.length === 2 ? `${c[0]}\t${c[1]}` : c[0])).join("\n") + "\n";
const run = spawnSync(probe, formMode ? ["--form"] : [], { input: lines, maxBuffer: 1 << 28 });
if (run.status !== 0 || run.error) {
  console.error(`url_probe failed: status ${run.status} ${run.error ?? ""}\n${run.stderr}`);
  process.exit(1);
}
const outputs = run.stdout.toString("utf8").split("\n");
outputs.pop();
if (outputs.length !== cases.length) {
  console.error(`url_probe answered ${outputs.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

const URL_FIELDS = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash", "origin"];

function nodeUrl(c) {
  let u;
  try {
    u = c.length === 2 ? new URL(c[1], c[0]) : new URL(c[0]);
  } catch {
    return { failure: true };
  }
  const o = {};
  for (const f of URL_FIELDS) o[f] = u[f];
  return o;
}

function nodeForm(c) {
  // Node 20's URLSearchParams(string) mis-decodes strings that mix raw
  // non-ASCII with invalid escapes, so the line goes through a URL's query
  // instead. The URL parser only percent-encodes there (which decoding
  // undoes); '#', tab, CR and LF would be cut or dropped, so they travel
  // escaped, and the leading "?" of the query is not part of the line.
  const escaped = c[0].replace(/[#\t\r\n]/g, (ch) => "%" + ch.charCodeAt(0).toString(16).padStart(2, "0"));
  const params = new URL("http://x/?" + escaped + "&").searchParams;
  return { pairs: [...params], serialized: params.toString() };
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Node 20's URL (Ada 2.9) departs from the standard in three known ways. For
// these the standard's answer is derived from Node's, and ours must match it.
const SPECIAL = new Set(["http:", "https:", "ws:", "wss:", "ftp:", "file:"]);
const cleanInput = (s) => s.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "").replace(/[\t\n\r]/g, "");
const hasScheme = (s) => /^[A-Za-z][A-Za-z0-9+.-]*:/.test(s);
const parsed = (s) => {
  try {
    return new URL(s);
  } catch {
    return null;
  }
};
const withoutAuthority = (s) => s.replace(/^([A-Za-z][A-Za-z0-9+.-]*:)?\/\/[^/?#]*/, "");
const insertAt = (s, i, t) => s.slice(0, i) + t + s.slice(i);
const KNOWN_NODE_BUGS = [
  {
    // Basic URL parser, no scheme state, step 1: a base with an opaque path
    // only takes a reference that starts with '#'.
    name: "reference against an opaque-path base",
    applies(c) {
      if (c.length !== 2 || parsed(c[0]) === null) return false;
      // Opaque: a non-special scheme not followed by '/' (read from the text,
      // as Node's href can lose the path's '/').
      const base = /^([A-Za-z][A-Za-z0-9+.-]*:)(.?)/.exec(cleanInput(c[0]));
      const input = cleanInput(c[1]);
      return base !== null && !SPECIAL.has(base[1].toLowerCase()) && base[2] !== "/" && !hasScheme(input) &&
        !input.startsWith("#");
    },
    standard: () => ({ failure: true }),
  },
  {
    // Relative and file states: url's query is the base's query, also when
    // it is the empty string.
    name: "empty query of the base",
    applies(c, node) {
      if (c.length !== 2 || node.failure) return false;
      const base = parsed(c[0]);
      const input = cleanInput(c[1]);
      return base !== null && base.href.split("#")[0].endsWith("?") && (input === "" || input.startsWith("#")) &&
        !node.href.split("#")[0].endsWith("?");
    },
    standard(node) {
      const hash = node.href.indexOf("#");
      return { ...node, href: insertAt(node.href, hash < 0 ? node.href.length : hash, "?") };
    },
  },
  {
    // Path state, step 1.2: after shortening for "..", the empty string is
    // appended unless c is '/', so such a path is never empty.
    name: "'..' emptying a non-special path",
    applies(c, node) {
      return !node.failure && node.pathname === "" && !SPECIAL.has(node.protocol) &&
        c.some((s) => /(^|\/)(\.|%2e)(\.|%2e)($|[/?#])/i.test(withoutAuthority(cleanInput(s))));
    },
    standard(node) {
      const after = node.href.slice(node.protocol.length);
      const hostEnd = after.startsWith("//") ? node.protocol.length + 2 + after.slice(2).search(/[?#]|$/) : node.protocol.length;
      return { ...node, pathname: "/", href: insertAt(node.href, hostEnd, "/") };
    },
  },
];
const knownBugCounts = new Map();

// Applies every known difference that fits (an input can show two of them)
// and compares ours with the result.
function matchesWithKnownBugs(c, ours, node) {
  let expected = node;
  const applied = [];
  for (const bug of KNOWN_NODE_BUGS) {
    if (!expected.failure && bug.applies(c, expected)) {
      expected = bug.standard(expected);
      applied.push(bug.name);
    }
  }
  if (applied.length === 0 || !same(ours, expected)) return false;
  for (const name of applied) knownBugCounts.set(name, (knownBugCounts.get(name) ?? 0) + 1);
  return true;
}

let passed = 0;
const failures = [];
const notes = [];
cases.forEach(({ source, c }, i) => {
  const ours = JSON.parse(outputs[i]);
  const node = formMode ? nodeForm(c) : nodeUrl(c);
  const deviation = deviations.get(key(c));
  if (same(ours, node)) {
    if (deviation) notes.push(`now agrees with Node, deviation no longer needed: ${key(c)}`);
    passed++;
  } else if (deviation && same(ours, deviation.expected)) {
    passed++;
  } else if (!formMode && matchesWithKnownBugs(c, ours, node)) {
    passed++;
  } else {
    failures.push({ source, c, ours, node, expected: deviation?.expected });
  }
});

for (const n of notes) console.log(`note: ${n}`);
for (const [name, n] of knownBugCounts) console.log(`standard kept over Node 20 (${name}): ${n}`);
for (const f of failures.slice(0, 40)) {
  console.log(`FAIL (${f.source}) ${key(f.c)}`);
  if (f.ours.failure || f.node.failure) {
    console.log(`  ours: ${JSON.stringify(f.ours)}\n  node: ${JSON.stringify(f.node)}`);
  } else {
    for (const field of Object.keys(f.node)) {
      if (!same(f.ours[field], f.node[field])) {
        console.log(`  ${field}: ours ${JSON.stringify(f.ours[field])} node ${JSON.stringify(f.node[field])}`);
      }
    }
  }
  if (f.expected) console.log(`  listed deviation expects: ${JSON.stringify(f.expected)}`);
}
if (failures.length > 40) console.log(`... and ${failures.length - 40} more`);
console.log(`${formMode ? "form" : "url"} differential: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
