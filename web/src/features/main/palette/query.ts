// The palette's search text: normalising, modes, the filter rule and the remote-fetch
// targets. Pure, so the list can be computed once per keystroke over every ticket.
import { providerDisplayName } from "../../../lib/providers";
import type { TicketRow, WorkspaceRow } from "../../../lib/rows";
import { META_WORKSPACE_ID } from "../../../lib/workspaces";

/** What the input stores: no leading blanks; ">" or "#" loses the blanks after it; a leading "/" goes. */
export function normaliseSearchInput(raw: string): string {
  const text = raw.replace(/^\s+/, "");
  if (text.startsWith(">") || text.startsWith("#")) return text[0] + text.slice(1).replace(/^\s+/, "");
  if (text.startsWith("/")) return text.slice(1);
  return text;
}

export type PaletteMode = "tickets" | "commands" | "notes";

export function paletteMode(search: string): PaletteMode {
  const text = search.replace(/^\s+/, "");
  if (text.startsWith(">")) return "commands";
  if (text.startsWith("#")) return "notes";
  return "tickets";
}

/** The query: sign and surrounding blanks removed, trimmed. */
export function paletteQuery(search: string): string {
  let text = search.replace(/^\s+/, "");
  if (text.startsWith(">") || text.startsWith("#")) text = text.slice(1);
  return text.trim();
}

export const notesQuery = (search: string): string => (paletteMode(search) === "notes" ? paletteQuery(search) : "");

export const isSearchEmpty = (search: string): boolean => search.trim() === "";

/** The widget's filter: value and keywords joined, lower-cased, contain the lower-cased query. */
export function itemMatches(value: string, keywords: readonly string[] | undefined, search: string): boolean {
  const query = paletteQuery(search).toLowerCase();
  if (query === "") return true;
  const haystack = [value, ...(keywords ?? [])].join(" ").toLowerCase();
  return haystack.includes(query);
}

export const PROVIDER_ORDER = ["jira", "linear", "github", "local"] as const;
export type ProviderGroup = (typeof PROVIDER_ORDER)[number];

export function providerGroupOf(providerType: string): ProviderGroup {
  return providerType === "linear" || providerType === "github" || providerType === "local" ? providerType : "jira";
}

/** The text a ticket item is matched against: its id, then external key, title and status. */
export const ticketHaystack = (t: TicketRow): string =>
  `${t.id} ${t.external_key} ${t.title} ${t.status}`.toLowerCase();

export interface TicketGroups {
  group: ProviderGroup;
  label: string;
  tickets: TicketRow[];
  /** Every match of the group; `tickets` holds at most the first `limit` of them. */
  matches: number;
}

/**
 * Tickets of the result list, grouped by provider in the fixed order, each group in
 * list order. `haystacks` (same order as `tickets`) saves lower-casing every row on
 * every keystroke. A group keeps its first `limit` matches and counts the rest: a
 * broad query at tens of thousands of tickets copies no more than the list can show.
 */
export function groupMatchingTickets(
  tickets: readonly TicketRow[],
  search: string,
  haystacks: readonly string[] = tickets.map(ticketHaystack),
  limit = Infinity,
): TicketGroups[] {
  if (paletteMode(search) === "commands") return [];
  const query = paletteQuery(search).toLowerCase();
  const byGroup = new Map<ProviderGroup, { tickets: TicketRow[]; matches: number }>();
  for (let i = 0; i < tickets.length; i++) {
    if (query !== "" && !haystacks[i]!.includes(query)) continue;
    const t = tickets[i]!;
    const g = providerGroupOf(t.provider_type);
    let found = byGroup.get(g);
    if (!found) byGroup.set(g, (found = { tickets: [], matches: 0 }));
    if (found.matches < limit) found.tickets.push(t);
    found.matches++;
  }
  return PROVIDER_ORDER.filter((g) => byGroup.has(g)).map((g) => ({
    group: g,
    label: providerDisplayName(g),
    ...byGroup.get(g)!,
  }));
}

const ISSUE_KEY = /^[A-Za-z][A-Za-z0-9_]*-\d+$/;
const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const REMOTE_PROVIDERS = new Set(["jira", "linear", "github"]);

export const looksLikeIssueKey = (query: string): boolean => ISSUE_KEY.test(query) || UUID.test(query);

/** Workspaces a key-shaped query can be fetched from. */
export function remoteFetchTargets(
  search: string,
  activeWorkspace: WorkspaceRow | null,
  workspaces: readonly WorkspaceRow[],
): WorkspaceRow[] {
  if (paletteMode(search) === "commands") return [];
  const query = paletteQuery(search);
  if (!looksLikeIssueKey(query)) return [];
  if (activeWorkspace?.id === META_WORKSPACE_ID) {
    return workspaces.filter((w) => w.id !== META_WORKSPACE_ID && REMOTE_PROVIDERS.has(w.provider_type));
  }
  return activeWorkspace && REMOTE_PROVIDERS.has(activeWorkspace.provider_type) ? [activeWorkspace] : [];
}
