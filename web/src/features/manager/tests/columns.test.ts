import { describe, expect, it } from "vitest";
import {
  availableColumns,
  cardAddress,
  fieldValue,
  formatValue,
  jiraOrigin,
  mappedCellText,
  mappedFieldsOfConfig,
  visibleWithFields,
  type MappedField,
} from "../columns";
import { sortRows, type ZoomRow } from "../rules";

const field = (over: Partial<MappedField> = {}): MappedField => ({
  jira_id: "customfield_1",
  label: "Points",
  jira_name: "Story Points",
  color: "#14b8a6",
  display_mode: "list",
  ...over,
});

const row = (custom: unknown, over: Partial<ZoomRow> = {}): ZoomRow => ({
  id: "1",
  workspace_id: "w",
  external_key: "VOR-1",
  title: "t",
  status: "todo",
  provider_type: "jira",
  assignee_display_name: null,
  completed_at: null,
  updated_at: null,
  custom_fields_data: custom === null ? null : typeof custom === "string" ? custom : JSON.stringify(custom),
  ...over,
});

describe("mapped fields of a workspace configuration", () => {
  it.each([
    ["no configuration", null, []],
    ["not JSON", "{oops", []],
    ["no array", JSON.stringify({ mapped_fields: { jira_id: "x", label: "X" } }), []],
    [
      "entries without a string id or label are skipped",
      JSON.stringify({ mapped_fields: [{ jira_id: 7, label: "X" }, { jira_id: "a" }, null, { jira_id: "b", label: "B" }] }),
      ["b"],
    ],
  ])("%s", (_name, config, ids) => {
    expect(mappedFieldsOfConfig(config).map((f) => f.jira_id)).toEqual(ids);
  });

  it.each([
    ["#ABC", "#aabbcc"],
    [" #A1B2C3 ", "#a1b2c3"],
    ["red", "#14b8a6"],
    [undefined, "#14b8a6"],
  ])("colour %j becomes %s", (color, expected) => {
    const [f] = mappedFieldsOfConfig(JSON.stringify({ mapped_fields: [{ jira_id: "a", label: "A", color }] }));
    expect(f!.color).toBe(expected);
  });

  it.each([
    ["header", "header"],
    ["detail", "detail"],
    ["sidebar", "list"],
    [undefined, "list"],
  ])("display mode %j becomes %s", (display_mode, expected) => {
    const [f] = mappedFieldsOfConfig(JSON.stringify({ mapped_fields: [{ jira_id: "a", label: "A", display_mode }] }));
    expect(f!.display_mode).toBe(expected);
  });

  it("offers a column per field with an id, labelled by label, else Jira name, else id", () => {
    const cols = availableColumns([
      field({ jira_id: "a", label: " ", jira_name: "Team" }),
      field({ jira_id: "b", label: "", jira_name: null }),
      field({ jira_id: " ", label: "Blank id" }),
    ]);
    expect(cols.map((c) => [c.key, c.label])).toEqual([
      ["key", "Key"],
      ["title", "Title"],
      ["status", "Status"],
      ["assignee", "Assignee"],
      ["updated", "Updated"],
      ["mapped:a", "Team"],
      ["mapped:b", "b"],
    ]);
  });
});

describe("visible columns once the fields are known", () => {
  const fields = [field({ jira_id: "a", label: "Points" }), field({ jira_id: "b", label: "Team", jira_name: "Squad" }), field({ jira_id: "c", label: "Risk" })];

  it.each([
    ["the defaults come back and the first two fields join", ["key", "title"], ["key", "title", "status", "assignee", "updated", "mapped:a", "mapped:b"]],
    ["a third field shown before stays", ["mapped:c"], ["key", "title", "status", "assignee", "updated", "mapped:a", "mapped:b", "mapped:c"]],
    ["a key naming a field by its Jira name becomes its id key", ["mapped:Squad", "mapped:Risk"], ["key", "title", "status", "assignee", "updated", "mapped:a", "mapped:b", "mapped:c"]],
    ["a field that is gone is dropped", ["mapped:zzz"], ["key", "title", "status", "assignee", "updated", "mapped:a", "mapped:b"]],
  ])("%s", (_name, current, expected) => {
    expect(visibleWithFields(current, fields)).toEqual(expected);
  });
});

