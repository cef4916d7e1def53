import { afterEach, describe, expect, it, vi } from "vitest";
import { carriedOverLabel, isCarriedOver, localDayRangeUtc, parseLocalDateTime } from "../../../lib/ticketDates";
import {
  conflictRemoteSide,
  customFieldText,
  flattenJiraDocument,
  formatDuration,
  githubIssueUrl,
  listedCustomFields,
  normalizeStatusText,
  statusLabel,
  workLogMirrorEnabled,
} from "../../../lib/ticketText";
import { formatElapsed, readManualWorkLog, timerSeconds } from "../workTimer";
import { terminalText } from "../../../components/ticket/TicketDetailView";

describe("githubIssueUrl", () => {
  it.each([
    ["owner/repo#12", "https://github.com/owner/repo/issues/12"],
    ["  owner/repo # 7 ", "https://github.com/owner/repo/issues/7"],
    ["a b/c#d#3", "https://github.com/a%20b/c%23d/issues/3"],
    ["repo#12", null],
    ["#12", null],
    ["/repo#12", null],
    ["owner/repo#", null],
    ["owner/#4", null],
  ])("%j gives %j", (key, url) => expect(githubIssueUrl(key)).toBe(url));
});

describe("status words", () => {
  it.each([
    ["To Do", "todo"],
    ["to-do ", "todo"],
    ["In Progress", "in_progress"],
    ["inprogress", "in_progress"],
    ["Cancelled", "canceled"],
    ["DONE", "done"],
    ["Review", "backlog"],
    [42, "backlog"],
  ])("%j normalizes to %s", (text, want) => expect(normalizeStatusText(text)).toBe(want));

  it("labels the five and passes others through", () => {
    expect(statusLabel("in_progress")).toBe("In Progress");
    expect(statusLabel("review")).toBe("review");
  });

  it.each([
    ['{"fields":{"summary":"Remote","status":{"name":"In Progress"}}}', "Remote", "in_progress"],
    ['{"title":"T","state":{"type":"completed","name":"Done"}}', "T", "done"],
    ['{"title":"T","state":{"name":"Started"}}', "T", "in_progress"],
    ['{"state":"closed"}', "", "done"],
    ['{"status":"Unstarted"}', "", "todo"],
    ['{"fields":{"status":["x"]},"status":"Weird"}', "", "backlog"],
    ['{"title":" keep spaces "}', " keep spaces ", "backlog"],
    ["not json", "", "backlog"],
    [null, "", "backlog"],
  ])("conflict snapshot %j reads as %j / %s", (snap, title, status) => {
    expect(conflictRemoteSide(snap)).toEqual({ title, status });
  });
});

describe("tracker text", () => {
  const doc = (content: unknown[]) => JSON.stringify({ type: "doc", content });
  it.each([
    [doc([{ type: "heading", attrs: { level: 9 }, content: [{ type: "text", text: " Big " }] }]), "###### Big"],
    [doc([{ type: "heading", content: [{ type: "text", text: "H" }] }]), "# H"],
    [
      doc([{ type: "paragraph", content: [{ type: "text", text: "x", marks: [{ type: "em" }, { type: "code" }, { type: "strong" }] }] }]),
      "_**`x`**_",
    ],
    [
      doc([{ type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "one" }] }] }] }]),
      "- one",
    ],
    [doc([{ type: "codeBlock", content: [{ type: "text", text: "let a" }] }]), "```\nlet a\n```"],
    [doc([{ type: "paragraph", content: [{ type: "text" }] }]), ""],
    // What Jira makes of comments: hard breaks, mentions, emoji, links and cards keep their text.
    [
      doc([
        {
          type: "paragraph",
          content: [
            { type: "mention", attrs: { id: "a1", text: "@Dana" } },
            { type: "text", text: " look " },
            { type: "emoji", attrs: { shortName: ":eyes:" } },
            { type: "hardBreak" },
            { type: "text", text: "docs", marks: [{ type: "link", attrs: { href: "https://x.test" } }] },
          ],
        },
        { type: "paragraph", content: [{ type: "inlineCard", attrs: { url: "https://y.test/1" } }] },
      ]),
      "@Dana look :eyes:\ndocs\n\nhttps://y.test/1",
    ],
    [
      doc([
        {
          type: "orderedList",
          attrs: { order: 3 },
          content: [
            { type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "first" }] }] },
            { type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "next" }] }] },
          ],
        },
      ]),
      "3. first\n4. next",
    ],
    [doc([{ type: "panel", content: [{ type: "mystery", content: [{ type: "text", text: "kept" }] }] }]), "kept"],
    ['{"type":"page","content":[]}', '{"type":"page","content":[]}'],
    ["plain text", "plain text"],
  ])("flattens %s", (text, want) => expect(flattenJiraDocument(text)).toBe(want));

  it.each([
    [null, ""],
    [undefined, ""],
    [3, "3"],
    [false, "false"],
    [{ value: null, name: "High" }, "High"],
    [[{ name: "a" }, null, "b"], "a, b"],
    [{ value: { name: "nested" } }, "nested"],
    [{ other: 1 }, '{"other":1}'],
  ])("custom field value %j reads %j", (value, want) => expect(customFieldText(value)).toBe(want));

  it("lists no custom fields when only the raw status name is stored", () => {
    expect(listedCustomFields({ _vorn_jira_status_name: "In Review" })).toEqual([]);
    expect(listedCustomFields({ _vorn_jira_status_name: "x", Team: "Core", Empty: null })).toEqual([
      ["Team", "Core"],
      ["Empty", ""],
    ]);
  });

  it.each([
    [3600, "1h"],
    [3660, "1h 1m"],
    [59, "59s"],
    [0, "0s"],
    [-10, "0s"],
    [120, "2m"],
  ])("%i seconds read %s", (s, want) => expect(formatDuration(s)).toBe(want));

  it("cuts the terminal text to 6000 characters, heading included", () => {
    const text = terminalText({ external_key: "K-1", title: "T", description: `  ${"x".repeat(7000)}  ` });
    expect(text).toHaveLength(6000);
    expect(text.startsWith("# K-1: T\n\nxx")).toBe(true);
    expect(terminalText({ external_key: "K-1", title: "T", description: "   " })).toBe("# K-1: T");
  });
});

