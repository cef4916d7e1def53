// The main screen's changes to tickets. Each shows at once in the ticket list (and in
// the open ticket) before the back end answers; what a refusal undoes is per action.
import { call } from "./commands";
import { errorMessage } from "./errors";
import type { TicketCommentRow, TicketRow } from "./rows";
import { toastError } from "./toast";
import { META_WORKSPACE_ID } from "./workspaces";
import { localDate } from "./ticketLoader";
import type { MainStoreHandle } from "./mainStore";

export type Lane = "active" | "stuck" | "next";

const MOVED: Record<Lane | "clear", string> = {
  active: "Moved to Active",
  stuck: "Moved to Stuck",
  next: "Moved to Next",
  clear: "Moved to Done",
};

const nowIso = () => new Date().toISOString();

function findTicket(h: MainStoreHandle, id: string): TicketRow | undefined {
  const s = h.getState();
  return s.tickets.find((t) => t.id === id) ?? (s.activeTicket?.id === id ? s.activeTicket : undefined);
}

/** What a lane change writes into the ticket: the lane date and the completed time follow the lane. */
export function trackPatch(ticket: TicketRow, lane: Lane | null, note: string | null, today = localDate()): Partial<TicketRow> {
  if (lane === null) {
    const completed = ticket.status === "done" && !ticket.completed_at ? nowIso() : ticket.completed_at;
    return { local_track: null, local_track_note: null, local_track_date: null, completed_at: completed };
  }
  return {
    local_track: lane,
    local_track_note: note,
    local_track_date: ticket.local_track === null ? today : ticket.local_track_date,
  };
}

/** Entering "done" stamps the completed time; leaving it clears the stamp. */
export function statusPatch(ticket: TicketRow, status: string): Partial<TicketRow> {
  const completed =
    status === "done" && ticket.status !== "done" ? nowIso() : status !== "done" && ticket.status === "done" ? null : ticket.completed_at;
  return { status, sync_status: "pending_push", completed_at: completed };
}

function singleWorkspace(h: MainStoreHandle): string | null {
  const id = h.activeWorkspaceId();
  return id === null || id === META_WORKSPACE_ID || h.isMetaMode() ? null : id;
}

/** A workspace's clear persistence mode; without its settings, the default. */
async function clearModeOf(workspaceId: string): Promise<string> {
  try {
    const settings = await call("get_workspace_flow_settings", { args: { workspaceId } });
    if (settings && typeof settings.clearPersistenceMode === "string") return settings.clearPersistenceMode;
  } catch {
    // No settings: the default mode.
  }
  return "day_boundary";
}

export async function moveTicketTrack(h: MainStoreHandle, ticketId: string, lane: Lane | null): Promise<void> {
  const ticket = findTicket(h, ticketId);
  if (!ticket) return;
  const note = lane === null ? null : ticket.local_track_note;
  h.dispatch({ type: "ticketPatched", id: ticketId, patch: trackPatch(ticket, lane, note) });
  const cleared = h.getState().clearedTicketIds;
  const ids = lane === null ? (cleared.includes(ticketId) ? cleared : [...cleared, ticketId]) : cleared.filter((id) => id !== ticketId);
  h.dispatch({ type: "clearedTicketIdsSet", ids, today: localDate() });
  h.showFlashMessage(MOVED[lane ?? "clear"]);
  try {
    await call("update_ticket_track", { ticketId, track: lane, note });
    // Under "All Workspaces" the clear is remembered in the ticket's own workspace, under
    // that workspace's mode, as the board of every workspace reads it back.
    const single = singleWorkspace(h);
    const workspaceId = single ?? (ticket.workspace_id || null);
    if (workspaceId !== null) {
      if (lane === null) {
        const clearMode = single !== null ? h.getState().clearPersistenceMode : await clearModeOf(workspaceId);
        await call("mark_ticket_cleared_state", { args: { workspaceId, ticketId, clearMode } });
      } else {
        await call("mark_ticket_uncleared_state", { args: { workspaceId, ticketId } });
      }
    }
  } catch (err) {
    console.error("Moving the ticket failed:", err);
    await h.reload(false);
    h.showFlashMessage("Failed to update track");
  }
}

export async function toggleDone(h: MainStoreHandle, ticketId: string): Promise<void> {
  const ticket = findTicket(h, ticketId);
  if (!ticket) return;
  const status = ticket.status === "done" ? "todo" : "done";
  h.dispatch({ type: "ticketPatched", id: ticketId, patch: statusPatch(ticket, status) });
  h.showFlashMessage(status === "done" ? "Marked done" : "Moved to To Do");
  try {
    await call("update_ticket", { args: { ticketId, title: ticket.title, status } });
  } catch (err) {
    console.error("Changing the status failed:", err);
    await h.reload(false);
    h.showFlashMessage("Failed to update status");
  }
}

