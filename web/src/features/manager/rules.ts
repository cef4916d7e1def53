// The manager screen's pure rules: how a source matches a ticket, the Jira query of the
// live search, merging two pages of search results, stored layout values, structure
// warnings, sorting and grouping issue lists, dashboard drilldowns, insights and the recap.
import type {
  ManagerKpiMetricsPayload,
  ManagerKpiSectionRollup,
  ManagerSectionRow,
  ManagerSourceRow,
  TicketRow,
} from "../../lib/rows";

/** An issue list row: a local ticket or a remote search hit, shaped like a ticket. */
export interface ZoomRow {
  id: string;
  workspace_id: string;
  external_key: string;
  title: string;
  status: string;
  provider_type: string;
  assignee_display_name: string | null;
  completed_at: string | null;
  updated_at: string | null;
  custom_fields_data: string | null;
}

export function zoomRowOfTicket(t: TicketRow): ZoomRow {
  return {
    id: t.id,
    workspace_id: t.workspace_id,
    external_key: t.external_key,
    title: t.title,
    status: t.status,
    provider_type: t.provider_type,
    assignee_display_name: t.assignee_display_name,
    completed_at: t.completed_at,
    updated_at: t.updated_at,
    custom_fields_data: t.custom_fields_data,
  };
}

// ---------------------------------------------------------------- source configuration