describe("a mapped cell", () => {
  it.each([
    ["by id", { customfield_1: 5 }, "5"],
    ["by label when the id is absent", { Points: "8" }, "8"],
    ["by Jira name after the label", { "Story Points": 3 }, "3"],
    ["the id wins over the label", { customfield_1: 1, Points: 2 }, "1"],
    ["by id ignoring case", { CUSTOMFIELD_1: true }, "true"],
    ["not carried", { other: 1 }, "-"],
    ["custom data that is not an object", "[1,2]", "-"],
    ["a null value", { customfield_1: null }, "-"],
  ])("%s", (_name, custom, text) => {
    expect(mappedCellText(row(custom), field())).toBe(text);
  });

  it.each([
    [[], "-"],
    [["a", { name: "B" }], "a, B"],
    [{ name: "", displayName: "Dana" }, "Dana"],
    [{ value: 4 }, "4"],
    [{ id: 9 }, '{"id":9}'],
  ])("%j reads %s", (value, text) => {
    expect(formatValue(value)).toBe(text);
  });

  it("a field the row lacks differs from a row that has it empty", () => {
    expect(fieldValue(row({}), field())).toBeUndefined();
    expect(fieldValue(row({ customfield_1: "" }), field())).toBe("");
  });

  it("sorts numbers as numbers and objects by name", () => {
    const f = field();
    const rows = [row({ customfield_1: 10 }, { id: "a", external_key: "A-1" }), row({ customfield_1: 9 }, { id: "b", external_key: "B-1" }), row({}, { id: "c", external_key: "C-1" })];
    const value = (r: ZoomRow) => {
      const v = fieldValue(r, f);
      return typeof v === "number" ? v : null;
    };
    expect(sortRows(rows, "mapped:customfield_1", "asc", value).map((r) => r.id)).toEqual(["c", "b", "a"]);
    // the fixed columns keep their own values whatever the extra reader says
    expect(sortRows(rows, "key", "desc", () => 0).map((r) => r.id)).toEqual(["c", "b", "a"]);
  });
});

describe("a card's provider address", () => {
  it.each([
    ["a Jira row on the recorded site", row(null), "https://acme.atlassian.net", null, "https://acme.atlassian.net/browse/VOR-1"],
    ["a Jira row of another site keeps its own", row(null), "https://acme.atlassian.net", "https://other.atlassian.net", "https://other.atlassian.net/browse/VOR-1"],
    ["a Jira row without any site", row(null), null, null, null],
    ["a key is encoded", row(null, { external_key: "A B/1" }), "https://x.net", null, "https://x.net/browse/A%20B%2F1"],
    ["a Linear row", row(null, { provider_type: "linear", external_key: "ENG-4" }), null, null, "https://linear.app/issue/ENG-4"],
    ["a GitHub row", row(null, { provider_type: "github", external_key: "acme/app#12" }), null, null, "https://github.com/acme/app/issues/12"],
    ["a GitHub key of another form", row(null, { provider_type: "github", external_key: "12" }), null, null, null],
    ["a local row", row(null, { provider_type: "local" }), "https://x.net", null, null],
  ])("%s", (_name, r, recorded, own, expected) => {
    expect(cardAddress(r, recorded, own)).toBe(expected);
  });

  it.each([
    ["acme.atlassian.net", "https://acme.atlassian.net"],
    [" https://acme.atlassian.net/ ", "https://acme.atlassian.net"],
    ["HTTP://acme.net//", "https://acme.net"],
    ["  ", null],
  ])("domain %j gives %j", (domain, origin) => {
    expect(jiraOrigin(domain)).toBe(origin);
  });
});
