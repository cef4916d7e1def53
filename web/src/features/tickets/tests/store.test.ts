import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import {
  changeStatus,
  cycleStatus,
  deleteWorkLog,
  editTitle,
  moveTicketTrack,
  sendPendingTitle,
  submitComment,
  toggleDone,
  addAsComment,
} from "../../../lib/ticketWork";
import { closeDay, closeDayArgs, generateStandup } from "../standup";
import { needsExitWarning } from "../TicketWorkHost";
import { testHandle } from "./handle";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));
import { toastError, toastSuccess, toastWarning } from "../../../lib/toast";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  vi.mocked(toastError).mockClear();
  vi.mocked(toastWarning).mockClear();
  vi.mocked(toastSuccess).mockClear();
});
afterEach(() => vi.useRealTimers());

const argsOf = (cmd: string) => host.callsOf(cmd).map((c) => c.args);

describe("board moves and done toggles", () => {
  it.each([
    {
      name: "pin from off the board dates it today and unclears it",
      before: { local_track: null, local_track_note: "old", local_track_date: null },
      lane: "active" as const,
      after: { local_track: "active", local_track_note: "old" },
      dated: true,
      clearCall: "mark_ticket_uncleared_state",
      cleared: [],
      flash: "Moved to Active",
    },
    {
      name: "a move between lanes keeps note and date",
      before: { local_track: "active", local_track_note: "ETA fri", local_track_date: "2026-01-02" },
      lane: "stuck" as const,
      after: { local_track: "stuck", local_track_note: "ETA fri", local_track_date: "2026-01-02" },
      dated: false,
      clearCall: "mark_ticket_uncleared_state",
      cleared: [],
      flash: "Moved to Stuck",
    },
    {
      name: "a clear drops note and date and lists the id",
      before: { local_track: "next", local_track_note: "n", local_track_date: "2026-01-02" },
      lane: null,
      after: { local_track: null, local_track_note: null, local_track_date: null },
      dated: false,
      clearCall: "mark_ticket_cleared_state",
      cleared: ["a"],
      flash: "Moved to Done",
    },
  ])("$name", async ({ before, lane, after, dated, clearCall, cleared, flash }) => {
    host.accept("update_ticket_track", "mark_ticket_cleared_state", "mark_ticket_uncleared_state");
    const h = testHandle({ tickets: [ticket("a", before)] });
    h.set({ clearPersistenceMode: "session", clearedTicketIds: lane === null ? [] : ["a"] });
    await moveTicketTrack(h, "a", lane);
    const t = h.getState().tickets[0]!;
    expect(t).toMatchObject(after);
    if (dated) expect(t.local_track_date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect(h.getState().clearedTicketIds).toEqual(cleared);
    expect(argsOf("update_ticket_track")).toEqual([{ ticketId: "a", track: lane, note: after.local_track_note }]);
    expect(host.commandNames()).toEqual(["update_ticket_track", clearCall]);
    if (clearCall === "mark_ticket_cleared_state") expect(argsOf(clearCall)[0]).toEqual({ args: { workspaceId: "loc1", ticketId: "a", clearMode: "session" } });
    expect(h.flashes).toEqual([flash]);
  });

  it("clearing a done ticket without a completed time stamps one", async () => {
    host.accept("update_ticket_track", "mark_ticket_cleared_state");
    const h = testHandle({ tickets: [ticket("a", { local_track: "active", status: "done", completed_at: null })] });
    await moveTicketTrack(h, "a", null);
    expect(h.getState().tickets[0]!.completed_at).not.toBeNull();
  });

  it.each([
    ["a clear, under the ticket's workspace's mode", null, { clearPersistenceMode: "until_repin" }, "mark_ticket_cleared_state", { workspaceId: "w2", ticketId: "a", clearMode: "until_repin" }],
    ["a clear, that workspace without settings", null, null, "mark_ticket_cleared_state", { workspaceId: "w2", ticketId: "a", clearMode: "day_boundary" }],
    ["a pin", "next" as const, { clearPersistenceMode: "until_repin" }, "mark_ticket_uncleared_state", { workspaceId: "w2", ticketId: "a" }],
  ])("all workspaces: %s is remembered in the ticket's own workspace", async (_name, lane, settings, clearCall, args) => {
    host.accept("update_ticket_track", "mark_ticket_cleared_state", "mark_ticket_uncleared_state").handle("get_workspace_flow_settings", (a) => {
      if (settings === null || a.args.workspaceId !== "w2") throw "no settings row";
      return settings as never;
    });
    const h = testHandle({ tickets: [ticket("a", { local_track: "active", workspace_id: "w2" })], workspaceId: "META", meta: true });
    h.set({ clearPersistenceMode: "session" });
    await moveTicketTrack(h, "a", lane);
    expect(argsOf(clearCall)).toEqual([{ args }]);
    expect(h.flashes).toEqual([lane === null ? "Moved to Done" : "Moved to Next"]);
  });

  it.each([
    ["update_ticket_track", "mark_ticket_uncleared_state"],
    ["mark_ticket_uncleared_state", "update_ticket_track"],
  ])("a refused %s reloads fully and says so", async (refused, ok) => {
    host.accept(ok as never).handle(refused as never, () => {
      throw "database is locked";
    });
    const h = testHandle({ tickets: [ticket("a")] });
    await moveTicketTrack(h, "a", "next");
    expect(h.reloads).toEqual([false]);
    expect(h.flashes).toEqual(["Moved to Next", "Failed to update track"]);
  });

  it.each([
    ["todo", "done", "Marked done", true],
    ["done", "todo", "Moved to To Do", false],
  ])("done toggle from %s sends %s", async (from, to, flash, stamped) => {
    host.accept("update_ticket");
    const h = testHandle({ tickets: [ticket("a", { status: from, completed_at: from === "done" ? "2026-01-01T00:00:00.000Z" : null })] });
    await toggleDone(h, "a");
    const t = h.getState().tickets[0]!;
    expect(t).toMatchObject({ status: to, sync_status: "pending_push" });
    expect(t.completed_at !== null).toBe(stamped);
    expect(argsOf("update_ticket")).toEqual([{ args: { ticketId: "a", title: "Ticket a", status: to } }]);
    expect(h.flashes).toEqual([flash]);
  });

  it("a refused done toggle reloads and says so", async () => {
    host.handle("update_ticket", () => {
      throw "no";
    });
    const h = testHandle({ tickets: [ticket("a")] });
    await toggleDone(h, "a");
    expect(h.reloads).toEqual([false]);
    expect(h.flashes.at(-1)).toBe("Failed to update status");
  });

  it.each([
    ["todo", "in_progress"],
    ["in_progress", "done"],
    ["done", "todo"],
    ["backlog", "todo"],
    ["canceled", "todo"],
  ])("the status cycle takes %s to %s", (from, to) => {
    host.accept("update_ticket");
    const h = testHandle({ tickets: [ticket("a", { status: from, completed_at: from === "done" ? "x" : null })] });
    cycleStatus(h, "a");
    expect(h.getState().tickets[0]!.status).toBe(to);
    if (from === "done") expect(h.getState().tickets[0]!.completed_at).toBeNull();
    expect(h.flashes).toEqual([`Status -> ${to}`]);
  });
});

describe("detail edits", () => {
  const open = () => {
    const t = ticket("a", { title: "Old" });
    return testHandle({ tickets: [t], active: t });
  };

  it("three keys within 300 ms send one trimmed title with the status at send time", async () => {
    vi.useFakeTimers();
    host.accept("update_ticket");
    const h = open();
    editTitle(h, "Old ");
    editTitle(h, "Old t");
    vi.advanceTimersByTime(100);
    editTitle(h, "Old ti ");
    h.dispatch({ type: "ticketPatched", id: "a", patch: { status: "in_progress" } });
    vi.advanceTimersByTime(299);
    expect(argsOf("update_ticket")).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(argsOf("update_ticket")).toEqual([{ args: { ticketId: "a", title: "Old ti", status: "in_progress" } }]);
    // The field keeps what was typed.
    expect(h.getState().activeTicket!.title).toBe("Old ti ");
  });

  it("a blank title is never sent", () => {
    vi.useFakeTimers();
    host.accept("update_ticket");
    const h = open();
    editTitle(h, "   ");
    vi.advanceTimersByTime(1000);
    expect(sendPendingTitle(h)).toBeNull();
    expect(argsOf("update_ticket")).toEqual([]);
  });

  it("the flush and the timer never both send one edit", async () => {
    vi.useFakeTimers();
    host.accept("update_ticket");
    const h = open();
    editTitle(h, "New");
    await sendPendingTitle(h);
    vi.advanceTimersByTime(1000);
    expect(sendPendingTitle(h)).toBeNull();
    expect(argsOf("update_ticket")).toHaveLength(1);
  });

  it("a refused title or status shows the refusal", async () => {
    host.handle("update_ticket", () => {
      throw "Title is too long.";
    });
    const h = open();
    editTitle(h, "x".repeat(10));
    await sendPendingTitle(h);
    await changeStatus(h, "done");
    expect(vi.mocked(toastError).mock.calls.map((c) => c[0])).toEqual(["Title is too long.", "Title is too long."]);
    // Nothing undone: the next load corrects it.
    expect(h.getState().activeTicket!.status).toBe("done");
  });

  it("a failed comment comes back into an empty draft, not over a new one", async () => {
    const t = ticket("a", { provider_type: "jira" });
    for (const typedMeanwhile of ["", "second thought"]) {
      const gate = deferred<null>();
      host.handle("add_comment", () => gate.promise);
      const h = testHandle({ tickets: [t], active: t });
      h.dispatch({ type: "commentDraftChanged", text: "  first  " });
      const sent = submitComment(h);
      expect(h.getState().comments.map((c) => [c.id.startsWith("temp:"), c.body, c.author_name])).toEqual([[true, "first", "Me"]]);
      expect(h.getState().commentDraft).toBe("");
      h.dispatch({ type: "commentDraftChanged", text: typedMeanwhile });
      gate.reject("offline");
      await sent;
      expect(h.getState().comments).toEqual([]);
      expect(h.getState().commentDraft).toBe(typedMeanwhile === "" ? "first" : typedMeanwhile);
      expect(h.flashes).toEqual(["Comment failed"]);
    }
  });

  it("a blank comment sends nothing", async () => {
    const t = ticket("a", { provider_type: "jira" });
    const h = testHandle({ tickets: [t], active: t });
    h.dispatch({ type: "commentDraftChanged", text: "   " });
    await submitComment(h);
    expect(host.calls).toEqual([]);
    expect(h.getState().commentDraft).toBe("   ");
  });

  it.each([
    ["  ", "jira", "", "Note is empty"],
    ["text", "local", "", "Comments are not available for local tasks"],
    ["second", "jira", "first  \n", null],
  ])("add as comment %j on a %s ticket", (text, provider, draft, flash) => {
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const t = ticket("a", { provider_type: provider });
    const h = testHandle({ tickets: [t], active: t });
    h.dispatch({ type: "commentDraftChanged", text: draft });
    addAsComment(h, text);
    expect(h.flashes).toEqual(flash ? [flash] : []);
    if (!flash) expect(h.getState().commentDraft).toBe("first\n\nsecond");
    vi.unstubAllGlobals();
  });

  it("a refused delete brings the work log back", async () => {
    const log = { id: "w1", started_at: "2026-01-01T00:00:00.000Z", time_spent_seconds: 60, comment: null };
    host.handle("delete_work_log", () => {
      throw "locked";
    }).handle("get_ticket_work_logs", () => [log]);
    const t = ticket("a");
    const h = testHandle({ tickets: [t], active: t });
    h.dispatch({ type: "workLogsLoaded", ticketId: "a", logs: [log] });
    const done = deleteWorkLog(h, "w1");
    expect(h.getState().ticketLogs).toEqual([]);
    await done;
    expect(h.getState().ticketLogs).toEqual([log]);
  });
});

describe("standup", () => {
  const ws = workspace("loc1", "local", { standup_template: "{active_items}|{done_history}|{Active_Items}|{cfg}" });
  const flow = { standupWindowDefault: "rolling_24h", allowManualRangeOverride: true, warnOnUnknownTemplateVars: true, timezoneMode: "local" };

  const backend = () =>
    host
      .handle("get_workspace_flow_settings", () => flow as never)
      .handle("fetch_completed_tasks_for_date", () => [{ externalKey: "X-1", title: "Shipped", providerType: "weird", completedAt: "" }])
      .handle("fetch_standup_done_segments", () => ({ doneHistory: [{ externalKey: "H-1", title: "Hist", providerType: "linear", completedAt: "" }] }));

  it("fills the template in one pass and warns only about the template's own unknown names", async () => {
    backend();
    const h = testHandle({
      workspaces: [ws],
      tickets: [
        ticket("a", { external_key: "LOC-1", title: "Has {done_history} and {cfg}", local_track: "active", local_track_note: " tomorrow " }),
      ],
    });
    await generateStandup(h);
    expect(h.getState().standup.text).toBe("- LOC-1 Has {done_history} and {cfg} (ETA: tomorrow)|- [Linear] H-1 Hist|{Active_Items}|{cfg}");
    expect(vi.mocked(toastWarning).mock.calls).toEqual([["Unknown standup template variables: {Active_Items}, {cfg}"]]);
    expect(h.getState().showStandupView).toBe(true);
    // A composition fills no range in; it tells the window it used.
    expect(h.getState().standup).toMatchObject({ rangeStart: "", rangeEnd: "" });
    expect(h.getState().standup.window).not.toBeNull();
  });

  it("the built-in template with empty lanes, and a window the user typed", async () => {
    backend();
    const h = testHandle({ workspaces: [workspace("loc1", "local", null)] });
    h.dispatch({ type: "standupChanged", patch: { rangeStart: "2026-03-01T08:00", rangeEnd: "2026-03-02T08:00" } });
    await generateStandup(h);
    const text = h.getState().standup.text;
    expect(text).toContain("None currently.");
    expect(text).toContain("No blockers today.");
    expect(text).toContain("TBD based on active tasks.");
    expect(text).toContain("Tickets marked done today:\n- [Jira] X-1 Shipped");
    expect(argsOf("fetch_standup_done_segments")[0]).toEqual({
      args: { workspaceId: "loc1", rangeStartUtc: new Date(2026, 2, 1, 8).toISOString(), rangeEndUtc: new Date(2026, 2, 2, 8).toISOString() },
    });
    expect(vi.mocked(toastWarning)).not.toHaveBeenCalled();
  });

  it("a workspace that turns the warning off hears none", async () => {
    backend().handle("get_workspace_flow_settings", () => ({ ...flow, warnOnUnknownTemplateVars: false }) as never);
    const h = testHandle({ workspaces: [ws] });
    await generateStandup(h);
    expect(vi.mocked(toastWarning)).not.toHaveBeenCalled();
  });

  it.each([
    [{ standup_template: "**[{external_key}] {title}**\n{logs}\n" }, "Good morning!"],
    [{ standupTemplate: "camel {active_count}" }, "camel 0"],
    [{ standup_template: "" }, ""],
  ])("template of %j starts %j", async (config, start) => {
    backend();
    const h = testHandle({ workspaces: [workspace("loc1", "local", config)] });
    await generateStandup(h);
    expect(h.getState().standup.text.startsWith(start)).toBe(true);
    if (start === "") expect(h.getState().standup.text).toBe("");
  });

  it("a template that is not text gives the failure text", async () => {
    backend();
    const h = testHandle({ workspaces: [workspace("loc1", "local", { standup_template: 5 })] });
    await generateStandup(h);
    expect(h.getState().standup.text).toBe("_Failed to generate standup. Please try again._");
  });

  it.each([
    [{ text: "", rangeStart: "", rangeEnd: "" }, "(No standup text generated)", 0, null, null],
    [{ text: "  hi ", rangeStart: "2026-03-01T08:00", rangeEnd: "" }, "  hi ", 5, null, null],
    [{ text: "x", rangeStart: "2026-03-01T08:00", rangeEnd: "garbage" }, "x", 1, null, null],
    [{ text: "x", rangeStart: "2026-03-01T08:00", rangeEnd: "2026-03-01T09:00" }, "x", 1, new Date(2026, 2, 1, 8).toISOString(), new Date(2026, 2, 1, 9).toISOString()],
  ])("close-day arguments for %j", (standup, markdown, chars, start, end) => {
    const args = closeDayArgs("w1", { ...standup, settingsLine: "", window: null });
    expect(args).toEqual({
      workspaceId: "w1",
      snapshotMarkdown: markdown,
      snapshotJson: `{"source":"close_day_ui","workspaceId":"w1","generatedChars":${chars}}`,
      rangeStartUtc: start,
      rangeEndUtc: end,
    });
  });

  it.each([
    ["merged view", "META", true, true, []],
    ["declined", "loc1", false, false, []],
    ["accepted", "loc1", false, true, ["close_day"]],
  ])("close day %s", async (_name, workspaceId, meta, accept, calls) => {
    host.accept("close_day");
    const h = testHandle({ workspaceId, meta });
    await closeDay(h, () => accept);
    expect(host.commandNames()).toEqual(calls);
    if (meta) expect(vi.mocked(toastWarning).mock.calls[0]?.[0]).toBe("Switch to a workspace (not Meta merged view) to close the day.");
    if (calls.length) {
      expect(vi.mocked(toastSuccess).mock.calls[0]?.[0]).toBe("Day closed — tracked tickets removed from Today lanes.");
      expect(h.reloads).toEqual([true]);
    }
  });
});

describe("exit guard", () => {
  it.each([
    ["no cleared ids", [], { clearPersistenceMode: "session", warnOnSessionClearExit: true }, false],
    ["session clears", ["a"], { clearPersistenceMode: "session", warnOnSessionClearExit: true }, true],
    ["warning off", ["a"], { clearPersistenceMode: "session", warnOnSessionClearExit: false }, false],
    ["day boundary", ["a"], { clearPersistenceMode: "day_boundary", warnOnSessionClearExit: true }, false],
    ["unreadable settings", ["a"], null, false],
  ])("%s: asks %s", async (_name, cleared, settings, asks) => {
    host.handle("get_workspace_flow_settings", () => {
      if (!settings) throw "locked";
      return settings as never;
    });
    const h = testHandle();
    h.set({ clearedTicketIds: cleared });
    expect(await needsExitWarning(h)).toBe(asks);
  });

  it("the merged view never asks", async () => {
    const h = testHandle({ workspaceId: "META", meta: true });
    h.set({ clearedTicketIds: ["a"] });
    expect(await needsExitWarning(h)).toBe(false);
  });
});