export function parseConfig(text: string | null | undefined): Record<string, unknown> {
  if (!text || !text.trim()) return {};
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function sourceQueryText(source: Pick<ManagerSourceRow, "config_json">): string {
  const q = parseConfig(source.config_json).query;
  return typeof q === "string" ? q.trim() : "";
}

export const splitKeys = (text: string): string[] =>
  text
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");

export function watchlistKeys(source: Pick<ManagerSourceRow, "config_json">): string[] {
  const keys = parseConfig(source.config_json).keys;
  if (Array.isArray(keys)) return keys.filter((k): k is string => typeof k === "string").map((k) => k.trim());
  return splitKeys(sourceQueryText(source));
}

type Matchable = Pick<ZoomRow, "external_key" | "title" | "status" | "provider_type" | "assignee_display_name">;

/** Whether a local ticket matches a source; every type, "jql" included, is matched as text. */
export function matchesSource(source: Pick<ManagerSourceRow, "source_type" | "config_json">, t: Matchable): boolean {
  const q = sourceQueryText(source).toLowerCase();
  const key = (t.external_key ?? "").toLowerCase();
  const text = () => key.includes(q) || (t.title ?? "").toLowerCase().includes(q) || (t.status ?? "").toLowerCase().includes(q);
  switch (source.source_type) {
    case "watchlist": {
      const keys = watchlistKeys(source).filter((k) => k !== "");
      return keys.some((k) => k.toLowerCase() === key);
    }
    case "person":
      return q !== "" && (t.assignee_display_name ?? "").toLowerCase().includes(q);
    case "project":
      return q !== "" && key.startsWith(q);
    case "linear_query":
      return t.provider_type === "linear" && (q === "" || text());
    default:
      return q === "" || text();
  }
}

/** The first page followed by the second, one row per workspace:id:key at its first place with its last data. */
export function mergeJqlPages(first: ZoomRow[], second: ZoomRow[]): ZoomRow[] {
  if (second.length === 0) return first;
  const order: string[] = [];
  const byKey = new Map<string, ZoomRow>();
  for (const row of [...first, ...second]) {
    const k = `${row.workspace_id}:${row.id}:${row.external_key}`;
    if (!byKey.has(k)) order.push(k);
    byKey.set(k, row);
  }
  return order.map((k) => byKey.get(k)!);
}

// ---------------------------------------------------------------- live search

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ISSUE_KEY = /^[a-z][a-z0-9_]*-\d+$/i;

export const isUuid = (text: string) => UUID.test(text.trim());
export const isIssueKey = (text: string) => ISSUE_KEY.test(text.trim());

/** The Jira query of a live search text, or null when the text is searched only locally. */
export function liveSearchJql(raw: string): string | null {
  const text = raw.trim();
  if (text === "" || isUuid(text)) return null;
  if (isIssueKey(text)) return `issuekey = ${text.toUpperCase()}`;
  if (text.length < 2) return null;
  const escaped = text.replace(/\\/g, "\\\\").replace(/"/g, '\\"');
  return `text ~ "${escaped}" ORDER BY updated DESC`;
}

export function localSearch(tickets: TicketRow[], raw: string, limit = 40): TicketRow[] {
  const q = raw.trim().toLowerCase();
  if (q === "") return [];
  return tickets
    .filter((t) =>
      [t.id, t.external_key, t.title, t.status].some((f) => (f ?? "").toLowerCase().includes(q)),
    )
    .slice(0, limit);
}

// ---------------------------------------------------------------- stored layout

export const STORAGE_KEYS = {
  navWidth: "vorn.manager.navWidthPx",
  sheetWidth: "vorn.manager.sheetWidthPx",
  navCollapsed: "vorn.manager.navCollapsed",
  commentLimit: "vorn.manager.standupCommentPreviewLimit",
} as const;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function storedNumber(text: string | null | undefined): number | null {
  if (text == null || text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export const clampNavWidth = (n: number) => clamp(n, 176, 360);
export const navWidthOf = (stored: string | null | undefined) => clampNavWidth(storedNumber(stored) ?? 224);

export function sheetMax(innerWidth: number | undefined): number {
  return innerWidth === undefined ? 3840 : Math.max(280, Math.floor(0.98 * innerWidth));
}
export const clampSheetWidth = (n: number, innerWidth: number | undefined) => clamp(n, 280, sheetMax(innerWidth));
export const sheetWidthOf = (stored: string | null | undefined, innerWidth: number | undefined) =>
  clampSheetWidth(storedNumber(stored) ?? 400, innerWidth);

export const navCollapsedOf = (stored: string | null | undefined) => stored === "1";

export const clampCommentLimit = (n: number) => clamp(Math.round(n), 1, 25);
export const commentLimitOf = (stored: string | null | undefined) => {
  const n = storedNumber(stored);
  return n === null ? 8 : clampCommentLimit(n);
};

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a full or blocked storage only loses the layout
  }
}

// ---------------------------------------------------------------- structure

/** `ids` with the item at `index` moved by `delta`, or null at the ends. */
export function moveInList<T>(items: readonly T[], index: number, delta: number): T[] | null {
  const to = index + delta;
  if (index < 0 || to < 0 || to >= items.length) return null;
  const out = [...items];
  const [item] = out.splice(index, 1) as [T];
  out.splice(to, 0, item);
  return out;
}

export function sectionDepth(section: ManagerSectionRow, byId: Map<string, ManagerSectionRow>): number {
  let depth = 0;
  let parent = section.parent_section_id;
  for (let steps = 0; parent && steps < 32; steps++) {
    const p = byId.get(parent);
    if (!p) break;
    depth++;
    parent = p.parent_section_id;
  }
  return depth;
}

export function complexityWarnings(sections: ManagerSectionRow[], zoomSourceCount: number): string[] {
  const out: string[] = [];
  const byId = new Map(sections.map((s) => [s.id, s]));
  for (const s of sections) {
    if (sectionDepth(s, byId) >= 4) out.push(`Section "${s.name}" exceeds recommended depth (4+).`);
  }
  const groups = new Map<string, { name: string; count: number }>();
  for (const s of sections) {
    const name = s.name.trim().toLowerCase();
    const k = `${s.parent_section_id ?? ""}\u0000${name}`;
    const g = groups.get(k) ?? { name, count: 0 };
    g.count++;
    groups.set(k, g);
  }
  for (const g of groups.values()) if (g.count >= 2) out.push(`Naming collision detected at one level (${g.name}).`);
  if (sections.length > 40) out.push("High section count detected; consider flattening or splitting views.");
  if (zoomSourceCount > 120) out.push("High source count in current section scope; reduce card density if navigation slows.");
  return out.slice(0, 6);
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
const plain = new Intl.Collator();

/** Children of `parentId` (null: top level) ordered by sort_order, then name. */
export function treeLevel<T extends { sort_order: number; name: string }>(items: T[]): T[] {
  return [...items].sort((a, b) => a.sort_order - b.sort_order || plain.compare(a.name, b.name));
}

// ---------------------------------------------------------------- issue lists

export type SortDirection = "asc" | "desc" | "none";
export type GroupMode = "none" | "status" | "assignee";

const FIXED_SORT = new Set(["key", "title", "status", "assignee", "updated"]);

function sortValue(row: ZoomRow, column: string): string | number | null {
  switch (column) {
    case "key":
      return row.external_key;
    case "title":
      return row.title;
    case "status":
      return row.status;
    case "assignee":
      return row.assignee_display_name ?? "";
    case "updated": {
      const t = row.updated_at ? Date.parse(row.updated_at) : NaN;
      return Number.isFinite(t) ? t : null;
    }
    default:
      return null;
  }
}

function compareValues(a: string | number | null, b: string | number | null): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  return collator.compare(a === null ? "" : String(a), b === null ? "" : String(b));
}

/** Sorted rows; `otherValue` gives the sort value of a column that is not one of the five fixed ones. */
export function sortRows(
  rows: ZoomRow[],
  column: string | null,
  direction: SortDirection,
  otherValue?: (row: ZoomRow, column: string) => string | number | null,
): ZoomRow[] {
  if (!column || direction === "none") return rows;
  const value = (row: ZoomRow) => (otherValue && !FIXED_SORT.has(column) ? otherValue(row, column) : sortValue(row, column));
  const sorted = [...rows].sort(
    (x, y) =>
      compareValues(value(x), value(y)) ||
      collator.compare(x.external_key, y.external_key) ||
      plain.compare(x.id, y.id),
  );
  return direction === "desc" ? sorted.reverse() : sorted;
}

export function nextSort(
  current: { column: string | null; direction: SortDirection },
  column: string,
): { column: string | null; direction: SortDirection } {
  if (current.column !== column || current.direction === "none") return { column, direction: "asc" };
  if (current.direction === "asc") return { column, direction: "desc" };
  return { column: null, direction: "none" };
}

export function groupRows(rows: ZoomRow[], mode: GroupMode): { label: string; rows: ZoomRow[] }[] {
  if (mode === "none") return [{ label: "Issues", rows }];
  const fallback = mode === "status" ? "Unknown" : "Unassigned";
  const groups = new Map<string, ZoomRow[]>();
  for (const r of rows) {
    const label = ((mode === "status" ? r.status : r.assignee_display_name) ?? "").trim() || fallback;
    const list = groups.get(label) ?? [];
    list.push(r);
    groups.set(label, list);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => {
      if (mode === "assignee" && a !== b && (a === "Unassigned" || b === "Unassigned")) return a === "Unassigned" ? 1 : -1;
      return collator.compare(a, b);
    })
    .map(([label, list]) => ({ label, rows: list }));
}

export function statusTone(status: string): "green" | "blue" | "amber" | "red" | "neutral" {
  const s = status.toLowerCase();
  if (["done", "closed", "resolved"].some((w) => s.includes(w))) return "green";
  if (["progress", "active", "review"].some((w) => s.includes(w))) return "blue";
  if (["todo", "backlog", "open"].some((w) => s.includes(w))) return "amber";
  if (s.includes("block")) return "red";
  return "neutral";
}

// ---------------------------------------------------------------- dashboard

export type DrilldownMetric = "activeWork" | "blockers" | "throughput" | "aging" | "followUpRisk" | string;

const DAY_MS = 24 * 60 * 60 * 1000;

export function countsForMetric(t: TicketRow, metric: DrilldownMetric, nowMs: number, windowDays: number): boolean {
  const status = (t.status ?? "").toLowerCase();
  const closed = status === "done" || status === "canceled";
  const updated = t.updated_at ? Date.parse(t.updated_at) : NaN;
  switch (metric) {
    case "activeWork":
      return !closed;
    case "blockers":
      return !closed && (status.includes("block") || (t.title ?? "").toLowerCase().includes("block"));
    case "throughput": {
      const done = t.completed_at ? Date.parse(t.completed_at) : NaN;
      return Number.isFinite(done) && done >= nowMs - windowDays * DAY_MS;
    }
    case "aging":
      return !closed && Number.isFinite(updated) && updated <= nowMs - 14 * DAY_MS;
    case "followUpRisk":
      return (
        !closed &&
        ((Number.isFinite(updated) && updated <= nowMs - 7 * DAY_MS) || !(t.assignee_display_name ?? "").trim())
      );
    default:
      return false;
  }
}

/** Sources tagged with their section; only the section's own when `sectionId` is given. */
export function drilldownTickets(
  tickets: TicketRow[],
  sources: (ManagerSourceRow & { sectionId: string })[],
  sectionId: string | null,
  metric: DrilldownMetric,
  nowMs: number,
  windowDays: number,
): TicketRow[] {
  const kept = sectionId ? sources.filter((s) => s.sectionId === sectionId) : sources;
  const seen = new Set<string>();
  const out: TicketRow[] = [];
  for (const t of tickets) {
    if (seen.has(t.id)) continue;
    if (!kept.some((s) => matchesSource(s, t))) continue;
    seen.add(t.id);
    if (countsForMetric(t, metric, nowMs, windowDays)) out.push(t);
  }
  return out.sort((a, b) => plain.compare(a.external_key, b.external_key)).slice(0, 120);
}

export interface InsightCard {
  label: string;
  metric: "blockers" | "aging" | "followUpRisk";
  value: number;
  sectionId: string | null;
  sectionName: string;
  guidance: string;
}

const INSIGHTS = [
  {
    label: "Blocker concentration",
    metric: "blockers",
    hit: "Start standup here and unblock before sequencing new work.",
    none: "No blockers detected in current scope.",
  },
  {
    label: "Aging hotspot",
    metric: "aging",
    hit: "Prompt owners for closure plan on stale tickets.",
    none: "No aging hotspot currently detected.",
  },
  {
    label: "Owner risk",
    metric: "followUpRisk",
    hit: "Use drilldown to assign owners or force status updates.",
    none: "No follow-up risk concentration detected.",
  },
] as const;

export function insightCards(rollups: ManagerKpiSectionRollup[]): InsightCard[] {
  return INSIGHTS.map((card) => {
    let best: ManagerKpiSectionRollup | null = null;
    for (const r of rollups) if (r[card.metric] > 0 && (!best || r[card.metric] > best[card.metric])) best = r;
    return best
      ? { label: card.label, metric: card.metric, value: best[card.metric], sectionId: best.sectionId, sectionName: best.sectionName, guidance: card.hit }
      : { label: card.label, metric: card.metric, value: 0, sectionId: null, sectionName: "All sections", guidance: card.none };
  });
}

/** Bar length in percent of the largest value. */
export function barPercent(value: number, largest: number): number {
  if (largest <= 0) return 0;
  return clamp(Math.round((value / largest) * 100), 0, 100);
}

export function recapText(viewName: string, capturedAt: string | null, m: ManagerKpiMetricsPayload, now: () => string): string {
  return [
    `Manager Snapshot - ${viewName}`,
    `Captured: ${capturedAt ?? now()}`,
    `Window: ${m.rangeStartUtc} -> ${m.rangeEndUtc}`,
    `Total ${m.totalTickets} | Active ${m.activeWork} | Blockers ${m.blockers} | Throughput ${m.throughput} | Aging ${m.aging} | Risk ${m.followUpRisk}`,
    "",
    "Top section rollups:",
    ...m.sectionRollups
      .slice(0, 5)
      .map((r) => `- ${r.sectionName}: total ${r.totalTickets}, active ${r.activeWork}, blockers ${r.blockers}, risk ${r.followUpRisk}`),
  ].join("\n");
}

// ---------------------------------------------------------------- wizards

export const SOURCE_TYPES = [
  { type: "watchlist", label: "Watchlist", valueLabel: "Issue keys (comma separated)", def: "" },
  { type: "person", label: "Person filter", valueLabel: "Assignee contains", def: "" },
  { type: "project", label: "Project filter", valueLabel: "Project key prefix", def: "" },
  { type: "jql", label: "Jira query", valueLabel: "Jira query text", def: "assignee = currentUser() ORDER BY updated DESC" },
  { type: "linear_query", label: "Linear query", valueLabel: "Linear filter text", def: "status:in-progress" },
] as const;

/** The configuration text of a wizard's value, or the refusal. */
export function wizardConfig(type: string, value: string): { ok: true; json: string } | { ok: false; error: string } {
  const spec = SOURCE_TYPES.find((s) => s.type === type) ?? SOURCE_TYPES[3];
  if (type === "watchlist") {
    const keys = splitKeys(value);
    if (keys.length === 0) return { ok: false, error: "Watchlist needs at least one issue key." };
    return { ok: true, json: JSON.stringify({ keys }) };
  }
  const query = value.trim() || spec.def;
  if (!query) return { ok: false, error: `${spec.label} value is required.` };
  return { ok: true, json: JSON.stringify({ query }) };
}

export interface TemplateSpec {
  name: string;
  description: string;
  sections: { name: string; sources: { name: string; type: string; config: Record<string, unknown> }[] }[];
}

export const TEMPLATES: TemplateSpec[] = [
  {
    name: "Engineering Leadership Sync",
    description: "Lead, development, and operations alignment for weekly execution reviews.",
    sections: [
      {
        name: "Lead",
        sources: [
          { name: "Lead active", type: "jql", config: { query: "assignee = currentUser() ORDER BY updated DESC" } },
          { name: "Lead watchlist", type: "watchlist", config: { keys: ["VOR-108", "VOR-110"] } },
        ],
      },
      {
        name: "Dev",
        sources: [
          { name: "Dev queue", type: "person", config: { query: "dev" } },
          { name: "Project lane", type: "project", config: { query: "VOR" } },
        ],
      },
      { name: "Ops", sources: [{ name: "Ops incidents", type: "jql", config: { query: "labels = incident ORDER BY updated DESC" } }] },
    ],
  },
  {
    name: "Contractor Delivery Sync",
    description: "Recurring contractor progress review across active delivery streams.",
    sections: [
      {
        name: "Contractor 1",
        sources: [
          { name: "Feature queue", type: "project", config: { query: "VOR" } },
          { name: "Linear stream", type: "linear_query", config: { query: "status:in-progress" } },
        ],
      },
      { name: "Contractor 2", sources: [{ name: "Assignee lane", type: "person", config: { query: "contractor" } }] },
      { name: "Contractor 3", sources: [{ name: "Watchlist", type: "watchlist", config: { keys: ["VOR-109"] } }] },
    ],
  },
  {
    name: "Release Review",
    description: "Cross-provider review for release readiness and risk.",
    sections: [
      { name: "Scope", sources: [{ name: "Release JQL", type: "jql", config: { query: "fixVersion is not EMPTY ORDER BY priority DESC" } }] },
      { name: "Validation", sources: [{ name: "Linear QA", type: "linear_query", config: { query: "label:qa status:todo,in-progress" } }] },
    ],
  },
  {
    name: "Incident Check-in",
    description: "Fast incident standup for current responders and blockers.",
    sections: [
      {
        name: "Responders",
        sources: [
          { name: "Incident watchlist", type: "watchlist", config: { keys: ["VOR-115"] } },
          { name: "Hot queue", type: "jql", config: { query: "priority in (Highest, High) ORDER BY updated DESC" } },
        ],
      },
      { name: "Follow-ups", sources: [{ name: "Linear follow-ups", type: "linear_query", config: { query: "label:incident-followup" } }] },
    ],
  },
];

/** The host's reply for a command it does not have. */
export function isMissingCommand(err: unknown, name: string): boolean {
  return typeof err === "string" && err === `command ${name} not found`;
}

export function errorText(err: unknown, fallback: string): string {
  if (typeof err === "string" && err.trim()) return err;
  if (err instanceof Error && err.message) return err.message;
  return fallback;
}
