// What the main screen needs first, asked for as the bundle runs instead of after React's
// first render (a quarter second at start at 10,000 tickets): the workspaces, the active
// one, and the first rows of the active workspace's list. Each is taken once, by the
// screen that would otherwise ask for it; a screen that finds nothing asks itself.
import { call } from "./commands";
import { isDesktopHost } from "./ipc";
import type { WorkspaceRow } from "./rows";
import { FIRST_ROWS, readTicketData, type StartedFirstRows } from "./ticketLoader";

type WorkspaceReads = Promise<[WorkspaceRow[], WorkspaceRow | null]>;

let begun = false;
let workspaces: WorkspaceReads | null = null;
let firstRows: Promise<StartedFirstRows | null> | null = null;

/** Starts the reads, once, when the page runs inside the program. */
export function beginStartReads(): void {
  if (begun || !isDesktopHost()) return;
  begun = true;
  const both: WorkspaceReads = Promise.all([call("get_all_workspaces"), call("get_active_workspace")]);
  // A rejection is the taker's to report; untaken, it is nobody's.
  both.catch(() => undefined);
  workspaces = both;
  // The workspace the screen will show when the stored one is live (else it picks one).
  firstRows = both.then(
    ([all, active]) => {
      if (!active || !Array.isArray(all) || !all.some((w) => w.id === active.id)) return null;
      const data = readTicketData(active.id, { limit: FIRST_ROWS });
      data.catch(() => undefined);
      return { workspaceId: active.id, data };
    },
    () => null,
  );
}

/** The workspaces and the active one as read at start; null once taken or when never begun. */
export function takeStartWorkspaces(): WorkspaceReads | null {
  const taken = workspaces;
  workspaces = null;
  return taken;
}

/** The first rows read at start, for the loader to check against the workspace it shows. */
export function takeStartFirstRows(): Promise<StartedFirstRows | null> | null {
  const taken = firstRows;
  firstRows = null;
  return taken;
}

beginStartReads();
