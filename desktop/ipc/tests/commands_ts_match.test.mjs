// The page's command map (web/src/lib/commands.ts) against the back end's command rows:
// every command name and every argument key on one side must be on the other, so a
// renamed command or argument key on either side fails here rather than in a user's
// hands. Built-in module operations ("window|show") are the framework's, not rows, and
// are left out.
//
// The page side is read with the TypeScript checker (aliases, unions and intersections
// resolved); the back end side from the registration sources: each row's name, the keys
// its body reads through the argument readers, and the keys of the record readers it
// calls (followed through the functions they call in turn).
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const ROOT = process.env.VS_SOURCE_DIR ?? fileURLToPath(new URL("../../..", import.meta.url));
const COMMANDS_TS = process.env.VS_COMMANDS_TS ?? join(ROOT, "web/src/lib/commands.ts");
const CPP_DIR = process.env.VS_COMMANDS_CPP_DIR ?? join(ROOT, "desktop");

// ---- the page side ----

function pageCommands(file) {
  const ts = createRequire(join(ROOT, "web/package.json"))("typescript");
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  const commands = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
  assert.ok(commands, `no interface Commands in ${file}`);

  // Keys of an argument object and of the record under its `args` key (the form most
  // commands take); other values (maps, lists, stored records) are passed on whole.
  const keysOf = (type, out, depth) => {
    const parts = type.isUnion() || type.isIntersection() ? type.types : [type];
    for (const part of parts) {
      if (part.isUnion() || part.isIntersection()) {
        keysOf(part, out, depth);
        continue;
      }
      if (!(part.flags & ts.TypeFlags.Object) || checker.isArrayType(part)) continue;
      for (const prop of checker.getPropertiesOfType(part)) {
        out.add(prop.name);
        if (depth === 0 && prop.name === "args") {
          keysOf(checker.getNonNullableType(checker.getTypeOfSymbol(prop)), out, 1);
        }
      }
    }
  };
  const result = new Map();
  for (const member of commands.members) {
    if (!ts.isPropertySignature(member)) continue;
    const name = member.name.text;
    const cmd = checker.getTypeFromTypeNode(member.type);
    const argsSymbol = checker.getPropertyOfType(cmd, "args");
    assert.ok(argsSymbol, `${name}: not a Cmd<arguments, result>`);
    const keys = new Set();
    keysOf(checker.getTypeOfSymbol(argsSymbol), keys, 0);
    result.set(name, keys);
  }
  return result;
}

// ---- the back end side ----

function cppFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) {
      if (entry !== "tests") out.push(...cppFiles(path));
    } else if (entry.endsWith(".cpp")) {
      out.push(path);
    }
  }
  return out;
}

// The text from `open` (an opening brace) to its closing brace.
function braced(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return text.slice(open, i + 1);
  }
  return text.slice(open);
}

