// Loading the ticket list of the active workspace and its Today-board companions.
// Loads are not serialised (timer, sync events and user actions overlap); instead each
// load carries its workspace and a sequence number and applies only while its
// workspace is still active and no newer load has applied.
import { call, type FirstRowsAnswer } from "./commands";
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

/** How many rows the first read of a list asks for: the palette's longest result list. */
export const FIRST_ROWS = 200;

/** The first rows of a list, and the rows further down that the Today board shows. */
export interface FirstRowsAsk {
  limit: number;
}

/**
 * Reads one workspace's tickets (or every workspace's for "META") with its conflict
 * alerts, clear mode and cleared ids (for "META" the done lane of all of them). Rejects when the tickets or the alerts cannot be
 * read; the flow settings and cleared ids fall back to their defaults.
 * With `first`, only the list's first rows come, with every row the board shows: the
 * board's ids are read first and named in the ask.
 */
export async function readTicketData(workspaceId: string, first?: FirstRowsAsk): Promise<TicketData> {
  // The day is taken once, so the ids and the date they belong to agree.
  const date = localDate();
  const meta = workspaceId === META_WORKSPACE_ID;
  // The rows, and with first rows the length of the whole list.
  const readRows = async (boardTicketIds: string[]): Promise<{ tickets: TicketRow[]; listed?: number }> => {
    const cut = first ? { limit: first.limit, boardTicketIds } : {};
    const answer: unknown = meta
      ? await call("get_meta_workspace_tickets", first ? { args: cut } : undefined)
      : await call("get_workspace_tickets", { args: { workspaceId, ...cut } });
    if (!first || Array.isArray(answer)) return { tickets: asList<TicketRow>(answer).map(normaliseTicket) };
    const part = (answer ?? {}) as Partial<FirstRowsAnswer>;
    const rows = asList<TicketRow>(part.rows).map(normaliseTicket);
    return typeof part.total === "number" ? { tickets: rows, listed: part.total } : { tickets: rows };
  };
  // The whole list is asked for first (its read is the long one); the first rows wait for
  // the board's ids, which they must carry.
  const wholeRows = first ? null : readRows([]);
  // Rejections of the other reads wait until the rows have answered, as the rows' own would.
  wholeRows?.catch(() => undefined);
  if (meta) {
    // Every workspace's done lane, each under its own clear mode: the board MCP lists
    // without a workspace.
    let doneIds: string[] = [];
    try {
      if (wholeRows) await wholeRows;
      const done = await call("list_meta_done_ticket_ids", { args: { todayLocal: date } });
      doneIds = asList<string>(done?.ticketIds);
    } catch {
      // Counts as nothing done.
    }
    const rows = await (wholeRows ?? readRows(doneIds));
    return { ...rows, conflictAlerts: [], clearedTicketIds: doneIds, date };
  }

  if (wholeRows) await wholeRows;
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
  const rows = await (wholeRows ?? readRows(clearedTicketIds));
  if (clearPersistenceMode === "session") {
    return { ...rows, conflictAlerts, clearedTicketIds: "keep-session", doneTicketIds: clearedTicketIds, clearPersistenceMode, date };
  }
  return { ...rows, conflictAlerts, clearedTicketIds, clearPersistenceMode, date };
}

export const TICKET_LOAD_MEASURE = "vs:tickets-load";

/** A read of a workspace's first rows begun before the screen asked for it. */
export interface StartedFirstRows {
  workspaceId: string;
  data: Promise<TicketData>;
}

export interface TicketLoaderDeps {
  /** The workspace the screen shows now (read when a load answers). */
  activeWorkspaceId: () => string | null;
  dispatch: (action: MainAction) => void;
  read?: (workspaceId: string, first?: FirstRowsAsk) => Promise<TicketData>;
  /** An edit is shown whose write has not been sent yet (a title being typed). */
  hasUnsentEdits?: () => boolean;
  /** Settles once what was dispatched so far is painted. */
  afterPaint?: () => Promise<void>;
}

