import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { RemoteIssueDetailRow, WorkspaceRow } from "../../../lib/rows";
import { toastError } from "../../../lib/toast";
import { deferred, installFakeHost } from "../../../test/fakeHost";
import { ticket, workspace } from "../../../test/rows";
import { IssueSheet } from "../IssueSheet";
import type { ZoomRow } from "../rules";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

const jira = workspace("j1", "jira", { domain: "acme.atlassian.net" });
const linear = workspace("l1", "linear");
const github = workspace("g1", "github");

function zoomRow(over: Partial<ZoomRow> = {}): ZoomRow {
  return {
    id: "remote:VOR-7",
    workspace_id: "",
    external_key: "VOR-7",
    title: "Checkout stalls",
    status: "in_progress",
    provider_type: "jira",
    assignee_display_name: "Dana",
    completed_at: null,
    updated_at: null,
    custom_fields_data: null,
    ...over,
  };
}

const detail: RemoteIssueDetailRow = {
  description: "Stalls after pay",
  comments: [{ author: "Rui", body: "Seen on staging", created: "2026-03-02T10:00:00Z" }],
};

function notStored() {
  return installFakeHost()
    .handle("get_ticket_by_id", () => null)
    .handle("get_ticket_by_workspace_external_key", () => null);
}

function mount(row: ZoomRow, workspaces: WorkspaceRow[] = [jira, linear, github], commentLimit = 7) {
  const jiraWs = workspaces.find((w) => w.provider_type === "jira") ?? null;
  return render(<IssueSheet row={row} width={420} workspaces={workspaces} jiraWorkspace={jiraWs} onClose={() => {}} commentLimit={commentLimit} />);
}

describe("the issue sheet's remote preview", () => {
  it.each([
    ["jira", "VOR-7", "get_jira_standup_issue_detail", "j1", "Open in Jira"],
    ["linear", "ENG-12", "get_linear_standup_issue_detail", "l1", "Open in Linear"],
    ["github", "acme/shop#5", "get_github_standup_issue_detail", "g1", "Open in GitHub"],
  ] as const)("a %s issue not stored locally asks its provider's detail command and shows it", async (provider, key, cmd, ws, openName) => {
    const h = notStored().handle(cmd, () => detail);
    mount(zoomRow({ provider_type: provider, external_key: key }));
    expect(await screen.findByText("Seen on staging")).toBeTruthy();
    expect(screen.getByText("Stalls after pay")).toBeTruthy();
    expect(h.callsOf(cmd).map((c) => c.args)).toEqual([{ workspaceId: ws, issueKey: key, commentLimit: 7 }]);
    // the key lookup ran in the sheet's workspace before the preview was asked for
    expect(h.callsOf("get_ticket_by_workspace_external_key")[0]!.args).toEqual({ args: { workspaceId: ws, externalKey: key } });
    expect(screen.getByRole("button", { name: openName })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sync to local" })).toBeTruthy();
  });

  it("shows the loading texts while the detail is on its way, and the empty texts when it fails", async () => {
    const held = deferred<RemoteIssueDetailRow>();
    notStored().handle("get_jira_standup_issue_detail", () => held.promise);
    mount(zoomRow());
    expect(await screen.findByText("Loading description…")).toBeTruthy();
    expect(screen.getByText("Loading comments…")).toBeTruthy();
    held.reject("site unreachable");
    expect(await screen.findByText("No description text from remote preview.")).toBeTruthy();
    expect(screen.getByText("No comments in preview window.")).toBeTruthy();
  });

  it("drops a preview that arrives after the sheet moved to another issue", async () => {
    const first = deferred<RemoteIssueDetailRow>();
    notStored().handle("get_jira_standup_issue_detail", ({ issueKey }) =>
      issueKey === "VOR-7" ? first.promise : { description: "Second issue text", comments: [] },
    );
    const view = mount(zoomRow());
    await screen.findByText("Loading description…");
    view.rerender(<IssueSheet row={zoomRow({ id: "remote:VOR-8", external_key: "VOR-8" })} width={420} workspaces={[jira]} jiraWorkspace={jira} onClose={() => {}} />);
    expect(await screen.findByText("Second issue text")).toBeTruthy();
    first.resolve({ description: "First issue text", comments: [] });
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("First issue text")).toBeNull();
    expect(screen.getByText("Second issue text")).toBeTruthy();
  });

  it("without any workspace for the row there is no preview and no detail call", async () => {
    const h = notStored();
    mount(zoomRow({ provider_type: "linear", external_key: "ENG-1" }), [jira]);
    expect(await screen.findByText("This issue is not in your local sorvel database yet.")).toBeTruthy();
    expect(h.callsOf("get_linear_standup_issue_detail")).toEqual([]);
    expect(screen.queryByRole("region", { name: "Remote issue preview" })).toBeNull();
  });
});