describe("work-log options and checks", () => {
  it.each([
    ["jira", '{"sync_worklogs":true}', true],
    ["jira", '{"sync_worklogs":"yes","syncWorklogs":true}', true],
    ["jira", '{"sync_worklogs":false,"syncWorklogs":true}', false],
    ["linear", '{"linearWorklogCommentSync":true}', true],
    ["linear", '{"linear_worklog_comment_sync":1}', false],
    ["github", '{"github_worklog_comment_sync":true}', true],
    ["local", '{"sync_worklogs":true}', false],
    ["jira", "not json", false],
    ["jira", null, false],
  ])("%s with %s mirrors: %s", (provider, config, want) => expect(workLogMirrorEnabled(provider, config)).toBe(want));

  it.each([
    ["0", "Duration must be at least 1 minute"],
    ["-5", "Duration must be at least 1 minute"],
    ["abc", "Duration must be at least 1 minute"],
    ["1441", "Duration must be 24h or less"],
  ])("duration %j is refused: %s", (duration, error) => {
    expect(readManualWorkLog("2026-03-04T09:30", duration)).toEqual({ error });
  });

  it.each([
    ["90abc", 5400],
    ["1.5", 60],
    ["1440", 86400],
  ])("duration %j is %i seconds", (duration, seconds) => {
    const read = readManualWorkLog("2026-03-04T09:30", duration);
    expect(read).toEqual({ startedAt: new Date(2026, 2, 4, 9, 30).toISOString(), seconds });
  });

  it.each(["", "  ", "2026-13-01T10:00", "2026-02-30T10:00", "yesterday"])("start %j is refused", (started) => {
    expect(readManualWorkLog(started, "30")).toEqual({ error: "Pick a valid start time" });
  });

  it("shows elapsed time with two-digit fields that grow past 99 hours", () => {
    expect(formatElapsed(309_000)).toBe("00:05:09");
    expect(formatElapsed(-5)).toBe("00:00:00");
    expect(formatElapsed(100 * 3600_000)).toBe("100:00:00");
    expect(timerSeconds(1000, 1400)).toBe(1);
    expect(timerSeconds(0, 61_999)).toBe(61);
  });
});

describe("local days", () => {
  afterEach(() => vi.useRealTimers());

  it("gives the local day's bounds and refuses malformed dates", () => {
    expect(localDayRangeUtc("2026-03-04")).toEqual({
      rangeStartUtc: new Date(2026, 2, 4, 0, 0, 0, 0).toISOString(),
      rangeEndUtc: new Date(2026, 2, 4, 23, 59, 59, 999).toISOString(),
    });
    expect(() => localDayRangeUtc("20260304")).toThrow("Invalid local date (expected YYYY-MM-DD): 20260304");
    expect(() => localDayRangeUtc("2026-xx-04")).toThrow("expected YYYY-MM-DD");
    expect(() => localDayRangeUtc("999999-01-01")).toThrow("Invalid local date: 999999-01-01");
  });

  it.each([
    [{ local_track: "next", status: "todo", local_track_date: "2026-03-03" }, true, "Yesterday"],
    [{ local_track: "next", status: "done", local_track_date: "2026-03-03" }, false, "Yesterday"],
    [{ local_track: "active", status: "backlog", local_track_date: null }, true, "Earlier"],
    [{ local_track: "active", status: "todo", local_track_date: "2026-03-04" }, false, null],
    [{ local_track: null, status: "todo", local_track_date: "2026-03-01" }, false, null],
  ])("%j carried over: %s", (t, carried, label) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 4, 10, 0));
    expect(isCarriedOver(t)).toBe(carried);
    if (label) expect(carriedOverLabel(t.local_track_date)).toBe(label);
  });

  it("reads a typed local date-time and rejects impossible ones", () => {
    expect(parseLocalDateTime("2026-03-04T09:05")?.getTime()).toBe(new Date(2026, 2, 4, 9, 5).getTime());
    expect(carriedOverLabel("not-a-date")).toBe("Earlier");
    expect(parseLocalDateTime("2026-03-04T25:00")).toBeNull();
  });
});
