// The side sheet of one issue row: the local ticket when the store has it (title, status
// and comments editable), the conflict notice, or what is known of a remote issue.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import type { RemoteIssueDetailRow, TicketCommentRow, TicketRow, WorkspaceRow } from "../../lib/rows";
import { toastError } from "../../lib/toast";
import { RemoteIssuePreview } from "../../components/ticket/RemoteIssuePreview";
import { fetchRemoteIssueDetail, flattenJiraDocument, useOpenTicketInBrowser } from "../../lib/ticketText";
import { fieldLabel, fieldValue, formatValue, type MappedField } from "./columns";
import { errorText, isMissingCommand, type ZoomRow } from "./rules";

export const SYNC_UNAVAILABLE = "Syncing a remote issue to the local store is not available in this build.";
const STATUSES = ["backlog", "todo", "in_progress", "done", "canceled"];
const REMOTE_PROVIDERS = ["jira", "linear", "github"];

interface Props {
  row: ZoomRow;
  width: number;
  workspaces: WorkspaceRow[];
  jiraWorkspace: WorkspaceRow | null;
  onClose: () => void;
  /** How many of the newest comments the remote preview asks for. */
  commentLimit?: number;
  /** Mapped fields of the active workspace; those shown "detail" appear here only. */
  mappedFields?: MappedField[];
}

/** The "detail" fields the ticket carries, with their texts. */
export function detailFields(ticket: Pick<TicketRow, "custom_fields_data">, fields: MappedField[]): { label: string; text: string }[] {
  return fields
    .filter((f) => f.display_mode === "detail")
    .flatMap((f) => {
      const v = fieldValue(ticket, f);
      return v === undefined ? [] : [{ label: fieldLabel(f), text: formatValue(v) }];
    });
}

/** The row's workspace, else the first of its provider (Jira for every other provider). */
export function sheetWorkspaceId(row: ZoomRow, workspaces: WorkspaceRow[], jira: WorkspaceRow | null): string | null {
  if (row.workspace_id && row.workspace_id.trim()) return row.workspace_id;
  if (row.provider_type === "linear") return workspaces.find((w) => w.provider_type === "linear")?.id ?? null;
  if (row.provider_type === "github") return workspaces.find((w) => w.provider_type === "github")?.id ?? null;
  return jira?.id ?? null;
}

/** The listed row as a synced ticket of the sheet's workspace, enough to build its browser link. */
export function ticketOfRow(row: ZoomRow, workspaceId: string | null): TicketRow {
  const now = row.updated_at ?? "";
  return {
    id: row.id,
    workspace_id: row.workspace_id?.trim() || workspaceId?.trim() || "",
    provider_type: row.provider_type,
    external_key: row.external_key,
    external_id: row.external_key,
    title: row.title,
    description: null,
    assignee_account_id: null,
    assignee_display_name: row.assignee_display_name,
    pending_assignee_id: null,
    local_track: null,
    local_track_note: null,
    local_track_date: null,
    completed_at: row.completed_at,
    custom_fields_data: row.custom_fields_data,
    priority: null,
    issue_type: null,
    status: row.status,
    sync_status: "synced",
    last_synced_at: null,
    conflict_state: null,
    sync_error: null,
    created_at: now,
    updated_at: now,
    deleted_at: null,
  };
}

