// Shapes and small rules of the notes panel, shared by its hook and its layout.
import { type KeyboardEvent } from "react";
import type { BrimelEntry, BrimelLinkRow } from "../../lib/rows";
import { mergeMetaRows, mergeTags, metaRowsFromJson, readFrontMatter, titleHashtags, type MetaRow } from "./noteText";

export const SEARCH_DELAY_MS = 200;
export const DEFAULT_HINTS = "Ctrl/⌘+S save · Esc/Alt+← back";
export const AUTO_LINK_TIP =
  "Rebuilt when you save from shared #tags or body references. Remove by changing tags or body, then save.";

export type ViewMode = "edit" | "preview" | "split";
export type Surface = "sidebar" | "main";

export interface Fields {
  title: string;
  body: string;
  tags: string[];
  rows: MetaRow[];
  bind: boolean;
}

export const EMPTY_FIELDS: Fields = { title: "", body: "", tags: [], rows: [], bind: false };

export interface LinkView {
  link: BrimelLinkRow;
  title: string;
}

/** The editor's fields for a stored note, its front matter taken apart. */
export function fieldsOfEntry(entry: BrimelEntry): Omit<Fields, "bind"> {
  const content = typeof entry.content === "string" ? entry.content : "";
  const rows = metaRowsFromJson(entry.metadataJson ?? null);
  const fm = readFrontMatter(content);
  if (fm) {
    const title = entry.title.trim() || fm.title || "";
    return {
      title,
      body: fm.body,
      rows: mergeMetaRows(rows, fm.metas ?? {}),
      tags: mergeTags(entry.tags, fm.tags, titleHashtags(title), titleHashtags(fm.title ?? "")),
    };
  }
  return { title: entry.title, body: content, rows, tags: mergeTags(entry.tags, titleHashtags(entry.title)) };
}

/** The line that offers a draft back, with when it was written. */
export function draftLine(savedAt: string): string {
  const at = new Date(savedAt);
  return Number.isNaN(at.getTime())
    ? "This note has unsaved text from an earlier session."
    : `This note has unsaved text from ${at.toLocaleString()}.`;
}

export const isTermNote = (entry: BrimelEntry) => (entry.tags ?? []).some((t) => t.toLowerCase() === "term");

export function isMod(e: KeyboardEvent | globalThis.KeyboardEvent): boolean {
  return e.ctrlKey || e.metaKey;
}
