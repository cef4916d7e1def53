// Small pieces the manager screen's hook and layout share.
import type { WorkspaceRow } from "../../lib/rows";
import { DEFAULT_VISIBLE } from "./columns";
import { type ListState } from "./SectionZoom";

export type Mode = "prepare" | "dashboard" | "live_standup";
export const PAGE = 80;
export const DEFAULT_LIST: ListState = { sortColumn: null, sortDirection: "none", groupMode: "none", visibleColumns: DEFAULT_VISIBLE };

export const domainOf = (w: WorkspaceRow | null | undefined): string | null => {
  try {
    const d = JSON.parse(w?.config_json ?? "{}").domain;
    return typeof d === "string" && d.trim() !== "" ? d.trim() : null;
  } catch {
    return null;
  }
};

export const isTypingTarget = (t: EventTarget | null) => {
  const el = t instanceof HTMLElement ? t : null;
  if (!el) return false;
  const tag = el.tagName;
  const role = el.getAttribute("role");
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable || role === "textbox" || role === "combobox";
};

export function Kbd({ children }: { children: string }) {
  return <kbd className="rounded border border-zinc-600 px-1 font-mono text-xs">{children}</kbd>;
}
