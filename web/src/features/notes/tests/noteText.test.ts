import { describe, expect, it } from "vitest";
import {
  applyCompletion,
  applyTagHint,
  completionContext,
  linkedTicketKey,
  mergeMetaRows,
  mergeTags,
  metaRowsFromJson,
  metaRowsToJson,
  pastedFrontMatter,
  readFrontMatter,
  tagPrefix,
  terminalWarning,
  titleHashtags,
} from "../noteText";

describe("front-matter reader", () => {
  it.each([
    ["no opening line", "title: x\n---\nbody", null],
    ["no closing line", "---\ntitle: A\nbody", null],
    ["empty block", "---\n---\nbody", null],
    ["closing at the very end", "---\ntitle: A\n---", null],
    ["plain title and body", "---\ntitle: A\n---\nbody", { title: "A", body: "body" }],
    ["one extra line break dropped", "---\ntitle: A\n---\n\n\nbody", { title: "A", body: "\nbody" }],
    ["CRLF", "---\r\ntitle: A\r\n---\r\n\r\nbody\r\n", { title: "A", body: "body\r\n" }],
    ["double quotes", '---\ntitle: "Quoted: yes"\n---\nb', { title: "Quoted: yes", body: "b" }],
    ["single quotes", "---\ntitle: 'Q'\n---\nb", { title: "Q", body: "b" }],
    ["mismatched quotes kept", "---\ntitle: \"Q'\n---\nb", { title: "\"Q'", body: "b" }],
    ["blank title dropped", "---\ntitle:   \n---\nb", { body: "b" }],
    ["comment lines skipped", "---\n# title: no\ntitle: yes\n---\nb", { title: "yes", body: "b" }],
    [
      "indented tags, one # stripped, quotes off",
      "---\ntags:\n  - ops\n  - '#plan'\n  -   \n---\nb",
      { tags: ["ops", "plan"], body: "b" },
    ],
    ["unindented tag items ignored", "---\ntitle: V\ntags:\n- ops\n- plan\n---\nb", { title: "V", body: "b" }],
    ["inline list ignored", "---\ntags: [a, b]\n---\nb", { body: "b" }],
    [
      "metas map, blank lines inside",
      "---\nmetas:\n  owner: ann\n\n  sprint: \"12\"\nother: x\n---\nb",
      { metas: { owner: "ann", sprint: "12" }, body: "b" },
    ],
    [
      "ticket overrides metas.ticket",
      "---\nmetas:\n  ticket: OLD-1\nticket:  ABC-7 \n---\nb",
      { metas: { ticket: "ABC-7" }, body: "b" },
    ],
    ["ticket alone becomes metas", "---\nticket: ABC-7\n---\nb", { metas: { ticket: "ABC-7" }, body: "b" }],
  ])("%s", (_name, text, expected) => {
    expect(readFrontMatter(text)).toEqual(expected);
  });

  it("pasted text may lead with whitespace; without a closing line nothing is taken", () => {
    expect(pastedFrontMatter("\n  ---\ntitle: P\n---\nx")).toEqual({ title: "P", body: "x" });
    expect(pastedFrontMatter("---\ntitle: P\nx")).toBeNull();
    expect(pastedFrontMatter("--- not a block")).toBeNull();
  });
});

describe("tags", () => {
  it.each([
    [[["#a", "b"], ["A", "##c"]], ["a", "b", "c"]],
    [[[" ", "#", "x"], undefined, ["X "]], ["x"]],
    [[["Ops"], ["ops", "OPS"]], ["Ops"]],
  ] as const)("merge %j", (lists, expected) => {
    expect(mergeTags(...(lists as unknown as string[][]))).toEqual(expected);
  });

  it.each([
    ["Plan #ops", ["ops"]],
    ["#a#b ##c #A", ["a", "c"]],
    ["no tags here # #", []],
    ["mid#word #x", ["x"]],
  ])("hashtags of %j", (title, expected) => {
    expect(titleHashtags(title)).toEqual(expected);
  });

  it.each([
    ["plan #", ""],
    ["plan #op", "op"],
    ["plan #op ", null],
    ["plan", null],
    ["#a #bc", "bc"],
  ])("tag prefix of %j", (text, expected) => {
    expect(tagPrefix(text)).toBe(expected);
  });

  it("a chosen hint replaces the text after the last #", () => {
    expect(applyTagHint("plan #a #op", "ops")).toBe("plan #a #ops ");
  });
});

