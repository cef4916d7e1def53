// Text rules of the notes panel: its front-matter reader, tags, metadata rows, the
// linked ticket key and the link completion in a body. Pure, so the panel and the
// ticket section share one reading of a note.

export interface FrontMatter {
  title?: string;
  tags?: string[];
  metas?: Record<string, string>;
  body: string;
}

export interface MetaRow {
  key: string;
  value: string;
}

const KEY = "[A-Za-z0-9_][A-Za-z0-9_-]*";
const PAIR = new RegExp(`^(${KEY}):(.*)$`);
const OPENING = /^---\r?\n/;

function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) return v.slice(1, -1);
  return v;
}

/**
 * The panel's front-matter reader. Simpler than the notes library's: no inline lists,
 * no escapes; a block that is empty or closes at the very end of the text is not one.
 */
export function readFrontMatter(text: string): FrontMatter | null {
  const open = OPENING.exec(text);
  if (!open) return null;
  const rest = text.slice(open[0].length);
  // The closing line needs a line break after it; the block may not be empty.
  const close = /\r?\n---\r?\n/.exec(rest);
  if (!close) return null;
  const block = rest.slice(0, close.index);
  let body = rest.slice(close.index + close[0].length);
  if (body.startsWith("\r\n")) body = body.slice(2);
  else if (body.startsWith("\n")) body = body.slice(1);

  let title: string | undefined;
  let ticket: string | undefined;
  const tags: string[] = [];
  const metas: Record<string, string> = {};
  let list: "tags" | "metas" | null = null;
  for (const raw of block.split(/\r?\n/)) {
    const indented = /^[ \t]/.test(raw);
    const line = raw.trim();
    if (line === "") continue;
    if (list && indented) {
      if (list === "tags") {
        if (line.startsWith("- ")) tags.push(unquote(line.slice(2)));
      } else {
        const m = PAIR.exec(line);
        if (m) metas[m[1]!] = unquote(m[2]!);
      }
      continue;
    }
    list = null;
    if (line.startsWith("#")) continue;
    const m = PAIR.exec(line);
    if (!m) continue;
    const key = m[1]!;
    const value = m[2]!.trim();
    if (key === "title") title = unquote(value);
    else if (key === "ticket") ticket = unquote(value);
    else if ((key === "tags" || key === "metas") && value === "") list = key;
  }

  const out: FrontMatter = { body };
  if (title !== undefined && title.trim() !== "") out.title = title.trim();
  const cleanTags = tags.map((t) => t.replace(/^#/, "").trim()).filter((t) => t !== "");
  if (cleanTags.length > 0) out.tags = cleanTags;
  if (ticket !== undefined && ticket.trim() !== "") metas.ticket = ticket.trim();
  if (Object.keys(metas).length > 0) out.metas = metas;
  return out;
}

/** One tag list from several: leading "#"s off, trimmed, blanks and case-duplicates dropped. */
export function mergeTags(...lists: readonly (readonly string[] | undefined)[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists) {
    for (const raw of list ?? []) {
      const tag = raw.replace(/^#+/, "").trim();
      if (tag === "" || seen.has(tag.toLowerCase())) continue;
      seen.add(tag.toLowerCase());
      out.push(tag);
    }
  }
  return out;
}

/** The "#word" tokens of a title, as tags. */
export function titleHashtags(title: string): string[] {
  const tags: string[] = [];
  for (const token of title.trim().split(/\s+/)) {
    if (!token.startsWith("#")) continue;
    const tag = token.replace(/^#+/, "").split("#")[0]!.trim();
    if (tag !== "") tags.push(tag);
  }
  return mergeTags(tags);
}

export function metaRowsFromJson(json: string | null | undefined): MetaRow[] {
  if (!json) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return [];
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return [];
  const rows: MetaRow[] = [];
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (key.trim() === "") continue;
    rows.push({ key, value: typeof value === "string" ? value : value === null ? "" : JSON.stringify(value) });
  }
  return rows;
}

export function metaRowsToJson(rows: readonly MetaRow[]): string | null {
  const map = new Map<string, string>();
  for (const row of rows) {
    const key = row.key.trim();
    if (key === "") continue;
    // A later row with the same key wins, at the place of the first.
    map.set(key, row.value);
  }
  if (map.size === 0) return null;
  return JSON.stringify(Object.fromEntries(map));
}

export function mergeMetaRows(rows: readonly MetaRow[], map: Readonly<Record<string, string>>): MetaRow[] {
  const out = rows.map((r) => ({ ...r }));
  for (const [key, value] of Object.entries(map)) {
    const at = out.findIndex((r) => r.key.trim() === key);
    if (at >= 0) out[at] = { key, value };
    else out.push({ key, value });
  }
  return out;
}

/** The ticket a note is linked to, read from its metadata rows. */
export function linkedTicketKey(rows: readonly MetaRow[]): string | null {
  const json = metaRowsToJson(rows);
  if (!json) return null;
  const meta = JSON.parse(json) as Record<string, string>;
  const ticket = meta.ticket;
  if (typeof ticket === "string" && ticket.trim() !== "") return ticket.trim();
  for (const value of Object.values(meta)) {
    if (typeof value === "string" && value.startsWith("ticket:")) return value.slice("ticket:".length).trim();
  }
  return null;
}

/** Text after the last "#" of a search text, when it holds no whitespace: the tag being typed. */
export function tagPrefix(text: string): string | null {
  const at = text.lastIndexOf("#");
  if (at < 0) return null;
  const rest = text.slice(at + 1);
  return /\s/.test(rest) ? null : rest;
}

/** The search text with the tag being typed replaced by `tag` and a space. */
export function applyTagHint(text: string, tag: string): string {
  const at = text.lastIndexOf("#");
  return at < 0 ? text : `${text.slice(0, at + 1)}${tag} `;
}

export interface CompletionContext {
  kind: "wiki" | "id";
  query: string;
  /** Where the typed trigger starts: the "[[" or the scheme's first character. */
  start: number;
}

const ID_TAIL = /(?:vorn-brimel|brimel):\/\/([A-Za-z0-9_]*)$/i;

/** What the text before the caret is completing, if anything. */
export function completionContext(before: string): CompletionContext | null {
  const wiki = before.lastIndexOf("[[");
  if (wiki >= 0) {
    const query = before.slice(wiki + 2);
    if (!query.includes("]]") && !query.includes("\n")) return { kind: "wiki", query, start: wiki };
  }
  const m = ID_TAIL.exec(before);
  if (!m) return null;
  // The last scheme occurrence counts: "brimel://" inside "vorn-brimel://" is its own.
  const query = m[1]!;
  const schemeEnd = before.length - query.length;
  const start = schemeEnd - "brimel://".length;
  return { kind: "id", query, start };
}

/** The text of a link to `note` for the context. */
export function completionInsert(ctx: CompletionContext, note: { id: string; title: string }): string {
  if (ctx.kind === "id") return `brimel://${note.id}`;
  const t = note.title;
  const label = t.includes("[[") || t.includes("]]") || t.includes("\n") ? note.id : t;
  return `[[${label}]]`;
}

/** The body and caret after choosing `note` with the caret at `caret`. */
export function applyCompletion(
  body: string,
  caret: number,
  ctx: CompletionContext,
  note: { id: string; title: string },
): { body: string; caret: number } {
  const insert = completionInsert(ctx, note);
  return { body: body.slice(0, ctx.start) + insert + body.slice(caret), caret: ctx.start + insert.length };
}

export const TERMINAL_LIMIT = 6000;

/** The warning shown before a long text goes to the terminal program, or null. */
export function terminalWarning(text: string): string | null {
  if (text.length <= TERMINAL_LIMIT) return null;
  return `Note is ${text.length} characters; Terminal only keeps the first ${TERMINAL_LIMIT}. Sending anyway — the tail will be dropped.`;
}

/** A pasted text that opens with a front matter block, as the reader sees it. */
export function pastedFrontMatter(text: string): FrontMatter | null {
  const trimmed = text.replace(/^\s+/, "");
  if (!OPENING.test(trimmed)) return null;
  return readFrontMatter(trimmed);
}