export function IssueSheet({ row, width, workspaces, jiraWorkspace, onClose, commentLimit = 5, mappedFields = [] }: Props) {
  const [resolving, setResolving] = useState(true);
  const [ticket, setTicket] = useState<TicketRow | null>(null);
  const [comments, setComments] = useState<TicketCommentRow[]>([]);
  const [commentText, setCommentText] = useState("");
  const [sendToProvider, setSendToProvider] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [preview, setPreview] = useState<RemoteIssueDetailRow | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  // A click landing before React re-renders the disabled button must not start a second import.
  const syncRunning = useRef(false);
  // The row an answer belongs to; an answer for a row the sheet has since left is dropped.
  const rowKey = useRef("");
  const openInBrowser = useOpenTicketInBrowser(workspaces);
  const titleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const workspaceId = sheetWorkspaceId(row, workspaces, jiraWorkspace);

  useEffect(() => {
    let stale = false;
    rowKey.current = `${row.id}\u0000${row.external_key}\u0000${workspaceId ?? ""}`;
    setResolving(true);
    setTicket(null);
    setPreview(null);
    setPreviewLoading(false);
    setSendToProvider(true);
    void (async () => {
      let found: TicketRow | null = null;
      try {
        found = await call("get_ticket_by_id", { args: { ticketId: row.id } });
      } catch {
        found = null;
      }
      if (!found && workspaceId && workspaceId.trim()) {
        try {
          found = await call("get_ticket_by_workspace_external_key", { args: { workspaceId: workspaceId.trim(), externalKey: row.external_key } });
        } catch {
          found = null;
        }
      }
      if (stale) return;
      setTicket(found);
      setResolving(false);
      if (found || !workspaceId || !REMOTE_PROVIDERS.includes(row.provider_type)) return;
      setPreviewLoading(true);
      const detail = await fetchRemoteIssueDetail(row, workspaceId.trim(), commentLimit);
      if (stale) return;
      setPreview(detail);
      setPreviewLoading(false);
    })();
    return () => {
      stale = true;
    };
    // The comment limit only shapes the next fetch; changing it must not reload an open sheet.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [row.id, row.external_key, row.provider_type, workspaceId]);

  const loadComments = async (id: string) => {
    try {
      setComments(await call("get_ticket_comments", { ticketId: id }));
    } catch (err) {
      console.error("Loading comments failed", err);
    }
  };
  useEffect(() => {
    if (ticket) void loadComments(ticket.id);
    else setComments([]);
  }, [ticket?.id]);

  useEffect(() => () => {
    if (titleTimer.current) clearTimeout(titleTimer.current);
  }, []);

  const editTitle = (title: string) => {
    if (!ticket) return;
    const status = ticket.status;
    setTicket({ ...ticket, title, sync_status: "pending_push" });
    if (titleTimer.current) clearTimeout(titleTimer.current);
    titleTimer.current = setTimeout(() => {
      call("update_ticket", { args: { ticketId: ticket.id, title, status } }).catch((err) => console.error("Title update failed", err));
    }, 300);
  };

  const changeStatus = (status: string) => {
    if (!ticket) return;
    const completed_at = status === "done" ? new Date().toISOString() : null;
    setTicket({ ...ticket, status, completed_at, sync_status: "pending_push" });
    call("update_ticket", { args: { ticketId: ticket.id, title: ticket.title, status } }).catch((err) => console.error("Status update failed", err));
  };

  const addComment = async () => {
    if (!ticket) return;
    const body = commentText.trim();
    if (!body) return;
    const temp: TicketCommentRow = {
      id: `temp:${Date.now()}`,
      ticket_id: ticket.id,
      external_comment_id: null,
      author_name: "Me",
      body,
      created_at: new Date().toISOString(),
      sync_status: sendToProvider ? "pending_push" : "synced",
    };
    setComments((c) => [...c, temp]);
    setCommentText("");
    try {
      await call("add_comment", { ticketId: ticket.id, body, syncToProvider: sendToProvider });
      await loadComments(ticket.id);
      setSendToProvider(true);
    } catch (err) {
      console.error("Adding the comment failed", err);
      setComments((c) => c.filter((x) => x.id !== temp.id));
    }
  };

  const syncToLocal = async () => {
    const target = row.workspace_id?.trim() || workspaceId?.trim() || "";
    const lookup = row.external_key.trim();
    if (syncRunning.current || target === "" || lookup === "") return;
    syncRunning.current = true;
    setSyncing(true);
    const forRow = rowKey.current;
    try {
      const stored = await call("fetch_remote_issue_into_workspace", { args: { workspaceId: target, lookup } });
      if (rowKey.current === forRow) setTicket(stored);
    } catch (err) {
      toastError(isMissingCommand(err, "fetch_remote_issue_into_workspace") ? SYNC_UNAVAILABLE : errorText(err, "Sync to local failed."));
    } finally {
      syncRunning.current = false;
      setSyncing(false);
    }
  };

  const remoteProvider = REMOTE_PROVIDERS.includes(row.provider_type);
  return (
    <aside aria-label="Issue details" className="z-10 flex min-h-0 shrink-0 flex-col gap-2 overflow-auto border-l border-zinc-700 bg-zinc-950 p-3" style={{ width }}>
      <div className="flex items-center gap-2">
        <h3 className="text-lg font-semibold">
          Issue <span className="font-mono">{row.external_key}</span>
        </h3>
        <button type="button" onClick={onClose} className="ml-auto">
          Close
        </button>
      </div>
      {resolving ? (
        <p>Resolving local ticket…</p>
      ) : ticket && ticket.sync_status === "conflict" ? (
        <div role="alert">
          <p>This ticket has a sync conflict. Resolve it from the main sorvel issue view (command palette).</p>
          <button type="button" onClick={onClose}>
            Close panel
          </button>
        </div>
      ) : ticket ? (
        <div className="flex flex-col gap-2">
          <label className="flex flex-col text-xs">
            Title
            <input value={ticket.title} onChange={(e) => editTitle(e.target.value)} className="rounded bg-zinc-800 px-2 py-1 text-sm" />
          </label>
          <label className="flex flex-col text-xs">
            Status
            <select value={ticket.status} onChange={(e) => changeStatus(e.target.value)} className="rounded bg-zinc-800 text-sm">
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </select>
          </label>
          <p className="text-xs">Assignee: {ticket.assignee_display_name || "Unassigned"}</p>
          <p className="text-xs text-zinc-400">Sync: {ticket.sync_status}</p>
          {ticket.description && <p className="whitespace-pre-wrap text-sm">{ticket.description}</p>}
          {(() => {
            const details = detailFields(ticket, mappedFields);
            return details.length === 0 ? null : (
              <section aria-label="Custom fields" className="flex flex-col gap-1">
                <h4 className="font-semibold">Custom fields</h4>
                <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs">
                  {details.map((d) => (
                    <div key={d.label} className="contents">
                      <dt className="text-zinc-400">{d.label}</dt>
                      <dd className="break-words">{d.text}</dd>
                    </div>
                  ))}
                </dl>
              </section>
            );
          })()}
          <section aria-label="Comments" className="flex flex-col gap-1">
            <h4 className="font-semibold">Comments</h4>
            {comments.length === 0 ? <p className="text-xs text-zinc-400">No comments yet.</p> : null}
            {comments.map((c) => (
              <div key={c.id} className="rounded bg-zinc-900 p-1 text-xs">
                <div className="text-zinc-400">
                  {c.author_name ?? "Unknown"} · {c.created_at}
                </div>
                <div className="whitespace-pre-wrap">{flattenJiraDocument(c.body ?? "")}</div>
              </div>
            ))}
            <textarea aria-label="New comment" value={commentText} onChange={(e) => setCommentText(e.target.value)} rows={2} className="rounded bg-zinc-800 p-1 text-sm" />
            <label className="text-xs">
              <input type="checkbox" checked={sendToProvider} onChange={(e) => setSendToProvider(e.target.checked)} /> Send to provider
            </label>
            <button type="button" onClick={() => void addComment()}>
              Add comment
            </button>
          </section>
        </div>
      ) : workspaceId && remoteProvider ? (
        <RemoteIssuePreview
          zoomRow={row}
          remotePreview={preview}
          previewLoading={previewLoading}
          workspaceIdHint={workspaceId}
          syncBusy={syncing}
          onSyncToLocal={() => void syncToLocal()}
          onOpenInBrowser={() => openInBrowser(ticketOfRow(row, workspaceId))}
        />
      ) : (
        <p>This issue is not in your local sorvel database yet.</p>
      )}
    </aside>
  );
}
