// The side sheet of one issue row: the stored ticket in the shared ticket detail view (work
// logging and Today moves left to the main screen), the conflict notice, or what is known of
// a remote issue.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { isMacPlatform } from "../../lib/platform";
import type { JiraUser, RemoteIssueDetailRow, TicketCommentRow, TicketRow, WorkLogRow, WorkspaceRow } from "../../lib/rows";
import { toastError } from "../../lib/toast";
import { RemoteIssuePreview } from "../../components/ticket/RemoteIssuePreview";
import { TicketDetailView, type DetailSection } from "../../components/ticket/TicketDetailView";
import { fetchRemoteIssueDetail, useOpenTicketInBrowser } from "../../lib/ticketText";
import { fieldLabel, fieldValue, formatValue, type MappedField } from "./columns";
import { errorText, isMissingCommand, type ZoomRow } from "./rules";

export const SYNC_UNAVAILABLE = "Syncing a remote issue to the local store is not available in this build.";
const ASSIGNEE_SEARCH_DELAY_MS = 200;
const noop = () => undefined;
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

/** What the sheet lists as custom fields: the mapped fields shown "detail", by label. */
function sheetFields(ticket: Pick<TicketRow, "custom_fields_data">, fields: MappedField[]): Record<string, unknown> | null {
  const details = detailFields(ticket, fields);
  return details.length === 0 ? null : Object.fromEntries(details.map((d) => [d.label, d.text]));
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
  const [logs, setLogs] = useState<WorkLogRow[]>([]);
  const [commentText, setCommentText] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [users, setUsers] = useState<JiraUser[]>([]);
  const [usersLoading, setUsersLoading] = useState(false);
  const [usersError, setUsersError] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const online = typeof navigator === "undefined" || navigator.onLine !== false;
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
    setPickerOpen(false);
    if (!ticket) {
      setComments([]);
      setLogs([]);
      return;
    }
    void loadComments(ticket.id);
    call("get_ticket_work_logs", { args: { ticketId: ticket.id } }).then(
      (rows) => setLogs(Array.isArray(rows) ? rows : []),
      (err: unknown) => console.error("Loading the work logs failed", err),
    );
  }, [ticket?.id]);

  // The assignee search of a Jira ticket, 200 ms after the last keystroke.
  useEffect(() => {
    const q = query.trim();
    if (!pickerOpen || !ticket || ticket.provider_type !== "jira" || !online || q.length < 2) {
      setUsers([]);
      setUsersLoading(false);
      setUsersError(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      setUsersLoading(true);
      setUsersError(null);
      call("search_jira_users", { workspaceId: ticket.workspace_id, query: q })
        .then(
          (found) => live && setUsers(Array.isArray(found) ? found : []),
          (err: unknown) => {
            console.error("User search failed", err);
            if (!live) return;
            setUsers([]);
            setUsersError("User search failed");
          },
        )
        .finally(() => live && setUsersLoading(false));
    }, ASSIGNEE_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [pickerOpen, query, online, ticket?.id, ticket?.provider_type, ticket?.workspace_id]);

  const selectAssignee = (user: JiraUser | null) => {
    if (!ticket) return;
    setTicket({
      ...ticket,
      assignee_account_id: user?.account_id ?? null,
      assignee_display_name: user?.display_name ?? null,
      pending_assignee_id: user?.account_id ?? "",
      sync_status: "pending_push",
    });
    setPickerOpen(false);
    setQuery("");
    call("update_ticket_assignee", { ticketId: ticket.id, accountId: user?.account_id ?? null, displayName: user?.display_name ?? null }).catch(
      (err: unknown) => console.error("Assigning failed", err),
    );
  };

  const dismissSyncError = () => {
    if (!ticket) return;
    setTicket({ ...ticket, sync_error: null });
    call("clear_ticket_error", { ticketId: ticket.id }).catch((err: unknown) => console.error("Clearing the sync error failed", err));
  };

  const focusSection = (id: DetailSection) => {
    const section = scrollRef.current?.querySelector<HTMLElement>(`#${id}`);
    if (!section) return;
    section.scrollIntoView({ behavior: "smooth", block: "start" });
    section.querySelector<HTMLElement>("h3")?.focus({ preventScroll: true });
  };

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
        <div className="flex min-h-0 flex-1 flex-col gap-2">
          <TicketDetailView
            ticket={ticket}
            scrollRef={scrollRef}
            isMacOs={isMacPlatform()}
            isOnline={online}
            customFieldsRecord={sheetFields(ticket, mappedFields)}
            comments={comments}
            commentDraft={commentText}
            syncCommentToProvider={sendToProvider}
            ticketLogs={logs}
            assigneePickerOpen={pickerOpen}
            assigneeQuery={query}
            assigneeResults={users}
            assigneeLoading={usersLoading}
            assigneeError={usersError}
            disableStartWork
            showStartWorkButton={false}
            showTodayTrackButton={false}
            allowWorkLogMutations={false}
            onFocusSection={focusSection}
            onBack={onClose}
            onStartWork={noop}
            onOpenExternal={(t) => openInBrowser(t)}
            onStatusChange={changeStatus}
            onTitleInputChange={editTitle}
            onAssigneePickerToggle={() => setPickerOpen((o) => !o)}
            onAssigneeQueryChange={setQuery}
            onAssigneeSelect={(u) => selectAssignee(u)}
            onAssigneeUnassign={() => selectAssignee(null)}
            onDismissSyncError={dismissSyncError}
            onOpenTrackDialog={noop}
            onCommentDraftChange={setCommentText}
            onSyncCommentToProviderChange={setSendToProvider}
            onSubmitComment={() => void addComment()}
            onOpenManualWorkLog={noop}
            onDeleteTicketLog={noop}
          />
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
