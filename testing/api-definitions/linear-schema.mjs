// Linear's GraphQL schema, rebuilt from the type declarations that @linear/sdk generates
// from it (the package ships no schema file). Every schema type is there as a TypeScript
// type: objects carry `__typename`, interfaces are the members of `A & B & {…}`
// intersections, the rest are input objects; `<Type><Field>Args` hold a field's
// arguments, `Maybe`/`InputMaybe` mark what may be null, `declare enum` the enums.
//
//   node linear-schema.mjs --sdl          prints the schema as SDL
//   node linear-schema.mjs --table FILE   writes the field table the Linear fake reads
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildSchema, isEnumType, isInputObjectType, isInterfaceType, isObjectType, isScalarType, isUnionType } from "graphql";

const here = dirname(fileURLToPath(import.meta.url));
const BUILT_IN = new Set(["ID", "String", "Boolean", "Int", "Float"]);

function declarationsFile() {
  const dist = join(here, "node_modules", "@linear", "sdk", "dist");
  for (const name of readdirSync(dist)) {
    if (!name.endsWith(".d.mts") || name === "index.d.mts") continue;
    const text = readFileSync(join(dist, name), "utf8");
    if (text.includes("//#region src/_generated_documents.d.ts")) return text;
  }
  throw new Error(`no generated schema declarations under ${dist}`);
}

function gqlType(ts, nullable) {
  ts = ts.trim();
  let m;
  if ((m = /^(?:Input)?Maybe<(.*)>$/.exec(ts))) return gqlType(m[1], true);
  let inner;
  if ((m = /^Array<(.*)>$/.exec(ts))) inner = `[${gqlType(m[1], false)}]`;
  else if ((m = /^Scalars\["([A-Za-z_][A-Za-z0-9_]*)"\](?:\["(?:input|output)"\])?$/.exec(ts))) inner = m[1];
  else if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(ts)) inner = ts;
  else throw new Error(`cannot read the type ${ts}`);
  return nullable ? inner : `${inner}!`;
}

