import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRef } from "react";
import { deferred, installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import type { TicketRow } from "../../../lib/rows";
import { TodayBoardView } from "../TodayBoard";
import { TicketDetailView, type TicketDetailViewProps } from "../../../components/ticket/TicketDetailView";
import { WorkLogDialogs } from "../WorkLogDialogs";
import { renderInStore } from "./storeHarness";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("Today board", () => {
  const board = (tickets: TicketRow[], cleared: string[] = [], listedTotal: number | null = null) => {
    const calls = {
      move: vi.fn(),
      done: vi.fn(),
      open: vi.fn(),
      jump: vi.fn(),
      standup: vi.fn(),
      settings: vi.fn(),
    };
    render(
      <TodayBoardView
        tickets={tickets}
        listedTotal={listedTotal}
        clearedTicketIds={cleared}
        onSelectTicket={calls.open}
        onMoveTicketTrack={calls.move}
        onToggleDoneCheckbox={calls.done}
        onJumpToSearch={calls.jump}
        onGenerateStandup={calls.standup}
        onOpenSettings={calls.settings}
      />,
    );
    return calls;
  };
  const cards = () => document.querySelectorAll<HTMLElement>("[data-today-ticket-id]");
  const lane = (name: string) => within(screen.getByRole("region", { name }));

  it("sorts tickets into lanes, clears by id, and counts the rest in the banner", () => {
    board(
      [
        ticket("n1", { local_track: "next" }),
        ticket("a1", { local_track: "active", local_track_note: "ETA fri" }),
        ticket("c1", { status: "in_progress" }),
        ticket("off1"),
        ticket("s1", { local_track: "stuck", provider_type: "jira", custom_fields_data: '{"_vorn_jira_status_name":" Blocked "}' }),
      ],
      ["c1"],
    );
    expect(lane("ACTIVE").getByText("ETA fri")).toBeTruthy();
    expect(lane("STUCK").getByText("Blocked")).toBeTruthy();
    expect(lane("NEXT").getByText("No note")).toBeTruthy();
    expect(lane("CLEAR / DONE").getByText("In progress")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toMatch(/^1 issue not on the Today board yet/);
    expect(screen.getByText("3 tracked")).toBeTruthy();
    // Reading order: active, stuck, next, clear.
    expect([...cards()].map((c) => c.dataset.todayTicketId)).toEqual(["a1", "s1", "n1", "c1"]);
  });

  it("on the first rows of a list, counts the rows not loaded yet with the rest", () => {
    // 3 rows shown of 40: two cards (one cleared) and one row off the board.
    board([ticket("a1", { local_track: "active" }), ticket("off1"), ticket("c1")], ["c1"], 40);
    expect(screen.getByRole("status").textContent).toMatch(/^38 issues not on the Today board yet/);
    expect(screen.getByText("1 tracked")).toBeTruthy();
  });

  it("says issues for two off the board and shows lane texts when empty", () => {
    board([ticket("x"), ticket("y", { local_track: "stuck", provider_type: "jira", custom_fields_data: "{bad" })]);
    expect(screen.getByRole("status").textContent).toMatch(/^1 issue /);
    expect(lane("STUCK").getByText("Roadblock note missing")).toBeTruthy();
    expect(lane("ACTIVE").getByText("No active tickets pinned")).toBeTruthy();
  });

  it("maps the keys to the selected card, wrapping both ways", () => {
    const calls = board([ticket("a1", { local_track: "active" }), ticket("s1", { local_track: "stuck" }), ticket("n1", { local_track: "next" })]);
    const first = cards()[0]!;
    first.focus();
    fireEvent.keyDown(first, { key: "k" });
    fireEvent.keyDown(first, { key: "1" });
    expect(calls.move).toHaveBeenLastCalledWith("n1", "active");
    fireEvent.keyDown(first, { key: "j" });
    fireEvent.keyDown(first, { key: "ArrowDown" });
    fireEvent.keyDown(first, { key: "2" });
    expect(calls.move).toHaveBeenLastCalledWith("s1", "stuck");
    fireEvent.keyDown(first, { key: "3" });
    fireEvent.keyDown(first, { key: "0" });
    expect(calls.move.mock.calls.slice(-2)).toEqual([
      ["s1", "next"],
      ["s1", null],
    ]);
    fireEvent.keyDown(first, { key: "Enter" });
    expect(calls.open.mock.calls[0]![0].id).toBe("s1");
    for (const key of ["/", ">", "n", ","]) fireEvent.keyDown(first, { key });
    expect(calls.jump.mock.calls).toEqual([[], [">"]]);
    expect(calls.standup).toHaveBeenCalledOnce();
    expect(calls.settings).toHaveBeenCalledOnce();
  });

  it("Space toggles the card without reaching the board's keys", () => {
    const calls = board([ticket("a1", { local_track: "active" })]);
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    fireEvent.keyDown(cards()[0]!, { key: " " });
    document.removeEventListener("keydown", outer);
    expect(calls.done).toHaveBeenCalledWith("a1");
    expect(outer).not.toHaveBeenCalled();
    expect(calls.move).not.toHaveBeenCalled();
  });

  it("a focus move that lands late never pulls the focus back from where the user went", async () => {
    const tickets = [ticket("a1", { local_track: "active" }), ticket("s1", { local_track: "stuck" })];
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    const calls = board(tickets);
    const [first, second] = [...cards()];
    first!.focus();
    fireEvent.keyDown(first!, { key: "j" });
    expect(document.activeElement).toBe(second);
    // The user clicks the search field before the next frame; then a reload redraws the board.
    elsewhere.focus();
    await act(async () => new Promise((r) => setTimeout(r, 5)));
    expect(document.activeElement).toBe(elsewhere);
    // Enter opens the card that has the focus, not an older selection.
    second!.focus();
    first!.focus();
    await act(async () => new Promise((r) => setTimeout(r, 5)));
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first!, { key: "Enter" });
    expect(calls.open.mock.calls[0]![0].id).toBe("a1");
    elsewhere.remove();
  });

  it("an empty board ignores its keys", () => {
    const calls = board([ticket("off")]);
    const root = screen.getByText("Today Dashboard").closest("div")!.parentElement!.parentElement!;
    fireEvent.keyDown(root, { key: "/" });
    fireEvent.keyDown(root, { key: "1" });
    expect(calls.jump).not.toHaveBeenCalled();
    expect(calls.move).not.toHaveBeenCalled();
  });
});

describe("ticket detail per provider", () => {
  const props = (t: TicketRow, over: Partial<TicketDetailViewProps> = {}): TicketDetailViewProps => ({
    ticket: t,
    scrollRef: createRef(),
    isMacOs: false,
    isOnline: true,
    customFieldsRecord: null,
    comments: [],
    commentDraft: "",
    syncCommentToProvider: true,
    ticketLogs: [{ id: "w", started_at: "2020-01-02T10:00:00.000Z", time_spent_seconds: 3660, comment: " " }],
    assigneePickerOpen: false,
    assigneeQuery: "",
    assigneeResults: [],
    assigneeLoading: false,
    assigneeError: null,
    disableStartWork: false,
    onFocusSection: vi.fn(),
    onBack: vi.fn(),
    onStartWork: vi.fn(),
    onOpenExternal: vi.fn(),
    onStatusChange: vi.fn(),
    onTitleInputChange: vi.fn(),
    onAssigneePickerToggle: vi.fn(),
    onAssigneeQueryChange: vi.fn(),
    onAssigneeSelect: vi.fn(),
    onAssigneeUnassign: vi.fn(),
    onDismissSyncError: vi.fn(),
    onOpenTrackDialog: vi.fn(),
    onCommentDraftChange: vi.fn(),
    onSyncCommentToProviderChange: vi.fn(),
    onSubmitComment: vi.fn(),
    onOpenManualWorkLog: vi.fn(),
    onDeleteTicketLog: vi.fn(),
    ...over,
  });
  const buttons = () => screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);

  it.each([
    ["local", false, false, null],
    ["jira", true, true, "Assignee: Unassigned"],
    ["linear", true, true, null],
    ["github", true, true, null],
  ])("%s: comments %s, badges %s, assignee button %s", (provider, comments, badges, assigneeButton) => {
    render(<TicketDetailView {...props(ticket("t", { provider_type: provider, description: "**bold** <b>raw</b>" }))} />);
    expect(!!document.getElementById("comments")).toBe(comments);
    expect((screen.getByRole("button", { name: "Comments" }) as HTMLButtonElement).disabled).toBe(!comments);
    expect(screen.queryAllByText("Unknown", { selector: "span" }).length).toBe(badges ? 2 : 0);
    expect(!!screen.queryByText(/^Date: /)).toBe(!comments);
    expect(buttons().includes("Assignee: Unassigned")).toBe(assigneeButton !== null);
    if (provider === "github" || provider === "linear") {
      expect(screen.getByText("Assignee: Unassigned").tagName).toBe("SPAN");
      expect(screen.getByText("bold").tagName).toBe("STRONG");
      expect(document.querySelector("#description b")).toBeNull();
    } else {
      expect(screen.getByText("**bold** <b>raw</b>")).toBeTruthy();
    }
    expect(screen.getByText("1h 1m")).toBeTruthy();
    expect(screen.getByText("No comment")).toBeTruthy();
    for (const id of ["description", "work-history", "notes"]) expect(document.getElementById(`issue-section-${id}-heading`)).toBeTruthy();
  });

  it("offline, the Jira picker disables the search and still unassigns", () => {
    const p = props(ticket("t", { provider_type: "jira", assignee_display_name: "Ann" }), { isOnline: false, assigneePickerOpen: true });
    render(<TicketDetailView {...p} />);
    expect(screen.getByText(/^Offline — Jira user search is disabled/)).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Search Jira users" }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Unassign" }));
    expect(p.onAssigneeUnassign).toHaveBeenCalledOnce();
  });

  it("Enter sends the comment, Shift+Enter does not; custom fields leave the raw status out", () => {
    const p = props(ticket("t", { provider_type: "jira" }), {
      customFieldsRecord: { _vorn_jira_status_name: "x", Team: [{ name: "a" }, null, "b"], Blank: "" },
    });
    render(<TicketDetailView {...p} />);
    const box = screen.getByRole("textbox", { name: "Add a comment" });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(p.onSubmitComment).toHaveBeenCalledOnce();
    const fields = within(screen.getByRole("region", { name: "Custom fields" }));
    expect(fields.getByText("a, b")).toBeTruthy();
    expect(fields.getByText("—")).toBeTruthy();
    expect(fields.queryByText("_vorn_jira_status_name")).toBeNull();
  });
});

