import { describe, expect, it } from "vitest";
import { ticket, workspace } from "../../../../test/rows";
import { META_WORKSPACE } from "../../../../lib/workspaces";
import {
  groupMatchingTickets,
  itemMatches,
  normaliseSearchInput,
  notesQuery,
  paletteMode,
  paletteQuery,
  remoteFetchTargets,
} from "../query";

describe("search text", () => {
  it.each([
    ["/abc", "abc"],
    ["  >  sett", ">sett"],
    ["  #  tag", "#tag"],
    ["   plain", "plain"],
    ["a/b", "a/b"],
    [">", ">"],
  ])("%j is stored as %j", (raw, stored) => {
    expect(normaliseSearchInput(raw)).toBe(stored);
  });

  it("modes and queries", () => {
    expect([paletteMode(">sett"), paletteQuery(">sett")]).toEqual(["commands", "sett"]);
    expect([paletteMode("#"), paletteQuery("#"), notesQuery("#")]).toEqual(["notes", "", ""]);
    expect([paletteMode("abc "), paletteQuery(" abc ")]).toEqual(["tickets", "abc"]);
    expect(notesQuery("abc")).toBe("");
  });

  it("the filter joins value and keywords, case-insensitively; an empty query matches all", () => {
    expect(itemMatches("Preferences / Settings", [], ">sett")).toBe(true);
    expect(itemMatches("Open Manager Views", ["manager", "leadership"], "LEADER")).toBe(true);
    expect(itemMatches("About Vorn Sorvel", ["license"], "settings")).toBe(false);
    expect(itemMatches("x y", ["z"], "y z")).toBe(true);
    expect(itemMatches("anything", [], ">")).toBe(true);
  });
});

describe("ticket groups", () => {
  const tickets = [
    ticket("l1", { provider_type: "local", title: "Write docs" }),
    ticket("j1", { provider_type: "jira", external_key: "ABC-1", title: "Fix login" }),
    ticket("g1", { provider_type: "github", external_key: "acme/x#3", title: "Docs typo" }),
    ticket("n1", { provider_type: "linear", external_key: "ENG-4", title: "Refactor docs" }),
    ticket("j2", { provider_type: "jira_cloud", external_key: "ABC-2", title: "More docs", status: "done" }),
  ];
  it("groups in the order Jira, Linear, GitHub, local, each in list order", () => {
    const groups = groupMatchingTickets(tickets, "docs");
    expect(groups.map((g) => [g.label, g.tickets.map((t) => t.id)])).toEqual([
      ["Jira", ["j2"]],
      ["Linear", ["n1"]],
      ["GitHub", ["g1"]],
      ["VornS", ["l1"]],
    ]);
  });
  it("keeps the first matches of each group up to the limit and counts them all", () => {
    const many = Array.from({ length: 7 }, (_, i) => ticket(`m${i}`, { title: `docs ${i}` }));
    const groups = groupMatchingTickets([...many, ...tickets], "docs", undefined, 3);
    expect(groups.map((g) => [g.label, g.tickets.map((t) => t.id), g.matches])).toEqual([
      ["Jira", ["j2"], 1],
      ["Linear", ["n1"], 1],
      ["GitHub", ["g1"], 1],
      ["VornS", ["m0", "m1", "m2"], 8],
    ]);
  });
  it("matches id, key, title and status; command mode shows no tickets", () => {
    expect(groupMatchingTickets(tickets, "abc-1")[0]!.tickets.map((t) => t.id)).toEqual(["j1"]);
    expect(groupMatchingTickets(tickets, "DONE")[0]!.tickets.map((t) => t.id)).toEqual(["j2"]);
    expect(groupMatchingTickets(tickets, ">docs")).toEqual([]);
  });
});

describe("remote fetch targets", () => {
  const jira = workspace("j1", "jira");
  const linear = workspace("l1", "linear");
  const github = workspace("g1", "github");
  const local = workspace("loc1", "local");
  const all = [META_WORKSPACE, jira, linear, github, local];
  it.each([
    ["a key in a Jira workspace", "ABC-12", jira, ["j1"]],
    ["lower-case key", "abc_x-7", linear, ["l1"]],
    ["a UUID", "0f8fad5b-d9cb-469f-a165-70867728950e", github, ["g1"]],
    ["a key in a local workspace", "ABC-12", local, []],
    ["every remote workspace in meta mode", "ABC-12", META_WORKSPACE, ["j1", "l1", "g1"]],
    ["not key-shaped", "ABC 12", jira, []],
    ["starts with a digit", "1BC-12", jira, []],
    ["command mode", ">ABC-12", jira, []],
  ] as const)("%s", (_n, search, active, want) => {
    expect(remoteFetchTargets(search, active, all).map((w) => w.id)).toEqual(want);
  });
});
