import { describe, expect, it } from "vitest";
import type { ManagerKpiMetricsPayload, ManagerKpiSectionRollup } from "../../../lib/rows";
import { section, source } from "./fixtures";
import { ticket } from "../../../test/rows";
import {
  barPercent,
  commentLimitOf,
  complexityWarnings,
  drilldownTickets,
  groupRows,
  insightCards,
  liveSearchJql,
  matchesSource,
  mergeJqlPages,
  moveInList,
  navWidthOf,
  nextSort,
  recapText,
  sheetWidthOf,
  sortRows,
  wizardConfig,
  zoomRowOfTicket,
  type ZoomRow,
} from "../rules";

describe("local matching of a source", () => {
  const t = ticket("a", {
    external_key: "vor-1",
    title: "Fix the login Page",
    status: "in_progress",
    assignee_display_name: "Dana Dev",
    provider_type: "jira",
  });
  const lin = ticket("b", { external_key: "ENG-7", title: "Linear thing", status: "todo", provider_type: "linear" });
  it.each([
    ["watchlist keys ignore case", source("1", "watchlist", { keys: ["VOR-1"] }), t, true],
    ["watchlist keys are trimmed", source("1", "watchlist", { keys: ["  VOR-1 "] }), t, true],
    ["watchlist keys win over the query", source("1", "watchlist", { keys: ["X-1"], query: "vor-1" }), t, false],
    ["watchlist without keys splits the query", source("1", "watchlist", { query: "X-2, vor-1 ,," }), t, true],
    ["watchlist never matches a part of a key", source("1", "watchlist", { query: "vor" }), t, false],
    ["watchlist with nothing matches nothing", source("1", "watchlist", {}), t, false],
    ["person contains", source("1", "person", { query: "DANA" }), t, true],
    ["person with an empty query", source("1", "person", { query: "  " }), t, false],
    ["person without assignee", source("1", "person", { query: "dana" }), lin, false],
    ["project is a key prefix", source("1", "project", { query: "VOR" }), t, true],
    ["project is not a substring", source("1", "project", { query: "or-1" }), t, false],
    ["project with an empty query", source("1", "project", {}), t, false],
    ["linear with an empty query: every linear ticket", source("1", "linear_query", {}), lin, true],
    ["linear never matches other providers", source("1", "linear_query", {}), t, false],
    ["linear query text", source("1", "linear_query", { query: "thing" }), lin, true],
    ["jql as text matches the status", source("1", "jql", { query: "progress" }), t, true],
    ["jql as text with a real query", source("1", "jql", { query: "assignee = currentUser()" }), t, false],
    ["jql with an empty query matches as text", source("1", "jql", { query: "" }), t, true],
    ["invalid configuration is empty", source("1", "person", "{not json"), t, false],
    ["a query that is not a string is empty", source("1", "project", { query: 5 }), t, false],
  ] as const)("%s", (_name, s, tk, want) => {
    expect(matchesSource(s, tk)).toBe(want);
  });
});

const row = (id: string, over: Partial<ZoomRow> = {}): ZoomRow => ({ ...zoomRowOfTicket(ticket(id)), workspace_id: "j1", ...over });

describe("two pages of a Jira query", () => {
  it("keeps the first place and the last data, and the first page alone when the second is empty", () => {
    const first = [row("a"), row("b", { title: "old" })];
    const second = [row("c"), row("b", { title: "new" })];
    expect(mergeJqlPages(first, second).map((r) => [r.id, r.title])).toEqual([
      ["a", "Ticket a"],
      ["b", "new"],
      ["c", "Ticket c"],
    ]);
    expect(mergeJqlPages(first, [])).toBe(first);
  });
  it("tells rows of two workspaces apart", () => {
    expect(mergeJqlPages([row("a")], [row("a", { workspace_id: "j2" })])).toHaveLength(2);
  });
});

describe("the live search's Jira query", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["0f8fad5b-d9cb-469f-a165-70867728950E", null],
    ["vor-12", "issuekey = VOR-12"],
    [" ab_c2-7 ", "issuekey = AB_C2-7"],
    ["x", null],
    ["ab", 'text ~ "ab" ORDER BY updated DESC'],
    ['say "hi"', 'text ~ "say \\"hi\\"" ORDER BY updated DESC'],
    ["a\\b", 'text ~ "a\\\\b" ORDER BY updated DESC'],
    ['\\"', 'text ~ "\\\\\\"" ORDER BY updated DESC'],
    ["1-2", 'text ~ "1-2" ORDER BY updated DESC'],
  ])("%j", (text, want) => {
    expect(liveSearchJql(text)).toBe(want);
  });
});

describe("stored layout values", () => {
  it.each([
    [null, 224],
    ["", 224],
    ["wide", 224],
    ["500", 360],
    ["100", 176],
    ["250", 250],
  ])("navigation width %j", (stored, want) => expect(navWidthOf(stored)).toBe(want));
  it.each([
    [null, 1000, 400],
    ["9999", 300, 294],
    ["9999", 200, 280],
    ["100", 1000, 280],
    ["9999", undefined, 3840],
    ["Infinity", 1000, 400],
  ] as const)("sheet width %j in a window of %j", (stored, inner, want) => expect(sheetWidthOf(stored, inner)).toBe(want));
  it.each([
    [null, 8],
    ["0", 1],
    ["30", 25],
    ["3.6", 4],
    ["x", 8],
  ])("comment preview limit %j", (stored, want) => expect(commentLimitOf(stored)).toBe(want));
});