describe("work-log dialogs", () => {
  const local = ticket("a", { provider_type: "local" });

  it("a second submit while the first is pending is ignored; the manual log sends minutes as seconds", async () => {
    const gate = deferred<null>();
    host.handle("add_work_log", () => gate.promise).handle("get_ticket_work_logs", () => []);
    const jira = ticket("j", { provider_type: "jira", workspace_id: "J1" });
    renderInStore(
      <WorkLogDialogs workTimerTicketId={null} stopAndLogOpen={false} onStopAndLogOpenChange={() => undefined} manualWorkLogOpen onManualWorkLogOpenChange={() => undefined} />,
      { tickets: [jira], activeTicket: jira },
      [workspace("J1", "jira", { sync_worklogs: true })],
    );
    const box = (await screen.findByRole("checkbox", { name: "Sync this work log to Jira" })) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.change(screen.getByRole("spinbutton", { name: "Duration (minutes)" }), { target: { value: "90" } });
    fireEvent.click(screen.getByRole("button", { name: "Save work log" }));
    fireEvent.click(screen.getByRole("button", { name: "Save work log" }));
    await act(async () => gate.resolve(null));
    const sent = host.callsOf("add_work_log");
    expect(sent).toHaveLength(1);
    expect(sent[0]!.args).toMatchObject({ ticketId: "j", timeSpentSeconds: 5400, comment: null, syncWorklogToProvider: true });
  });

  it.each([
    ["0", "Duration must be at least 1 minute"],
    ["1441", "Duration must be 24h or less"],
  ])("duration %s is refused in the dialog: %s", async (value, text) => {
    renderInStore(
      <WorkLogDialogs workTimerTicketId={null} stopAndLogOpen={false} onStopAndLogOpenChange={() => undefined} manualWorkLogOpen onManualWorkLogOpenChange={() => undefined} />,
      { tickets: [local], activeTicket: local },
    );
    fireEvent.change(await screen.findByRole("spinbutton", { name: "Duration (minutes)" }), { target: { value } });
    fireEvent.click(screen.getByRole("button", { name: "Save work log" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(host.callsOf("add_work_log")).toEqual([]);
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("a timer over 24 hours is refused in the dialog, and Discard timer ends it without a log", async () => {
    host.handle("add_work_log", () => {
      throw "Work log duration must be 24 hours or less.";
    });
    const closed = vi.fn();
    const { harness } = renderInStore(
      <WorkLogDialogs workTimerTicketId="a" stopAndLogOpen onStopAndLogOpenChange={closed} manualWorkLogOpen={false} onManualWorkLogOpenChange={() => undefined} />,
      { tickets: [local], workTimerTicketId: "a", workTimerStartedAt: Date.now() - 25 * 3600_000 },
    );
    const field = await screen.findByRole("textbox", { name: "Completed work note" });
    fireEvent.change(field, { target: { value: "long day" } });
    fireEvent.submit(field.closest("form")!);
    expect((await screen.findByRole("alert")).textContent).toContain("Work log duration must be 24 hours or less.");
    expect(host.callsOf("add_work_log")[0]!.args).toMatchObject({ comment: "long day", timeSpentSeconds: 90000 });
    expect(harness.handle.getState().workTimerTicketId).toBe("a");
    fireEvent.click(screen.getByRole("button", { name: "Discard timer" }));
    expect(harness.handle.getState().workTimerTicketId).toBeNull();
    expect(closed).toHaveBeenCalledWith(false);
    expect(host.callsOf("add_work_log")).toHaveLength(1);
  });

  it("a timer whose ticket left the list logs without an option key", async () => {
    host.accept("add_work_log");
    const { harness } = renderInStore(
      <WorkLogDialogs workTimerTicketId="gone" stopAndLogOpen onStopAndLogOpenChange={() => undefined} manualWorkLogOpen={false} onManualWorkLogOpenChange={() => undefined} />,
      { tickets: [local], workTimerTicketId: "gone", workTimerStartedAt: Date.now() - 400 },
    );
    const field = await screen.findByRole("textbox", { name: "Completed work note" });
    expect(screen.queryByRole("checkbox")).toBeNull();
    await act(async () => {
      fireEvent.submit(field.closest("form")!);
    });
    const args = host.callsOf("add_work_log")[0]!.args;
    expect(args).toEqual({ ticketId: "gone", startedAt: expect.any(String), timeSpentSeconds: 1, comment: null });
    expect(harness.handle.getState().workTimerTicketId).toBeNull();
  });
});

import { RemoteIssuePreview } from "../../../components/ticket/RemoteIssuePreview";

describe("remote issue preview", () => {
  const row = { provider_type: "jira", external_key: "ABC-1", title: "Remote one", status: "in_progress" };
  const preview = (over: Record<string, unknown> = {}) =>
    render(
      <RemoteIssuePreview
        zoomRow={row}
        remotePreview={null}
        previewLoading={false}
        workspaceIdHint="J1"
        syncBusy={false}
        onSyncToLocal={() => undefined}
        onOpenInBrowser={() => undefined}
        {...over}
      />,
    );

  it.each([
    ["[1,2]", false],
    ["not json", false],
    ['{"_vorn_jira_status_name":"Open"}', false],
    ['{"priority":{"name":"High"},"Issue Type":"Bug"}', true],
  ])("custom fields %s show a section: %s", (data, shown) => {
    preview({ zoomRow: { ...row, custom_fields_data: data } });
    expect(!!screen.queryByRole("region", { name: "Custom fields" })).toBe(shown);
    if (shown) {
      expect(screen.getAllByText("High").length).toBe(2);
      expect(screen.getAllByText("Bug").length).toBe(2);
    }
  });

  it("offers no import without a workspace hint and keeps comment line breaks without reading HTML", () => {
    preview({
      workspaceIdHint: "  ",
      remotePreview: { description: "", comments: [{ author: null, body: "one\r\ntwo <img src=x onerror=alert(1)>", created: null }] },
    });
    expect(screen.queryByRole("button", { name: "Sync to local" })).toBeNull();
    expect(screen.getByRole("button", { name: "Open in Jira" })).toBeTruthy();
    expect(screen.getByText("No description text from remote preview.")).toBeTruthy();
    expect(screen.getByText("Unknown")).toBeTruthy();
    const comments = screen.getByRole("region", { name: "Comments" });
    expect(comments.querySelector("br")).not.toBeNull();
    expect(comments.querySelector("img")).toBeNull();
  });
});

import { TicketDetailSlot } from "../TicketDetailSlot";

describe("assignee search", () => {
  it("searches the ticket's own workspace 200 ms after the last key, never for one character", async () => {
    vi.useFakeTimers();
    host
      .handle("get_ticket_comments", () => [])
      .handle("get_ticket_work_logs", () => [])
      .handle("search_jira_users", () => [{ account_id: "u1", display_name: "Ann Lee" }])
      .accept("update_ticket_assignee");
    const t = ticket("j", { provider_type: "jira", workspace_id: "J2" });
    const { harness } = renderInStore(
      <TicketDetailSlot ticket={t} workspaces={[]} pendingAttachNoteId={null} pendingAttachNoteTitle={null} onDismissPendingNote={() => undefined} onBack={() => undefined} showFlashMessage={() => undefined} reload={() => undefined} />,
      { tickets: [t], activeTicket: t, assigneePickerOpen: true },
    );
    const box = screen.getByRole("textbox", { name: "Search Jira users" });
    fireEvent.change(box, { target: { value: "a" } });
    await act(async () => vi.advanceTimersByTime(500));
    expect(host.callsOf("search_jira_users")).toEqual([]);
    fireEvent.change(box, { target: { value: "an" } });
    await act(async () => vi.advanceTimersByTime(150));
    fireEvent.change(box, { target: { value: " ann " } });
    await act(async () => vi.advanceTimersByTime(199));
    expect(host.callsOf("search_jira_users")).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(host.callsOf("search_jira_users").map((c) => c.args)).toEqual([{ workspaceId: "J2", query: "ann" }]);
    fireEvent.click(screen.getByRole("button", { name: "Ann Lee" }));
    expect(harness.handle.getState().activeTicket).toMatchObject({ assignee_display_name: "Ann Lee", pending_assignee_id: "u1", sync_status: "pending_push" });
    expect(harness.handle.getState().assigneePickerOpen).toBe(false);
    expect(host.callsOf("update_ticket_assignee")[0]!.args).toEqual({ ticketId: "j", accountId: "u1", displayName: "Ann Lee" });
  });

  it("a build without the user search says so in the picker", async () => {
    vi.useFakeTimers();
    host.handle("get_ticket_comments", () => []).handle("get_ticket_work_logs", () => []);
    const t = ticket("j", { provider_type: "jira" });
    renderInStore(
      <TicketDetailSlot ticket={t} workspaces={[]} pendingAttachNoteId={null} pendingAttachNoteTitle={null} onDismissPendingNote={() => undefined} onBack={() => undefined} showFlashMessage={() => undefined} reload={() => undefined} />,
      { tickets: [t], activeTicket: t, assigneePickerOpen: true },
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Search Jira users" }), { target: { value: "bob" } });
    await act(async () => vi.advanceTimersByTime(250));
    expect(screen.getByText("User search failed: command search_jira_users not found")).toBeTruthy();
  });

  it("shows the reconnect text for a token without the user-search scope, the plain failure otherwise", async () => {
    vi.useFakeTimers();
    const answers = ["Reconnect Jira in Settings to allow searching for assignees.", "Jira user search failed with status 403"];
    host
      .handle("get_ticket_comments", () => [])
      .handle("get_ticket_work_logs", () => [])
      .handle("search_jira_users", () => Promise.reject(answers.shift()));
    const t = ticket("j", { provider_type: "jira" });
    renderInStore(
      <TicketDetailSlot ticket={t} workspaces={[]} pendingAttachNoteId={null} pendingAttachNoteTitle={null} onDismissPendingNote={() => undefined} onBack={() => undefined} showFlashMessage={() => undefined} reload={() => undefined} />,
      { tickets: [t], activeTicket: t, assigneePickerOpen: true },
    );
    const box = screen.getByRole("textbox", { name: "Search Jira users" });
    fireEvent.change(box, { target: { value: "bob" } });
    await act(async () => vi.advanceTimersByTime(250));
    expect(screen.getByText("Reconnect Jira in Settings to allow searching for assignees.")).toBeTruthy();
    fireEvent.change(box, { target: { value: "bobby" } });
    await act(async () => vi.advanceTimersByTime(250));
    expect(screen.getByText("User search failed")).toBeTruthy();
  });
});

import { gracefulQuit, resetDesktopShellForTests } from "../../../lib/desktopShell";
import { TicketWorkHost } from "../TicketWorkHost";

describe("exit guard dialog", () => {
  afterEach(() => resetDesktopShellForTests());

  it.each([
    ["Cancel", 0],
    ["Exit anyway", 1],
  ])("%s answers the quit (%i exits)", async (button, exits) => {
    host
      .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "session", warnOnSessionClearExit: true }) as never)
      .accept("exit_application");
    renderInStore(<TicketWorkHost />, { clearedTicketIds: ["a"] });
    let quit!: Promise<void>;
    await act(async () => {
      quit = gracefulQuit();
    });
    const dialog = await screen.findByRole("dialog", { name: "Session clear warning" });
    fireEvent.click(within(dialog).getByRole("button", { name: button }));
    await act(async () => quit);
    expect(host.callsOf("exit_application")).toHaveLength(exits);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