const READER =
  /\.(?:text|opt_text|boolean|opt_boolean|integer|opt_integer|number|opt_number|text_list|opt_text_list|record|opt_record|value|opt_value)\(\s*"([A-Za-z_]\w*)"/g;
const FIELD_LIST = /(?:read_record|ArgRecord::read|read_record_as)\(\s*call\s*,\s*"(\w+)"\s*(?:,\s*\{([^}]*)\})?/g;
const JSON_READER =
  /\bjson::(?:opt_)?(?:text|boolean|number|integer|object|array|text_list|value|find)\w*\(\s*[\w.*>-]+\s*,\s*"([A-Za-z_]\w*)"/g;
// A brace list of literal names handed to a reader with the call: the fields of a record
// read in one go.
const LITERAL_LIST = /\(\s*call\s*,[^;{}]*(\{\s*"[A-Za-z_]\w*"(?:\s*,\s*"[A-Za-z_]\w*")*\s*\})/g;
// A reader's local helper handed the key first: text("workspaceId", r.workspace_id).
const KEY_FIRST = /\b[a-z_]\w*\(\s*"([A-Za-z_]\w*)"\s*,/g;
// A function called, or a reader handed over by name (read_…).
const NAMED = /\b([a-z_]\w*)\s*(?:<[^<>;(){}]*>)?\s*\(|\b(read_\w+)\b/g;

function backendCommands(dir) {
  const files = cppFiles(dir)
    .map((path) => ({ path, text: readFileSync(path, "utf8") }))
    .filter((f) => /\btable\.add(?:_blocking)?\(/.test(f.text) || relative(dir, f.path).startsWith("ipc/"));
  // Functions of the command sources by name, for following record readers (arguments
  // are read there; what the bodies do afterwards lives elsewhere).
  const definitions = new Map();
  const DEF = /\n[\w:<>,\s*&]*?\b([a-z_]\w*)\s*\(([^;{}()]|\([^()]*\))*\)\s*(?:const\s*)?(?:->\s*[^{;]+)?\{/g;
  for (const f of files) {
    for (const m of f.text.matchAll(DEF)) {
      const body = braced(f.text, m.index + m[0].length - 1);
      if (!definitions.has(m[1])) definitions.set(m[1], []);
      definitions.get(m[1]).push(body);
    }
  }
  const IGNORED_CALLS = new Set(["if", "for", "while", "switch", "return", "sizeof", "add", "add_blocking"]);
  // `record_reader`: the text is a reader of an argument record, whose JSON reads are
  // argument keys (elsewhere they read answers of trackers).
  const keysIn = (text, keys, seen, depth, recordReader = false) => {
    for (const m of text.matchAll(READER)) keys.add(m[1]);
    if (recordReader) {
      for (const m of text.matchAll(JSON_READER)) keys.add(m[1]);
      for (const m of text.matchAll(KEY_FIRST)) keys.add(m[1]);
    }
    for (const m of text.matchAll(FIELD_LIST)) keys.add(m[1]);
    for (const m of text.matchAll(LITERAL_LIST)) {
      for (const lit of m[1].matchAll(/"(\w+)"/g)) keys.add(lit[1]);
    }
    if (/\bread_args_record\s*\(/.test(text)) keys.add("args");
    if (depth >= 4) return;
    for (const m of text.matchAll(NAMED)) {
      const name = m[1] ?? m[2];
      if (IGNORED_CALLS.has(name) || name.startsWith("register_") || seen.has(name) || !definitions.has(name)) continue;
      seen.add(name);
      for (const body of definitions.get(name)) keysIn(body, keys, seen, depth + 1, /^read_/.test(name));
    }
  };

  const rows = new Map();
  const addRow = (name, text, where) => {
    assert.ok(!rows.has(name), `${name}: registered twice (${where})`);
    const keys = new Set();
    keysIn(text, keys, new Set(), 0);
    rows.set(name, keys);
  };
  for (const f of files) {
    if (!/\.add(?:_blocking)?\(/.test(f.text)) continue;
    const where = relative(ROOT, f.path);
    // Row starts: a literal name, a loop over literal names, or a helper handed the
    // table and a literal name (whose own body holds the row).
    const starts = [];
    for (const m of f.text.matchAll(/\btable\.add(?:_blocking)?\(\s*"([a-z][a-z0-9_]*)"/g)) {
      starts.push({ at: m.index, names: [m[1]] });
    }
    for (const m of f.text.matchAll(/for\s*\(\s*const char\*\s*(\w+)\s*:\s*\{([^}]*)\}\s*\)/g)) {
      const names = [...m[2].matchAll(/"([a-z][a-z0-9_]*)"/g)].map((x) => x[1]);
      if (new RegExp(`table\\.add(?:_blocking)?\\(\\s*${m[1]}\\b`).test(f.text.slice(m.index, m.index + 400))) {
        starts.push({ at: m.index, names, skip: m[0].length });
      }
    }
    for (const m of f.text.matchAll(/\b([a-z_]\w*)\(\s*table\s*,\s*"([a-z][a-z0-9_]*)"/g)) {
      const helper = definitions.get(m[1]);
      if (!helper) continue;
      starts.push({ at: m.index, names: [m[2]], extra: helper.join("\n") });
    }
    starts.sort((a, b) => a.at - b.at);
    for (let i = 0; i < starts.length; i++) {
      const s = starts[i];
      const end = i + 1 < starts.length ? starts[i + 1].at : f.text.length;
      const text = f.text.slice(s.at + (s.skip ?? 0), end) + (s.extra ?? "");
      for (const name of s.names) addRow(name, text, where);
    }
  }
  return rows;
}

// Rows the back end answers that the page does not call: developer commands and rows of
// screens still to come. Each must still be a row; one the page starts calling comes off.
const ROWS_THE_PAGE_DOES_NOT_CALL = new Set([
  "delete_manager_section",
  "delete_manager_source",
  "dev_inject_jira_config",
  "dev_update_ticket_target",
  "get_recent_work_logs",
  "initialize_local_workspace",
  "revoke_raycast_bridge_token",
  "save_jira_config",
  "update_manager_view",
]);

function compare(page, backend) {
  const problems = [];
  for (const name of page.keys()) {
    if (name.includes("|")) continue;
    if (!backend.has(name)) problems.push(`${name}: in commands.ts, no back-end row`);
    if (ROWS_THE_PAGE_DOES_NOT_CALL.has(name)) problems.push(`${name}: called by the page, still listed as not`);
  }
  for (const name of backend.keys()) {
    if (!page.has(name) && !ROWS_THE_PAGE_DOES_NOT_CALL.has(name)) {
      problems.push(`${name}: a back-end row, not in commands.ts`);
    }
  }
  for (const name of ROWS_THE_PAGE_DOES_NOT_CALL) {
    if (!backend.has(name)) problems.push(`${name}: listed as a row the page does not call, but no such row`);
  }
  for (const [name, pageKeys] of page) {
    const rowKeys = backend.get(name);
    if (!rowKeys) continue;
    for (const k of pageKeys) if (!rowKeys.has(k)) problems.push(`${name}: argument \`${k}\` is sent but never read`);
    for (const k of rowKeys) if (!pageKeys.has(k)) problems.push(`${name}: argument \`${k}\` is read but never sent`);
  }
  return problems.sort();
}

test("commands.ts and the back end's command rows name the same commands and argument keys", () => {
  const page = pageCommands(COMMANDS_TS);
  const backend = backendCommands(CPP_DIR);
  assert.ok(page.size > 50 && backend.size > 50, `read ${page.size} page commands and ${backend.size} rows`);
  assert.deepEqual(compare(page, backend), []);
});