export function linearSdl() {
  const text = declarationsFile();
  const start = text.indexOf("//#region src/_generated_documents.d.ts");
  const lines = text.slice(start).split("\n");
  const blocks = new Map(); // name → {fields: [[name, tsType, optional]], bases: [], typename: bool}
  const unions = new Map();
  const enums = new Map();
  const scalars = [];
  let current = null;
  let inScalars = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (/Fragment = /.test(line)) break; // the operations' own types follow
    if (line.startsWith("/**") || line.startsWith("*") || line === "") continue;
    let m;
    if (line === "type Scalars = {") { inScalars = true; continue; }
    if (inScalars) {
      if (line === "};") { inScalars = false; continue; }
      if ((m = /^([A-Za-z_][A-Za-z0-9_]*):/.exec(line)) && !BUILT_IN.has(m[1])) scalars.push(m[1]);
      continue;
    }
    if (current) {
      if (line === "};" || line === "}") { current = null; continue; }
      if (current.kind === "enum") {
        if ((m = /^[A-Za-z_][A-Za-z0-9_]* = "([^"]+)",?$/.exec(line))) current.values.push(m[1]);
        continue;
      }
      if ((m = /^([A-Za-z_][A-Za-z0-9_]*)(\??): (.*);$/.exec(line))) {
        if (m[1] === "__typename") current.typename = true;
        else current.fields.push([m[1], m[3], m[2] === "?"]);
      }
      continue;
    }
    if ((m = /^type ([A-Za-z_][A-Za-z0-9_]*) = ((?:[A-Za-z_][A-Za-z0-9_]* & )*)\{$/.exec(line))) {
      current = { kind: "block", fields: [], typename: false, bases: m[2].split("&").map((s) => s.trim()).filter(Boolean) };
      blocks.set(m[1], current);
    } else if ((m = /^type ([A-Za-z_][A-Za-z0-9_]*) = ([A-Za-z_][A-Za-z0-9_]*(?: \| [A-Za-z_][A-Za-z0-9_]*)+);$/.exec(line))) {
      unions.set(m[1], m[2].split("|").map((s) => s.trim()));
    } else if ((m = /^declare enum ([A-Za-z_][A-Za-z0-9_]*) \{$/.exec(line))) {
      current = { kind: "enum", values: [] };
      enums.set(m[1], current);
    }
  }

  const interfaces = new Set();
  for (const b of blocks.values()) for (const base of b.bases) interfaces.add(base);
  const argsOf = new Map();
  const used = new Set();
  // The generator pascal-cases the field name ("attachmentLinkURL" → "…AttachmentLinkUrlArgs").
  const byLower = new Map();
  for (const name of blocks.keys()) if (name.endsWith("Args")) byLower.set(name.toLowerCase(), name);
  for (const [name, b] of blocks) {
    if (!b.typename && !interfaces.has(name)) continue;
    for (const [field] of b.fields) {
      const argsName = byLower.get(`${name}${field}args`.toLowerCase());
      if (argsName) { argsOf.set(`${name}.${field}`, blocks.get(argsName)); used.add(argsName); }
    }
  }

  const out = [];
  for (const s of scalars) out.push(`scalar ${s}`);
  for (const [name, e] of enums) out.push(`enum ${name} {\n${e.values.map((v) => `  ${v}`).join("\n")}\n}`);
  for (const [name, members] of unions) out.push(`union ${name} = ${members.join(" | ")}`);
  for (const [name, b] of blocks) {
    if (used.has(name)) continue;
    const kind = b.typename ? "type" : interfaces.has(name) ? "interface" : "input";
    const impl = kind !== "input" && b.bases.length ? ` implements ${b.bases.join(" & ")}` : "";
    const fields = b.fields.map(([f, ts, optional]) => {
      const args = argsOf.get(`${name}.${f}`);
      const argText = args && args.fields.length
        ? `(${args.fields.map(([a, ats, aopt]) => `${a}: ${gqlType(ats, aopt)}`).join(", ")})`
        : "";
      return `  ${f}${argText}: ${gqlType(ts, optional)}`;
    });
    if (!fields.length) continue;
    out.push(`${kind} ${name}${impl} {\n${fields.join("\n")}\n}`);
  }
  return out.join("\n\n") + "\n";
}

export function linearSchema() {
  return buildSchema(linearSdl());
}

// One line per fact, tab-separated, for the fake's small reader:
//   O name interfaces… | I name interfaces… | N name (input) | S name | E name values… | U name members…
//   F type field typeRef [arg:typeRef …]   (a field of an object, interface or input)
function fieldTable(schema) {
  const lines = [];
  for (const type of Object.values(schema.getTypeMap())) {
    if (type.name.startsWith("__")) continue;
    if (isScalarType(type)) lines.push(`S\t${type.name}`);
    else if (isEnumType(type)) lines.push(`E\t${type.name}\t${type.getValues().map((v) => v.name).join("\t")}`);
    else if (isUnionType(type)) lines.push(`U\t${type.name}\t${type.getTypes().map((t) => t.name).join("\t")}`);
    else {
      const kind = isObjectType(type) ? "O" : isInterfaceType(type) ? "I" : "N";
      const bases = kind === "N" ? [] : type.getInterfaces().map((i) => i.name);
      lines.push([kind, type.name, ...bases].join("\t"));
      for (const f of Object.values(type.getFields())) {
        const args = isInputObjectType(type) ? [] : f.args.map((a) => `${a.name}:${a.type}`);
        lines.push(["F", type.name, f.name, String(f.type), ...args].join("\t"));
      }
    }
  }
  return lines.join("\n") + "\n";
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [flag, file] = process.argv.slice(2);
  if (flag === "--sdl") process.stdout.write(linearSdl());
  else if (flag === "--table" && file) {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, fieldTable(linearSchema()));
  } else {
    console.error("usage: linear-schema.mjs --sdl | --table FILE");
    process.exit(2);
  }
}