function refused(what: string) {
  return (err: unknown) => {
    console.error(`${what} failed:`, err);
    toastError(errorMessage(err, `${what} failed.`));
  };
}

/** The status menu of the open ticket. */
export function changeStatus(h: MainStoreHandle, status: string): Promise<void> {
  const ticket = h.getState().activeTicket;
  if (!ticket) return Promise.resolve();
  h.dispatch({ type: "ticketPatched", id: ticket.id, patch: statusPatch(ticket, status) });
  const title = titleToSend(h, ticket);
  return call("update_ticket", { args: { ticketId: ticket.id, title, status } }).then(() => undefined, refused("Changing the status"));
}

const CYCLE: Record<string, string> = { todo: "in_progress", in_progress: "done", done: "todo" };

export function cycleStatus(h: MainStoreHandle, ticketId: string): void {
  const ticket = h.getState().tickets.find((t) => t.id === ticketId);
  if (!ticket) return;
  const status = CYCLE[ticket.status] ?? "todo";
  h.dispatch({ type: "ticketPatched", id: ticketId, patch: statusPatch(ticket, status) });
  h.showFlashMessage(`Status -> ${status}`);
  call("update_ticket", { args: { ticketId, title: ticket.title, status } }).catch(refused("Changing the status"));
}

// The title typed but not yet sent, per screen: the timer and the close flush both send
// through `sendPendingTitle`, and whichever runs first takes the record.
interface PendingTitle {
  ticketId: string;
  title: string;
  timer: ReturnType<typeof setTimeout>;
}
const pendingTitles = new WeakMap<MainStoreHandle, PendingTitle>();
// Title writes sent and not yet answered, per screen.
const unsentTitles = new WeakMap<MainStoreHandle, number>();
export const TITLE_SEND_DELAY_MS = 300;

/** A status change within the delay must not send the typed title with the old trimmed or untrimmed text. */
function titleToSend(h: MainStoreHandle, ticket: TicketRow): string {
  const pending = pendingTitles.get(h);
  const typed = pending && pending.ticketId === ticket.id ? pending.title : ticket.title;
  const trimmed = typed.trim();
  return trimmed === "" ? ticket.title.trim() || ticket.title : trimmed;
}

export function editTitle(h: MainStoreHandle, text: string): void {
  const ticket = h.getState().activeTicket;
  if (!ticket) return;
  h.dispatch({ type: "ticketPatched", id: ticket.id, patch: { title: text, sync_status: "pending_push" } });
  const old = pendingTitles.get(h);
  if (old) {
    clearTimeout(old.timer);
    // A different ticket's edit is not dropped by opening another ticket.
    if (old.ticketId !== ticket.id) void sendPendingTitle(h);
  }
  const timer = setTimeout(() => void sendPendingTitle(h), TITLE_SEND_DELAY_MS);
  pendingTitles.set(h, { ticketId: ticket.id, title: text, timer });
}

/** Sends the pending title, if any; null when nothing was pending or the title is blank. */
export function sendPendingTitle(h: MainStoreHandle): Promise<void> | null {
  const pending = pendingTitles.get(h);
  if (!pending) return null;
  pendingTitles.delete(h);
  clearTimeout(pending.timer);
  const title = pending.title.trim();
  if (title === "") return null;
  const s = h.getState();
  const current = s.tickets.find((t) => t.id === pending.ticketId) ?? (s.activeTicket?.id === pending.ticketId ? s.activeTicket : null);
  if (!current) return null;
  unsentTitles.set(h, (unsentTitles.get(h) ?? 0) + 1);
  return call("update_ticket", { args: { ticketId: pending.ticketId, title, status: current.status } })
    .then(
      () => undefined,
      refused("Saving the title"),
    )
    .finally(() => {
      unsentTitles.set(h, (unsentTitles.get(h) ?? 1) - 1);
      // A load that read the rows while the write was on its way holds the old title.
      h.dispatch({ type: "ticketPatched", id: pending.ticketId, patch: {} });
    });
}

/** A title typed on this screen whose write has not landed yet. */
export function hasUnsentTitle(h: MainStoreHandle): boolean {
  return pendingTitles.has(h) || (unsentTitles.get(h) ?? 0) > 0;
}

export function selectAssignee(h: MainStoreHandle, user: { account_id: string; display_name: string } | null): Promise<void> {
  const ticket = h.getState().activeTicket;
  if (!ticket) return Promise.resolve();
  const accountId = user?.account_id ?? null;
  const displayName = user?.display_name ?? null;
  h.dispatch({
    type: "ticketPatched",
    id: ticket.id,
    patch: {
      assignee_account_id: accountId,
      assignee_display_name: displayName,
      pending_assignee_id: accountId ?? "",
      sync_status: "pending_push",
    },
  });
  h.dispatch({ type: "setFlag", flag: "assigneePickerOpen", value: false });
  return call("update_ticket_assignee", { ticketId: ticket.id, accountId, displayName }).then(
    () => undefined,
    refused("Changing the assignee"),
  );
}