describe("the sheet's Sync to local", () => {
  it.each([
    ["the row's own workspace, trimmed", zoomRow({ workspace_id: " j2 ", external_key: " VOR-7 " }), "j2"],
    ["the sheet's workspace when the row has none", zoomRow({ external_key: " VOR-7 " }), "j1"],
  ])("imports once into %s and then shows the stored ticket", async (_name, row, ws) => {
    const held = deferred<ReturnType<typeof ticket>>();
    const h = notStored()
      .handle("get_jira_standup_issue_detail", () => detail)
      .handle("fetch_remote_issue_into_workspace", () => held.promise)
      .handle("get_ticket_comments", () => []);
    mount(row, [jira, workspace("j2", "jira", { domain: "other.atlassian.net" })]);
    const sync = await screen.findByRole("button", { name: "Sync to local" });
    fireEvent.click(sync);
    fireEvent.click(sync);
    expect(await screen.findByRole("button", { name: "Syncing…" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Syncing…" }));
    expect(h.callsOf("fetch_remote_issue_into_workspace").map((c) => c.args)).toEqual([{ args: { workspaceId: ws, lookup: "VOR-7" } }]);
    held.resolve(ticket("t7", { workspace_id: ws, provider_type: "jira", external_key: "VOR-7", title: "Checkout stalls", status: "in_progress", sync_status: "synced" }));
    expect(((await screen.findByRole("textbox", { name: "Title" })) as HTMLInputElement).value).toBe("Checkout stalls");
    expect(screen.queryByRole("region", { name: "Remote issue preview" })).toBeNull();
  });

  it("a refused import is shown with its message and the preview stays", async () => {
    vi.mocked(toastError).mockClear();
    notStored()
      .handle("get_jira_standup_issue_detail", () => detail)
      .handle("fetch_remote_issue_into_workspace", () => {
        throw "Issue VOR-7 was not found in Jira.";
      });
    mount(zoomRow());
    fireEvent.click(await screen.findByRole("button", { name: "Sync to local" }));
    await waitFor(() => expect(vi.mocked(toastError)).toHaveBeenCalledWith("Issue VOR-7 was not found in Jira."));
    expect(screen.getByRole("button", { name: "Sync to local" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("region", { name: "Remote issue preview" })).toBeTruthy();
  });
});

describe("the sheet's Open in", () => {
  it.each([
    ["jira", "VOR-7", "https://acme.atlassian.net/browse/VOR-7", "Open in Jira"],
    ["github", "acme/shop#5", "https://github.com/acme/shop/issues/5", "Open in GitHub"],
  ] as const)("opens a %s row in the browser as a ticket of the sheet's workspace", async (provider, key, url, name) => {
    const h = notStored()
      .handle("get_jira_standup_issue_detail", () => detail)
      .handle("get_github_standup_issue_detail", () => detail)
      .accept("opener|open_url");
    mount(zoomRow({ provider_type: provider, external_key: key }));
    fireEvent.click(await screen.findByRole("button", { name }));
    await waitFor(() => expect(h.callsOf("opener|open_url").map((c) => c.args)).toEqual([{ url }]));
  });
});

describe("the sheet's comments of a stored ticket", () => {
  it("shows a pulled Jira comment's words and a local comment as typed", async () => {
    const pulled = JSON.stringify({
      type: "doc",
      version: 1,
      content: [{ type: "paragraph", content: [{ type: "text", text: "Line one" }, { type: "hardBreak" }, { type: "text", text: "Line two" }] }],
    });
    installFakeHost()
      .handle("get_ticket_by_id", () => ticket("t7", { workspace_id: "j1", provider_type: "jira", external_key: "VOR-7", sync_status: "synced" }))
      .handle("get_ticket_comments", () => [
        { id: "c1", ticket_id: "t7", external_comment_id: "10", author_name: "Dana", body: pulled, created_at: "2026-03-01", sync_status: "synced" },
        { id: "c2", ticket_id: "t7", external_comment_id: null, author_name: "Me", body: '{"type":"note"} as typed', created_at: "2026-03-02", sync_status: "synced" },
      ]);
    mount(zoomRow({ id: "t7", workspace_id: "j1" }));
    const comments = await screen.findByRole("region", { name: "COMMENTS" });
    await waitFor(() => expect(comments.textContent).toContain("Line one\nLine two"));
    expect(comments.textContent).not.toContain('"type":"doc"');
    expect(comments.textContent).toContain('{"type":"note"} as typed');
  });
});

describe("the sheet of a stored ticket is the shared ticket detail view", () => {
  it("shows the meta line, status labels, the sync error and the work history, with no work-log or Today controls", async () => {
    const host = installFakeHost()
      .handle("get_ticket_by_id", () =>
        ticket("t7", { workspace_id: "j1", provider_type: "jira", external_key: "VOR-7", status: "in_progress", sync_error: "Jira said 400" }),
      )
      .handle("get_ticket_comments", () => [])
      .handle("get_ticket_work_logs", () => [{ id: "w1", started_at: "2026-03-01T09:00:00+00:00", time_spent_seconds: 3660, comment: "Traced it" }])
      .accept("clear_ticket_error");
    mount(zoomRow({ id: "t7", workspace_id: "j1" }));
    await screen.findByRole("region", { name: "Issue details" });
    expect((screen.getByRole("combobox", { name: "Status" }) as HTMLSelectElement).selectedOptions[0]!.textContent).toBe("In Progress");
    expect(screen.getByRole("button", { name: "Open in Jira" })).toBeTruthy();
    const history = screen.getByRole("region", { name: "Work History" });
    await waitFor(() => expect(history.textContent).toContain("1h 1m"));
    expect(history.textContent).toContain("Traced it");
    expect(screen.queryByRole("button", { name: "Add work log" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Start Work" })).toBeNull();
    expect(screen.queryByRole("button", { name: /^Today:/ })).toBeNull();
    expect(screen.getByText("Jira said 400")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(host.callsOf("clear_ticket_error")).toHaveLength(1));
    expect(screen.queryByText("Jira said 400")).toBeNull();
  });

  it("a local task takes no comment in the sheet", async () => {
    installFakeHost()
      .handle("get_ticket_by_id", () => ticket("t8", { workspace_id: "loc1", provider_type: "local", external_key: "LOC-8" }))
      .handle("get_ticket_comments", () => [])
      .handle("get_ticket_work_logs", () => []);
    mount(zoomRow({ id: "t8", workspace_id: "loc1", provider_type: "local", external_key: "LOC-8" }));
    await screen.findByRole("region", { name: "Issue details" });
    expect(screen.queryByRole("textbox", { name: "Add a comment" })).toBeNull();
    expect(screen.queryByRole("textbox", { name: "New comment" })).toBeNull();
  });
});