describe("moving within a list", () => {
  it("moves by one and refuses the ends", () => {
    expect(moveInList(["a", "b", "c"], 1, -1)).toEqual(["b", "a", "c"]);
    expect(moveInList(["a", "b", "c"], 0, -1)).toBeNull();
    expect(moveInList(["a", "b", "c"], 2, 1)).toBeNull();
  });
});

describe("complexity warnings", () => {
  it("warns about depth 4 and not 3", () => {
    const chain = [section("a", "A"), section("b", "B", "a"), section("c", "C", "b"), section("d", "D", "c"), section("e", "E", "d")];
    expect(complexityWarnings(chain.slice(0, 4), 0)).toEqual([]);
    expect(complexityWarnings(chain, 0)).toEqual(['Section "E" exceeds recommended depth (4+).']);
  });
  it("finds a naming collision per level, ignoring case and blanks", () => {
    const rows = [section("a", "Team"), section("b", " team "), section("c", "Team", "a")];
    expect(complexityWarnings(rows, 0)).toEqual(["Naming collision detected at one level (team)."]);
  });
  it("warns at 41 sections, not 40, and at 121 sources", () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => section(`s${i}`, `S${i}`));
    expect(complexityWarnings(many(40), 120)).toEqual([]);
    expect(complexityWarnings(many(41), 121)).toEqual([
      "High section count detected; consider flattening or splitting views.",
      "High source count in current section scope; reduce card density if navigation slows.",
    ]);
  });
  it("stops at six warnings and survives a parent cycle", () => {
    const cyc = [section("a", "A", "b"), section("b", "B", "a")];
    expect(complexityWarnings(cyc, 0)).toHaveLength(2);
    const dupes = Array.from({ length: 10 }, (_, i) => [section(`x${i}`, `N${i}`), section(`y${i}`, `n${i}`)]).flat();
    expect(complexityWarnings(dupes, 0)).toHaveLength(6);
  });
});

describe("sorting and grouping issue lists", () => {
  const rows = [
    row("1", { external_key: "VOR-10", status: "todo", assignee_display_name: "bob", updated_at: "2026-01-03T00:00:00Z" }),
    row("2", { external_key: "VOR-9", status: "Done", assignee_display_name: null, updated_at: "bad" }),
    row("3", { external_key: "VOR-2", status: "todo", assignee_display_name: "Alice", updated_at: "2026-01-01T00:00:00Z" }),
  ];
  it("sorts keys numerically and descends by reversing", () => {
    expect(sortRows(rows, "key", "asc").map((r) => r.external_key)).toEqual(["VOR-2", "VOR-9", "VOR-10"]);
    expect(sortRows(rows, "key", "desc").map((r) => r.external_key)).toEqual(["VOR-10", "VOR-9", "VOR-2"]);
    expect(sortRows(rows, "key", "none")).toBe(rows);
  });
  it("puts a missing time first and breaks ties by key", () => {
    expect(sortRows(rows, "updated", "asc").map((r) => r.id)).toEqual(["2", "3", "1"]);
    expect(sortRows(rows, "status", "asc").map((r) => r.id)).toEqual(["2", "3", "1"]);
  });
  it("cycles ascending, descending, none; another column starts ascending", () => {
    let s = nextSort({ column: null, direction: "none" }, "key");
    expect(s).toEqual({ column: "key", direction: "asc" });
    s = nextSort(s, "key");
    expect(s).toEqual({ column: "key", direction: "desc" });
    expect(nextSort(s, "title")).toEqual({ column: "title", direction: "asc" });
    expect(nextSort(s, "key")).toEqual({ column: null, direction: "none" });
  });
  it("groups by status and by assignee with Unassigned last", () => {
    expect(groupRows(rows, "none").map((g) => g.label)).toEqual(["Issues"]);
    expect(groupRows(rows, "status").map((g) => [g.label, g.rows.length])).toEqual([
      ["Done", 1],
      ["todo", 2],
    ]);
    expect(groupRows(rows, "assignee").map((g) => g.label)).toEqual(["Alice", "bob", "Unassigned"]);
  });
});