// How soon a load dropped for an unsent edit reads again.
const UNSENT_EDIT_RETRY_MS = 100;

// A page in a hidden window paints no frame; a wait for one ends after this.
const PAINT_WAIT_LIMIT_MS = 1000;

/** Settles after the next frame's paint (a task queued from a frame's callback runs after it), or the limit. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, PAINT_WAIT_LIMIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit);
        resolve();
      }, 0),
    );
  });
}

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
    const read = this.deps.read ?? readTicketData;
    await this.run(workspaceId, silent, () => read(workspaceId), false);
  }

  /**
   * Loads `workspaceId` in two steps: its first rows (with the board's), shown as soon as
   * they answer, then, once they are painted, the whole list in their place. The whole list
   * holds the first rows in the same order, so nothing on screen moves. `started` is a read
   * of the first rows asked for before the screen was there (none, or another workspace's:
   * they are read here).
   */
  async loadFirstRows(workspaceId: string, started?: Promise<StartedFirstRows | null> | null): Promise<void> {
    const read = this.deps.read ?? readTicketData;
    const own = () => read(workspaceId, { limit: FIRST_ROWS });
    this.setLoading(+1);
    try {
      const firstRows = async () => {
        const early = started ? await started : null;
        return early && early.workspaceId === workspaceId ? early.data : own();
      };
      // A failure here only costs the early rows: the whole list's read reports its own.
      await this.run(workspaceId, true, firstRows, true);
      // The whole list's answer takes the main thread a while: not before the first rows are out.
      await (this.deps.afterPaint ?? nextPaint)();
      if (this.deps.activeWorkspaceId() === workspaceId) await this.load(workspaceId, false);
    } finally {
      this.setLoading(-1);
    }
  }

  private setLoading(by: 1 | -1): void {
    this.pendingFull += by;
    if (by === 1 && this.pendingFull === 1) this.deps.dispatch({ type: "ticketsLoadingChanged", loading: true });
    if (by === -1 && this.pendingFull === 0) this.deps.dispatch({ type: "ticketsLoadingChanged", loading: false });
  }

  /** One read and, while it is still the newest for the workspace shown, its rows on screen; true when they were applied. */
  private async run(workspaceId: string, silent: boolean, read: () => Promise<TicketData>, partial: boolean): Promise<boolean> {
    const seq = ++this.issued;
    const editsAtStart = this.localEdits;
    if (!silent) this.setLoading(+1);
    const current = () => this.deps.activeWorkspaceId() === workspaceId && seq > this.applied;
    const started = performance.now();
    try {
      const data = await read();
      if (!current()) return false;
      if (this.localEdits !== editsAtStart) {
        // Read before an edit the screen already shows: putting it on screen would undo the
        // edit there until the next load. A load issued now sees the edit's write.
        void this.load(workspaceId, true);
        return false;
      }
      if (this.deps.hasUnsentEdits?.()) {
        // The rows cannot hold an edit that is not written yet: read again once it is.
        setTimeout(() => void this.load(workspaceId, true), UNSENT_EDIT_RETRY_MS);
        return false;
      }
      this.applied = seq;
      this.deps.dispatch({ type: "ticketDataLoaded", data });
      // Read by the benchmarks and the web inspector: one entry per applied load.
      try {
        performance.measure(TICKET_LOAD_MEASURE, { start: started, detail: { silent, partial, rows: data.tickets.length } });
      } catch {
        // An engine without measure options only loses the entry.
      }
      return true;
    } catch (err) {
      if (silent) {
        console.error(partial ? "Reading the first rows failed:" : "Silent ticket reload failed:", err);
        return false;
      }
      if (!current()) return false;
      this.applied = seq;
      this.deps.dispatch({ type: "ticketDataFailed" });
      toastError(errorMessage(err, "Failed to load tickets."));
      return false;
    } finally {
      if (!silent) this.setLoading(-1);
    }
  }
}
