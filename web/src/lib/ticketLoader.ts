// Loading the ticket list of the active workspace and its Today-board companions.
// Loads are not serialised (timer, sync events and user actions overlap); instead each
// load carries its workspace and a sequence number and applies only while its
// workspace is still active and no newer load has applied.
import { call } from "./commands";
import { errorMessage } from "./errors";
import type { TicketRow } from "./rows";
import { toastError } from "./toast";
import { META_WORKSPACE_ID } from "./workspaces";
import type { MainAction, TicketData } from "./mainState";

/** The device's calendar date, "YYYY-MM-DD". */
export function localDate(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function normaliseTicket(row: TicketRow): TicketRow {
  if (row.local_track_date !== undefined && row.completed_at !== undefined) return row;
  return { ...row, local_track_date: row.local_track_date ?? null, completed_at: row.completed_at ?? null };
}

const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/**
 * Reads one workspace's tickets (or every workspace's for "META") with its conflict
 * alerts, clear mode and cleared ids (for "META" the done lane of all of them). Rejects when the tickets or the alerts cannot be
 * read; the flow settings and cleared ids fall back to their defaults.
 */
export async function readTicketData(workspaceId: string): Promise<TicketData> {
  const rows =
    workspaceId === META_WORKSPACE_ID
      ? await call("get_meta_workspace_tickets")
      : await call("get_workspace_tickets", { args: { workspaceId } });
  const tickets = asList<TicketRow>(rows).map(normaliseTicket);
  // The day is taken once, so the ids and the date they belong to agree.
  const date = localDate();
  if (workspaceId === META_WORKSPACE_ID) {
    // Every workspace's done lane, each under its own clear mode: the board MCP lists
    // without a workspace.
    let doneIds: string[] = [];
    try {
      const done = await call("list_meta_done_ticket_ids", { args: { todayLocal: date } });
      doneIds = asList<string>(done?.ticketIds);
    } catch {
      // Counts as nothing done.
    }
    return { tickets, conflictAlerts: [], clearedTicketIds: doneIds, date };
  }

  let clearPersistenceMode = "day_boundary";
  try {
    const settings = await call("get_workspace_flow_settings", { args: { workspaceId } });
    if (settings && typeof settings.clearPersistenceMode === "string") clearPersistenceMode = settings.clearPersistenceMode;
  } catch {
    // No settings: the default mode.
  }
  const conflictAlerts = asList<TicketData["conflictAlerts"][number]>(
    await call("list_conflict_alerts", { args: { workspaceId } }),
  );
  // The back end's done lane: kept clears and today's completions, as MCP's board has it.
  let clearedTicketIds: string[] = [];
  try {
    const cleared = await call("list_effective_cleared_ticket_ids", { args: { workspaceId, todayLocal: date } });
    clearedTicketIds = asList<string>(cleared?.ticketIds);
  } catch {
    // Counts as nothing cleared.
  }
  if (clearPersistenceMode === "session") {
    return { tickets, conflictAlerts, clearedTicketIds: "keep-session", doneTicketIds: clearedTicketIds, clearPersistenceMode, date };
  }
  return { tickets, conflictAlerts, clearedTicketIds, clearPersistenceMode, date };
}

export const TICKET_LOAD_MEASURE = "vs:tickets-load";

export interface TicketLoaderDeps {
  /** The workspace the screen shows now (read when a load answers). */
  activeWorkspaceId: () => string | null;
  dispatch: (action: MainAction) => void;
  read?: (workspaceId: string) => Promise<TicketData>;
  /** An edit is shown whose write has not been sent yet (a title being typed). */
  hasUnsentEdits?: () => boolean;
}

// How soon a load dropped for an unsent edit reads again.
const UNSENT_EDIT_RETRY_MS = 100;

export class TicketLoader {
  private issued = 0;
  private applied = 0;
  private pendingFull = 0;
  private localEdits = 0;

  constructor(private readonly deps: TicketLoaderDeps) {}

  /** A local edit was shown: loads issued before it may answer with the rows as they were. */
  noteLocalEdit(): void {
    this.localEdits += 1;
  }

  /** Loads `workspaceId`; a silent load leaves the loading flag alone and keeps the list when it fails. */
  async load(workspaceId: string, silent = false): Promise<void> {
    const seq = ++this.issued;
    const editsAtStart = this.localEdits;
    if (!silent) {
      this.pendingFull += 1;
      this.deps.dispatch({ type: "ticketsLoadingChanged", loading: true });
    }
    const current = () => this.deps.activeWorkspaceId() === workspaceId && seq > this.applied;
    const started = performance.now();
    try {
      const data = await (this.deps.read ?? readTicketData)(workspaceId);
      if (!current()) return;
      if (this.localEdits !== editsAtStart) {
        // Read before an edit the screen already shows: putting it on screen would undo the
        // edit there until the next load. A load issued now sees the edit's write.
        void this.load(workspaceId, true);
        return;
      }
      if (this.deps.hasUnsentEdits?.()) {
        // The rows cannot hold an edit that is not written yet: read again once it is.
        setTimeout(() => void this.load(workspaceId, true), UNSENT_EDIT_RETRY_MS);
        return;
      }
      this.applied = seq;
      this.deps.dispatch({ type: "ticketDataLoaded", data });
      // Read by the benchmarks and the web inspector: one entry per applied load.
      try {
        performance.measure(TICKET_LOAD_MEASURE, { start: started, detail: { silent, rows: data.tickets.length } });
      } catch {
        // An engine without measure options only loses the entry.
      }
    } catch (err) {
      if (silent) {
        console.error("Silent ticket reload failed:", err);
        return;
      }
      if (!current()) return;
      this.applied = seq;
      this.deps.dispatch({ type: "ticketDataFailed" });
      toastError(errorMessage(err, "Failed to load tickets."));
    } finally {
      if (!silent) {
        this.pendingFull -= 1;
        if (this.pendingFull === 0) this.deps.dispatch({ type: "ticketsLoadingChanged", loading: false });
      }
    }
  }
}