describe("metadata rows", () => {
  it("read from JSON: blank keys out, null empty, other values as JSON; invalid gives none", () => {
    expect(metaRowsFromJson('{"a":"x"," ":"y","n":null,"k":3,"o":{"z":true}}')).toEqual([
      { key: "a", value: "x" },
      { key: "n", value: "" },
      { key: "k", value: "3" },
      { key: "o", value: '{"z":true}' },
    ]);
    expect(metaRowsFromJson("{not json")).toEqual([]);
    expect(metaRowsFromJson("[1,2]")).toEqual([]);
    expect(metaRowsFromJson(null)).toEqual([]);
  });

  it("written to JSON: keys trimmed, blanks dropped, later rows win; none gives null", () => {
    expect(
      metaRowsToJson([
        { key: " a ", value: "1" },
        { key: "  ", value: "lost" },
        { key: "b", value: "2" },
        { key: "a", value: "3" },
      ]),
    ).toBe('{"a":"3","b":"2"}');
    expect(metaRowsToJson([{ key: " ", value: "x" }])).toBeNull();
  });

  it("merging a map replaces matching rows in place and appends the rest", () => {
    expect(mergeMetaRows([{ key: " a ", value: "1" }, { key: "b", value: "2" }], { a: "9", c: "3" })).toEqual([
      { key: "a", value: "9" },
      { key: "b", value: "2" },
      { key: "c", value: "3" },
    ]);
  });

  it.each([
    [[{ key: "ticket", value: " ABC-1 " }], "ABC-1"],
    [[{ key: "ticket", value: "  " }, { key: "ref", value: "ticket: XY-2" }], "XY-2"],
    [[{ key: "ref", value: "see ticket:ZZ" }], null],
    [[], null],
  ])("linked ticket key of %j", (rows, expected) => {
    expect(linkedTicketKey(rows)).toBe(expected);
  });
});

describe("link completion", () => {
  it.each([
    ["see [[pla", { kind: "wiki", query: "pla", start: 4 }],
    ["see [[", { kind: "wiki", query: "", start: 4 }],
    ["[[done]] then", null],
    ["[[a\nb", null],
    ["x vorn-brimel://abc", { kind: "id", query: "abc", start: 7 }],
    ["x brimel://", { kind: "id", query: "", start: 2 }],
    ["x BRIMEL://Ab_9", { kind: "id", query: "Ab_9", start: 2 }],
    ["x brimel://ab-c", null],
    ["[[closed]] brimel://q", { kind: "id", query: "q", start: 11 }],
  ])("context of %j", (before, expected) => {
    expect(completionContext(before)).toEqual(expected);
  });

  it("a wiki link inserts the title, or the id when the title holds brackets or a line break", () => {
    const body = "see [[pla and more";
    const ctx = completionContext("see [[pla")!;
    expect(applyCompletion(body, 9, ctx, { id: "n1", title: "Plan" })).toEqual({ body: "see [[Plan]] and more", caret: 12 });
    expect(applyCompletion(body, 9, ctx, { id: "n1", title: "A [[b" }).body).toBe("see [[n1]] and more");
    expect(applyCompletion(body, 9, ctx, { id: "n1", title: "x]]" }).body).toBe("see [[n1]] and more");
  });

  it("an id link after vorn-brimel:// keeps the prefix and ends with the id", () => {
    const body = "go vorn-brimel://pla";
    const ctx = completionContext(body)!;
    expect(applyCompletion(body, body.length, ctx, { id: "n_42", title: "Plan" })).toEqual({
      body: "go vorn-brimel://n_42",
      caret: "go vorn-brimel://n_42".length,
    });
  });
});

describe("terminal hand-off", () => {
  it("warns only past 6000 characters, naming the length", () => {
    expect(terminalWarning("x".repeat(6000))).toBeNull();
    expect(terminalWarning("x".repeat(6001))).toBe(
      "Note is 6001 characters; Terminal only keeps the first 6000. Sending anyway — the tail will be dropped.",
    );
  });
});
