// The row readers against answers the back end really gives: fixtures/ipc-answers.json is
// written by the back end's own command table (desktop/ipc/tests/ticket_commands_test.cpp,
// with VS_WRITE_IPC_FIXTURE=1), which also fails when its keys no longer match the file.
// The type annotations below make the type check fail too when rows.ts names another key.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import answers from "./fixtures/ipc-answers.json";
import type { ClearedTicketIdsRow, ConflictAlertRow, TicketCommentRow, TicketRow, WorkLogRow } from "../lib/rows";
import { readTicketData } from "../lib/ticketLoader";
import { ConflictBox } from "../features/tickets/Conflicts";
import { renderInStore } from "../features/tickets/tests/storeHarness";
import { installFakeHost } from "./fakeHost";

const tickets: TicketRow[] = answers.get_workspace_tickets;
const alerts: ConflictAlertRow[] = answers.list_conflict_alerts;
const cleared: ClearedTicketIdsRow = answers.list_effective_cleared_ticket_ids;
const comments: TicketCommentRow[] = answers.get_ticket_comments;
const logs: WorkLogRow[] = answers.get_ticket_work_logs;
const ticket = tickets[0]!;

describe("the row readers on the back end's answers", () => {
  it("the ticket load takes the alerts and the cleared ids as the back end writes them", async () => {
    installFakeHost()
      .handle("get_workspace_tickets", () => tickets)
      .handle("get_workspace_flow_settings", () => ({ clearPersistenceMode: "until_repin" }) as never)
      .handle("list_conflict_alerts", () => alerts)
      .handle("list_effective_cleared_ticket_ids", () => cleared);
    const data = await readTicketData(ticket.workspace_id);
    expect(data.tickets.map((t) => t.external_key)).toEqual(["OPS-7"]);
    expect(data.conflictAlerts).toEqual(alerts);
    expect(data.clearedTicketIds).toEqual([ticket.id]);
  });

  it("the conflict box shows every field of an alert, and Keep local resolves that ticket", async () => {
    const host = installFakeHost().accept("resolve_conflict_alert");
    const { harness } = renderInStore(<ConflictBox conflictAlerts={alerts} reload={() => undefined} />, { tickets });
    const box = screen.getByRole("region", { name: "Unresolved done conflicts" });
    expect(box.textContent).toContain("OPS-7 fallback: local");
    expect(box.textContent).toContain("Local: Local title (todo) | Remote: Remote title (done)");
    expect(box.textContent).not.toContain("undefined");
    fireEvent.click(screen.getByRole("button", { name: "Keep local" }));
    await waitFor(() => expect(host.callsOf("resolve_conflict_alert")).toHaveLength(1));
    expect(host.callsOf("resolve_conflict_alert")[0]!.args).toEqual({ args: { ticketId: ticket.id, decision: "keep_local" } });
    await waitFor(() => expect(harness.handle.reload).toHaveBeenCalledWith(true));
  });

  it("comments and work logs keep the column names the views read", () => {
    expect(comments.map((c) => [c.ticket_id, c.body, c.sync_status])).toEqual([[ticket.id, "A comment", "synced"]]);
    expect(logs.map((l) => [l.time_spent_seconds, l.comment])).toEqual([[1800, "Worked"]]);
  });
});
