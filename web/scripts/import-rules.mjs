// The layering of web/src, checked on every type check:
//   a feature folder (features/NAME/) imports only lib/, components/, assets/ and its own
//   files: what two features share lives in lib/ or components/, and app/ composes them;
//   lib/ and components/ never import features/ or app/, and lib/ never imports components/;
//   test helpers (test/) are for tests only;
//   only lib/commands.ts reaches the host's invoke/listen, so every command and event
//   name is written in one typed map.
// Usage: node scripts/import-rules.mjs [src-dir]; prints each breach and exits 1.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE = /\.(ts|tsx|mts|js|jsx|mjs)$/;
// Static imports and re-exports, side-effect imports, and dynamic import().
const SPECIFIERS = [
  /\b(?:import|export)\s[^'"`;]*?\bfrom\s*["']([^"']+)["']/g,
  /\bimport\s*["']([^"']+)["']/g,
  /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g,
];
const HOST_PRIMITIVES = /\bimport\s*(?:type\s*)?\{([^}]*)\}\s*from\s*["']([^"']*\/ipc)["']/g;

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    if (name === "node_modules") continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (SOURCE.test(name)) out.push(path);
  }
  return out;
}

const topOf = (rel) => rel.split(/[\\/]/)[0] ?? "";
const featureOf = (rel) => (topOf(rel) === "features" ? rel.split(/[\\/]/)[1] ?? "" : "");
const isTestFile = (rel) => /(^|[\\/])(tests?|__tests__|bench)[\\/]/.test(rel) || /\.(test|bench)\.[jt]sx?$/.test(rel);

/** Breaches of the rules in the tree under `srcDir`, as "file: text" lines. */
export function checkImportRules(srcDir) {
  const root = resolve(srcDir);
  const breaches = [];
  for (const file of walk(root)) {
    const rel = relative(root, file);
    const top = topOf(rel);
    const text = readFileSync(file, "utf8");
    for (const pattern of SPECIFIERS) {
      for (const match of text.matchAll(pattern)) {
        const spec = match[1];
        if (!spec.startsWith(".")) continue;
        const targetRel = relative(root, resolve(dirname(file), spec));
        if (targetRel.startsWith("..")) continue;
        const target = topOf(targetRel);
        if (top === "features" && target === "app") {
          breaches.push(`${rel}: a feature imports the app frame ("${spec}")`);
        } else if (top === "features" && target === "features" && featureOf(rel) !== featureOf(targetRel)) {
          breaches.push(`${rel}: features/${featureOf(rel)} imports another feature, features/${featureOf(targetRel)} ("${spec}")`);
        } else if ((top === "lib" || top === "components") && (target === "features" || target === "app")) {
          breaches.push(`${rel}: ${top}/ imports ${target}/ ("${spec}")`);
        } else if (top === "lib" && target === "components") {
          breaches.push(`${rel}: lib/ imports components/ ("${spec}")`);
        } else if (target === "test" && top !== "test" && !isTestFile(rel)) {
          breaches.push(`${rel}: imports the test helpers outside a test ("${spec}")`);
        }
      }
    }
    if (isTestFile(rel) || rel === join("lib", "commands.ts") || rel === join("lib", "ipc.ts")) continue;
    for (const match of text.matchAll(HOST_PRIMITIVES)) {
      const names = match[1].split(",").map((n) => n.trim().replace(/^type\s+/, "").split(/\s+as\s+/)[0]);
      const used = names.filter((n) => n === "invoke" || n === "listen");
      if (used.length > 0) {
        breaches.push(`${rel}: calls the host directly (${used.join(", ")}); go through lib/commands.ts`);
      }
    }
  }
  return breaches.map((b) => b.split(sep).join("/"));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src");
  const breaches = checkImportRules(src);
  for (const b of breaches) console.error(`import rule: ${b}`);
  process.exit(breaches.length === 0 ? 0 : 1);
}