describe("dashboard drilldowns", () => {
  const now = Date.parse("2026-03-15T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const H = 3600_000;
  const D = 24 * H;
  const tickets = [
    ticket("exactly7", { external_key: "A-1", updated_at: ago(7 * D), assignee_display_name: "x" }),
    ticket("almost7", { external_key: "A-2", updated_at: ago(7 * D - H), assignee_display_name: "x" }),
    ticket("noowner", { external_key: "A-3", updated_at: ago(H), assignee_display_name: null }),
    ticket("closed", { external_key: "A-4", status: "done", completed_at: ago(2 * D), updated_at: ago(30 * D) }),
    ticket("old", { external_key: "A-5", updated_at: ago(14 * D), assignee_display_name: "x", title: "Blocked on api" }),
  ];
  const all = [{ ...source("p", "project", { query: "A" }), sectionId: "s1" }];
  const ids = (metric: string, srcs = all, sectionId: string | null = null, days = 14) =>
    drilldownTickets(tickets, srcs, sectionId, metric, now, days).map((t) => t.id);
  it.each([
    ["followUpRisk", ["exactly7", "noowner", "old"]],
    ["aging", ["old"]],
    ["blockers", ["old"]],
    ["activeWork", ["exactly7", "almost7", "noowner", "old"]],
    ["throughput", ["closed"]],
    ["unknown", []],
  ])("%s", (metric, want) => expect(ids(metric)).toEqual(want));
  it("a section's drilldown leaves out its children's sources", () => {
    const srcs = [
      { ...source("own", "watchlist", { keys: ["A-1"] }), sectionId: "parent" },
      { ...source("child", "project", { query: "A" }), sectionId: "child" },
    ];
    expect(ids("activeWork", srcs, "parent")).toEqual(["exactly7"]);
    expect(ids("activeWork", srcs, null)).toHaveLength(4);
  });
  it("matches jql sources as text", () => {
    const jql = (q: string) => [{ ...source("j", "jql", { query: q }), sectionId: "s1" }];
    expect(ids("activeWork", jql("assignee = currentUser()"))).toEqual([]);
    expect(ids("activeWork", jql(""))).toHaveLength(4);
  });
  it("throughput follows the window", () => {
    expect(ids("throughput", all, null, 1)).toEqual([]);
  });
});

const rollup = (sectionId: string, over: Partial<ManagerKpiSectionRollup>): ManagerKpiSectionRollup => ({
  sectionId,
  sectionName: `Section ${sectionId}`,
  totalTickets: 0,
  activeWork: 0,
  blockers: 0,
  throughput: 0,
  aging: 0,
  followUpRisk: 0,
  ...over,
});

describe("insight cards", () => {
  it("pick the highest, the first on a tie, and fall back to all sections", () => {
    const cards = insightCards([rollup("a", { blockers: 2, aging: 1 }), rollup("b", { blockers: 2, aging: 3 }), rollup("c", {})]);
    expect(cards.map((c) => [c.label, c.value, c.sectionId])).toEqual([
      ["Blocker concentration", 2, "a"],
      ["Aging hotspot", 3, "b"],
      ["Owner risk", 0, null],
    ]);
    expect(cards[2]).toMatchObject({ sectionName: "All sections", guidance: "No follow-up risk concentration detected." });
  });
});

describe("bars and the recap", () => {
  it("scales bars to the largest value", () => {
    expect([barPercent(5, 10), barPercent(1, 3), barPercent(3, 0), barPercent(-1, 10)]).toEqual([50, 33, 0, 0]);
  });
  it("writes the recap lines with the first five rollups", () => {
    const m: ManagerKpiMetricsPayload = {
      managerViewId: "v1",
      sectionId: null,
      rangeStartUtc: "2026-03-01T00:00:00.000Z",
      rangeEndUtc: "2026-03-15T00:00:00.000Z",
      totalTickets: 9,
      activeWork: 5,
      blockers: 1,
      throughput: 3,
      aging: 2,
      followUpRisk: 4,
      statusMix: [],
      dailyThroughput: [],
      sectionRollups: Array.from({ length: 6 }, (_, i) => rollup(`${i}`, { totalTickets: i, activeWork: 1, blockers: 0, followUpRisk: 2 })),
    };
    const text = recapText("Leads", null, m, () => "NOW");
    expect(text.split("\n")).toEqual([
      "Manager Snapshot - Leads",
      "Captured: NOW",
      "Window: 2026-03-01T00:00:00.000Z -> 2026-03-15T00:00:00.000Z",
      "Total 9 | Active 5 | Blockers 1 | Throughput 3 | Aging 2 | Risk 4",
      "",
      "Top section rollups:",
      "- Section 0: total 0, active 1, blockers 0, risk 2",
      "- Section 1: total 1, active 1, blockers 0, risk 2",
      "- Section 2: total 2, active 1, blockers 0, risk 2",
      "- Section 3: total 3, active 1, blockers 0, risk 2",
      "- Section 4: total 4, active 1, blockers 0, risk 2",
    ]);
  });
});

describe("wizard configurations", () => {
  it.each([
    ["watchlist", " A-1, ,B-2 ", { ok: true, json: '{"keys":["A-1","B-2"]}' }],
    ["watchlist", " , ", { ok: false, error: "Watchlist needs at least one issue key." }],
    ["person", "", { ok: false, error: "Person filter value is required." }],
    ["jql", "", { ok: true, json: '{"query":"assignee = currentUser() ORDER BY updated DESC"}' }],
    ["linear_query", " x ", { ok: true, json: '{"query":"x"}' }],
  ])("%s %j", (type, value, want) => expect(wizardConfig(type, value)).toEqual(want));
});