export async function dismissSyncError(h: MainStoreHandle): Promise<void> {
  const ticket = h.getState().activeTicket;
  if (!ticket) return;
  h.dispatch({ type: "ticketPatched", id: ticket.id, patch: { sync_error: null } });
  try {
    await call("clear_ticket_error", { ticketId: ticket.id });
  } catch (err) {
    console.error("Clearing the sync error failed:", err);
  }
  await h.reload(false);
}

export async function resolveConflictAlert(h: MainStoreHandle, ticketId: string, decision: "keep_local" | "keep_remote"): Promise<void> {
  try {
    await call("resolve_conflict_alert", { args: { ticketId, decision } });
    await h.reload(true);
  } catch (err) {
    toastError(errorMessage(err, "Failed to resolve conflict alert."));
  }
}

// ---- comments and work logs of the open ticket ----

const asArray = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function loadActivity(h: MainStoreHandle, ticketId: string): void {
  call("get_ticket_comments", { ticketId }).then(
    (rows) => h.dispatch({ type: "commentsLoaded", ticketId, comments: asArray(rows) }),
    (err: unknown) => console.error("Loading the comments failed:", err),
  );
  void reloadWorkLogs(h, ticketId);
}

export function reloadWorkLogs(h: MainStoreHandle, ticketId: string): Promise<void> {
  return call("get_ticket_work_logs", { args: { ticketId } }).then(
    (rows) => h.dispatch({ type: "workLogsLoaded", ticketId, logs: asArray(rows) }),
    (err: unknown) => console.error("Loading the work logs failed:", err),
  );
}

export async function submitComment(h: MainStoreHandle): Promise<void> {
  const s = h.getState();
  const ticket = s.activeTicket;
  const body = s.commentDraft.trim();
  if (!ticket || body === "") return;
  const syncToProvider = s.syncCommentToProvider;
  const temp: TicketCommentRow = {
    id: `temp:${Date.now()}`,
    ticket_id: ticket.id,
    external_comment_id: null,
    author_name: "Me",
    body,
    created_at: nowIso(),
    sync_status: syncToProvider ? "pending_push" : "synced",
  };
  h.dispatch({ type: "commentsLoaded", ticketId: ticket.id, comments: [...s.comments, temp] });
  h.dispatch({ type: "commentDraftChanged", text: "" });
  try {
    await call("add_comment", { ticketId: ticket.id, body, syncToProvider });
    const rows = await call("get_ticket_comments", { ticketId: ticket.id });
    h.dispatch({ type: "commentsLoaded", ticketId: ticket.id, comments: asArray(rows) });
    h.dispatch({ type: "syncCommentToProviderChanged", value: true });
  } catch (err) {
    console.error("Adding the comment failed:", err);
    const now = h.getState();
    h.dispatch({ type: "commentsLoaded", ticketId: ticket.id, comments: now.comments.filter((c) => c.id !== temp.id) });
    // The text is not lost while the user has not started another one.
    if (now.activeTicket?.id === ticket.id && now.commentDraft === "") h.dispatch({ type: "commentDraftChanged", text: body });
    h.showFlashMessage("Comment failed");
  }
}

export function addAsComment(h: MainStoreHandle, raw: string): void {
  const text = raw.trim();
  if (text === "") {
    h.showFlashMessage("Note is empty");
    return;
  }
  const s = h.getState();
  if (!s.activeTicket || s.activeTicket.provider_type === "local") {
    h.showFlashMessage("Comments are not available for local tasks");
    return;
  }
  const draft = s.commentDraft.trimEnd();
  h.dispatch({ type: "commentDraftChanged", text: draft === "" ? text : `${draft}\n\n${text}` });
  requestAnimationFrame(() => {
    const section = document.getElementById("comments");
    section?.scrollIntoView({ behavior: "smooth", block: "start" });
    section?.querySelector<HTMLElement>("h3")?.focus({ preventScroll: true });
    document.querySelector<HTMLElement>("[data-vorn-issue-comment-draft]")?.focus({ preventScroll: true });
  });
}

export async function deleteWorkLog(h: MainStoreHandle, logId: string): Promise<void> {
  const s = h.getState();
  const ticketId = s.activeTicket?.id;
  if (ticketId) h.dispatch({ type: "workLogsLoaded", ticketId, logs: s.ticketLogs.filter((l) => l.id !== logId) });
  try {
    await call("delete_work_log", { args: { logId } });
  } catch (err) {
    console.error("Deleting the work log failed:", err);
    const open = h.getState().activeTicket?.id;
    if (open) await reloadWorkLogs(h, open);
  }
}
