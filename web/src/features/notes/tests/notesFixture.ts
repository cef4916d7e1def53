// A small notes store behind the fake host: enough of the notes commands for the panel
// and the ticket section to be used as a person would.
import type { BrimelEntry, BrimelLinkRow } from "../../../lib/rows";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";

export interface NotesBackend {
  host: FakeHost;
  notes: Map<string, BrimelEntry>;
  links: BrimelLinkRow[];
}

export function note(id: string, title: string, content = `Body of ${title}`, over: Partial<BrimelEntry> = {}): BrimelEntry {
  return {
    id,
    title,
    content,
    tags: [],
    metadataJson: null,
    workspaceId: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...over,
  };
}

export function notesBackend(seed: BrimelEntry[] = [], links: BrimelLinkRow[] = []): NotesBackend {
  const b: NotesBackend = { host: installFakeHost(), notes: new Map(seed.map((n) => [n.id, n])), links: [...links] };
  let nextId = 1;
  b.host
    .handle("get_app_settings", () => ({
      active_workspace_id: null,
      brimel_default_note_scope: "global",
      mcp_server_enabled: false,
      brimel_storage_mode: "embedded",
      brimel_vault_path: null,
    }))
    .handle("search_brimel", ({ args }) => {
      const words = args.query.toLowerCase().split(/\s+/).filter(Boolean);
      const hits = [...b.notes.values()].filter((n) =>
        words.every((w) => `${n.title} ${n.content ?? ""} ${(n.tags ?? []).map((t) => `#${t}`).join(" ")}`.toLowerCase().includes(w)),
      );
      return args.limit ? hits.slice(0, args.limit) : hits;
    })
    .handle("list_brimel_tag_hints", () => [])
    .handle("get_brimel_entry", ({ args }) => b.notes.get(args.id) ?? null)
    .handle("upsert_brimel_entry", ({ args }) => {
      const id = args.id ?? `new${nextId++}`;
      const saved = note(id, args.title, args.content, {
        tags: args.tags,
        metadataJson: args.metadataJson,
        workspaceId: args.workspaceId,
      });
      b.notes.set(id, saved);
      return saved;
    })
    .handle("delete_brimel_entry", ({ args }) => {
      b.notes.delete(args.id);
      return null;
    })
    .handle("list_brimel_links", ({ args }) => b.links.filter((l) => l.sourceId === args.sourceId))
    .handle("upsert_brimel_link", ({ args }) => {
      const row = { id: `l${nextId++}`, sourceId: args.sourceId, targetId: args.targetId, linkType: args.linkType };
      b.links.push(row);
      return row;
    })
    .handle("delete_brimel_link", ({ args }) => {
      b.links = b.links.filter((l) => l.id !== args.id);
      return null;
    })
    .accept("open_terminal_ai_note", "open_terminal_composer", "open_brimel_standalone_note");
  return b;
}
