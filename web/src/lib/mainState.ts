// The main screen's own state: one reducer, named actions. Hosted views get values and
// callbacks from MainScreen and never keep copies of this state.
import type { ConflictAlertRow, TicketCommentRow, TicketRow, WorkLogRow } from "./rows";

export type DockSide = "left" | "right";
export type NoteScope = "global" | "workspace";
export type SyncStatus = string;

export interface MainState {
  tickets: TicketRow[];
  ticketsLoading: boolean;
  /** The rows of the whole list while only its first rows are shown; else null. */
  ticketsListed: number | null;
  conflictAlerts: ConflictAlertRow[];
  clearedTicketIds: string[];
  /** The local day ("YYYY-MM-DD") each cleared id was cleared on or listed for. */
  clearedOn: Record<string, string>;
  /** Session mode: the back end's done lane (today's completions), shown beside the session's clears. */
  doneTicketIds: string[];
  clearPersistenceMode: string;
  syncStatus: SyncStatus;
  syncMessage: string | undefined;
  syncErrorMessage: string | undefined;
  /** The last error of each workspace whose sync has not gone through since. */
  workspaceSyncErrors: Record<string, string>;
  jiraReconnectNeeded: boolean;

  paletteOpen: boolean;
  searchQuery: string;
  highlightedTicketId: string | null;
  paletteValue: string | null;
  activeTicket: TicketRow | null;

  showStandupView: boolean;
  showManagerView: boolean;
  /** The stop-and-log dialog of the work timer. */
  showLogInput: boolean;
  manualWorkLogOpen: boolean;
  todayTrackDialogOpen: boolean;
  /** The ticket the Today-track dialog is for (the one T or the detail's button named). */
  todayTrackTicketId: string | null;
  assigneePickerOpen: boolean;
  newTaskDialogOpen: boolean;
  settingsOpen: boolean;
  aboutOpen: boolean;
  /** The notes panel. */
  brimelPaletteOpen: boolean;
  /** Set while a work timer runs: the ticket it runs for. */
  workTimerTicketId: string | null;
  /** When the running timer started, milliseconds on the local clock. */
  workTimerStartedAt: number | null;

  /** The open ticket's comments (oldest first) and work logs (newest first). */
  comments: TicketCommentRow[];
  commentDraft: string;
  syncCommentToProvider: boolean;
  ticketLogs: WorkLogRow[];

  standup: StandupState;

  notesDocked: boolean;
  brimelDockSide: DockSide;
  brimelDefaultNoteScope: NoteScope;
  pendingAttachNoteId: string | null;
  pendingAttachNoteTitle: string | null;
  notesEntryToOpen: string | null;
  flashMessage: string | null;
  focusJiraOauthOnOpen: boolean;
  tourRestartSignal: number;
}

export interface StandupState {
  /** The last composed text; empty until the first composition. */
  text: string;
  settingsLine: string;
  /** What the user typed into the two range inputs (local YYYY-MM-DDTHH:MM), nothing else. */
  rangeStart: string;
  rangeEnd: string;
  /** The window the last composition used, as UTC instants. */
  window: { start: string; end: string } | null;
}

export const initialMainState: MainState = {
  tickets: [],
  ticketsLoading: true,
  ticketsListed: null,
  conflictAlerts: [],
  clearedTicketIds: [],
  clearedOn: {},
  doneTicketIds: [],
  clearPersistenceMode: "day_boundary",
  syncStatus: "idle",
  syncMessage: undefined,
  syncErrorMessage: undefined,
  workspaceSyncErrors: {},
  jiraReconnectNeeded: false,
  paletteOpen: false,
  searchQuery: "",
  highlightedTicketId: null,
  paletteValue: null,
  activeTicket: null,
  showStandupView: false,
  showManagerView: false,
  showLogInput: false,
  manualWorkLogOpen: false,
  todayTrackDialogOpen: false,
  todayTrackTicketId: null,
  assigneePickerOpen: false,
  newTaskDialogOpen: false,
  settingsOpen: false,
  aboutOpen: false,
  brimelPaletteOpen: false,
  workTimerTicketId: null,
  workTimerStartedAt: null,
  comments: [],
  commentDraft: "",
  syncCommentToProvider: true,
  ticketLogs: [],
  standup: { text: "", settingsLine: "Timezone: local OS | Cutoff: 00:00", rangeStart: "", rangeEnd: "", window: null },
  notesDocked: false,
  brimelDockSide: "right",
  brimelDefaultNoteScope: "global",
  pendingAttachNoteId: null,
  pendingAttachNoteTitle: null,
  notesEntryToOpen: null,
  flashMessage: null,
  focusJiraOauthOnOpen: false,
  tourRestartSignal: 0,
};

/**
 * What the status pill shows: a running sync as it comes; otherwise a workspace's kept
 * error (the active workspace's first) before the last event's status.
 */
export function pillSyncState(
  state: Pick<MainState, "syncStatus" | "syncMessage" | "syncErrorMessage" | "workspaceSyncErrors">,
  activeWorkspaceId: string | null,
  liveWorkspaceIds?: readonly string[],
): { status: string; message: string | undefined; errorMessage: string | undefined } {
  // A workspace deleted since its error has no later pass to clear it.
  const live = Object.entries(state.workspaceSyncErrors).filter(([id]) => !liveWorkspaceIds || liveWorkspaceIds.includes(id));
  const kept = live.find(([id]) => id === activeWorkspaceId)?.[1] ?? live[0]?.[1];
  if (state.syncStatus !== "syncing" && state.syncStatus !== "error" && kept !== undefined) {
    return { status: "error", message: kept, errorMessage: kept };
  }
  return { status: state.syncStatus, message: state.syncMessage, errorMessage: state.syncErrorMessage };
}

/** Flags a hosted view may set on its own through `setFlag`. */
export type MainFlag =
  | "paletteOpen"
  | "showStandupView"
  | "showManagerView"
  | "showLogInput"
  | "manualWorkLogOpen"
  | "todayTrackDialogOpen"
  | "assigneePickerOpen"
  | "newTaskDialogOpen"
  | "settingsOpen"
  | "aboutOpen"
  | "brimelPaletteOpen"
  | "notesDocked"
  | "focusJiraOauthOnOpen";

/** What one load hands over; applied in one step so a list never mixes two loads. */
export interface TicketData {
  tickets: TicketRow[];
  conflictAlerts: ConflictAlertRow[];
  /** "session": keep the ids still listed without a lane; else the back end's list. */
  clearedTicketIds: string[] | "keep-session";
  /** With "keep-session": the back end's done lane (today's completions), shown as well. */
  doneTicketIds?: string[];
  /** Absent for "All Workspaces": the mode of the last single workspace stays. */
  clearPersistenceMode?: string;
  /** The local day the load read the board for. */
  date?: string;
  /** A read of the first rows only: the rows of the whole list. */
  listed?: number;
}

export type MainAction =
  | { type: "ticketDataLoaded"; data: TicketData }
  | { type: "ticketDataFailed" }
  | { type: "ticketsLoadingChanged"; loading: boolean }
  | { type: "workspaceCleared" }
  | { type: "workspaceSwitchStarted" }
  | { type: "syncStatusReceived"; status: string; message?: string | undefined; workspaceId?: string | undefined }
  | { type: "jiraReconnectNeededChanged"; needed: boolean }
  | { type: "setFlag"; flag: MainFlag; value: boolean }
  | { type: "todayTrackOpened"; ticketId: string }
  | { type: "paletteOpened" }
  | { type: "paletteClosed" }
  | { type: "searchQueryChanged"; query: string }
  | { type: "ticketHighlighted"; id: string | null }
  | { type: "paletteValueChanged"; value: string | null }
  | { type: "ticketOpened"; ticket: TicketRow }
  | { type: "ticketDetailLeft" }
  | { type: "secondaryViewsHidden" }
  | { type: "settingsOpened"; focusJiraOauth?: boolean }
  | { type: "managerViewShown" }
  | { type: "notesEntryRequested"; id: string | null }
  | { type: "pendingAttachNoteSet"; id: string | null; title: string | null }
  | { type: "pendingAttachNoteTitleLoaded"; id: string; title: string }
  | { type: "dockChanged"; docked: boolean }
  | { type: "dockSideChanged"; side: DockSide }
  | { type: "defaultNoteScopeChanged"; scope: NoteScope }
  | { type: "flashMessageChanged"; message: string | null }
  | { type: "workTimerChanged"; ticketId: string | null; startedAt?: number }
  | { type: "ticketPatched"; id: string; patch: Partial<TicketRow> }
  | { type: "ticketReplaced"; id: string; ticket: TicketRow }
  | { type: "activeTicketSet"; ticket: TicketRow | null }
  | { type: "clearedTicketIdsSet"; ids: string[]; today?: string }
  | { type: "commentsLoaded"; ticketId: string; comments: TicketCommentRow[] }
  | { type: "workLogsLoaded"; ticketId: string; logs: WorkLogRow[] }
  | { type: "commentDraftChanged"; text: string }
  | { type: "syncCommentToProviderChanged"; value: boolean }
  | { type: "standupChanged"; patch: Partial<StandupState> }
  | { type: "tourRestartRequested" }
  | { type: "tourStepPrepared"; openPalette: boolean };

const firstTicketId = (tickets: TicketRow[]) => tickets[0]?.id ?? null;

function withTickets(state: MainState, tickets: TicketRow[]): MainState {
  // A reload that drops the highlighted ticket moves the highlight to the first one.
  if (state.highlightedTicketId !== null && !tickets.some((t) => t.id === state.highlightedTicketId)) {
    const first = firstTicketId(tickets);
    const value = state.paletteValue === state.highlightedTicketId ? first : state.paletteValue;
    return { ...state, tickets, highlightedTicketId: first, paletteValue: state.paletteOpen ? value : null };
  }
  return { ...state, tickets };
}

export function mainReducer(state: MainState, action: MainAction): MainState {
  switch (action.type) {
    case "ticketDataLoaded": {
      const { data } = action;
      const session = data.clearedTicketIds === "keep-session";
      // A session clear lasts the day it was made: from the first load of a later day on,
      // the board is that day's, as every other program reads it.
      const sameDay = (id: string) => data.date === undefined || (state.clearedOn[id] ?? data.date) >= data.date;
      const cleared =
        data.clearedTicketIds === "keep-session"
          ? state.clearedTicketIds.filter((id) => sameDay(id) && data.tickets.some((t) => t.id === id && !t.local_track))
          : data.clearedTicketIds;
      const clearedOn: Record<string, string> = {};
      for (const id of cleared) {
        const on = data.clearedTicketIds === "keep-session" ? state.clearedOn[id] : data.date;
        if (on !== undefined) clearedOn[id] = on;
      }
      return {
        ...withTickets(state, data.tickets),
        ticketsListed: data.listed ?? null,
        conflictAlerts: data.conflictAlerts,
        clearedTicketIds: cleared,
        clearedOn,
        doneTicketIds: session ? (data.doneTicketIds ?? []) : [],
        clearPersistenceMode: data.clearPersistenceMode ?? state.clearPersistenceMode,
      };
    }
    case "ticketDataFailed":
      return { ...state, tickets: [], ticketsListed: null, conflictAlerts: [], clearedTicketIds: [], clearedOn: {}, doneTicketIds: [] };
    case "ticketsLoadingChanged":
      return state.ticketsLoading === action.loading ? state : { ...state, ticketsLoading: action.loading };
    case "workspaceCleared":
      return { ...state, tickets: [], ticketsListed: null, activeTicket: null, ticketsLoading: false, jiraReconnectNeeded: false };
    case "workspaceSwitchStarted":
      return {
        ...state,
        activeTicket: null,
        tickets: [],
        ticketsListed: null,
        highlightedTicketId: null,
        paletteValue: null,
        paletteOpen: false,
        showStandupView: false,
        showManagerView: false,
        showLogInput: false,
      };
    case "syncStatusReceived": {
      // A workspace's error stays until a later turn of that workspace ends without one.
      let errors = state.workspaceSyncErrors;
      if (action.workspaceId !== undefined && action.status === "error") {
        errors = { ...errors, [action.workspaceId]: action.message || "Sync error" };
      } else if (action.workspaceId !== undefined && action.status === "idle" && action.workspaceId in errors) {
        errors = { ...errors };
        delete errors[action.workspaceId];
      }
      return {
        ...state,
        syncStatus: action.status,
        syncMessage: action.message,
        syncErrorMessage: action.status === "error" ? action.message : undefined,
        workspaceSyncErrors: errors,
      };
    }
    case "jiraReconnectNeededChanged":
      return state.jiraReconnectNeeded === action.needed ? state : { ...state, jiraReconnectNeeded: action.needed };
    case "setFlag":
      if (action.flag === "paletteOpen") return mainReducer(state, { type: action.value ? "paletteOpened" : "paletteClosed" });
      return state[action.flag] === action.value ? state : { ...state, [action.flag]: action.value };
    case "todayTrackOpened":
      return { ...state, todayTrackDialogOpen: true, todayTrackTicketId: action.ticketId };
    case "paletteOpened": {
      if (state.paletteOpen) return state;
      const listed = state.tickets.some((t) => t.id === state.highlightedTicketId);
      if (state.activeTicket === null && !listed) {
        const first = firstTicketId(state.tickets);
        return { ...state, paletteOpen: true, highlightedTicketId: first, paletteValue: first };
      }
      return { ...state, paletteOpen: true };
    }
    case "paletteClosed":
      return { ...state, paletteOpen: false, paletteValue: null, showStandupView: false, showManagerView: false };
    case "searchQueryChanged":
      return { ...state, searchQuery: action.query };
    case "ticketHighlighted":
      // The list reports its highlight again on every pointer move: no change, no render.
      return state.highlightedTicketId === action.id && state.paletteValue === action.id
        ? state
        : { ...state, highlightedTicketId: action.id, paletteValue: action.id };
    case "paletteValueChanged":
      return state.paletteValue === action.value ? state : { ...state, paletteValue: action.value };
    case "ticketOpened": {
      const other = state.activeTicket?.id !== action.ticket.id;
      return {
        ...state,
        ...(other ? { comments: [], ticketLogs: [], commentDraft: "", syncCommentToProvider: true } : {}),
        activeTicket: action.ticket,
        highlightedTicketId: action.ticket.id,
        paletteValue: action.ticket.id,
      };
    }
    case "ticketDetailLeft":
      return {
        ...state,
        activeTicket: null,
        assigneePickerOpen: false,
        comments: [],
        ticketLogs: [],
        commentDraft: "",
        manualWorkLogOpen: false,
      };
    case "secondaryViewsHidden":
      return { ...state, showStandupView: false, showManagerView: false, showLogInput: false };
    case "settingsOpened":
      return {
        ...state,
        paletteOpen: false,
        paletteValue: null,
        showStandupView: false,
        showManagerView: false,
        showLogInput: false,
        settingsOpen: true,
        focusJiraOauthOnOpen: action.focusJiraOauth ?? state.focusJiraOauthOnOpen,
      };
    case "managerViewShown":
      return { ...state, showStandupView: false, showManagerView: true };
    case "notesEntryRequested":
      return { ...state, notesEntryToOpen: action.id };
    case "pendingAttachNoteSet":
      return { ...state, pendingAttachNoteId: action.id, pendingAttachNoteTitle: action.title };
    case "pendingAttachNoteTitleLoaded":
      // A title that arrives after another note became pending belongs to nobody.
      return state.pendingAttachNoteId === action.id ? { ...state, pendingAttachNoteTitle: action.title } : state;
    case "dockChanged":
      return { ...state, notesDocked: action.docked };
    case "dockSideChanged":
      return { ...state, brimelDockSide: action.side };
    case "defaultNoteScopeChanged":
      return { ...state, brimelDefaultNoteScope: action.scope };
    case "flashMessageChanged":
      return { ...state, flashMessage: action.message };
    case "workTimerChanged":
      return {
        ...state,
        workTimerTicketId: action.ticketId,
        workTimerStartedAt: action.ticketId === null ? null : (action.startedAt ?? state.workTimerStartedAt ?? Date.now()),
      };
    case "ticketPatched": {
      // An empty patch only marks a write as landed (the screen's loader reads again); a
      // patch that changes nothing keeps the list, so nothing that reads it renders again.
      const fields = Object.keys(action.patch) as (keyof TicketRow)[];
      const differs = (t: TicketRow) => t.id === action.id && fields.some((f) => t[f] !== action.patch[f]);
      if (fields.length === 0) return state;
      const inList = state.tickets.some(differs);
      const inDetail = state.activeTicket !== null && differs(state.activeTicket);
      if (!inList && !inDetail) return state;
      const patch = (t: TicketRow) => (t.id === action.id ? { ...t, ...action.patch } : t);
      return {
        ...state,
        tickets: inList ? state.tickets.map(patch) : state.tickets,
        activeTicket: inDetail ? patch(state.activeTicket!) : state.activeTicket,
      };
    }
    case "ticketReplaced":
      return { ...state, tickets: state.tickets.map((t) => (t.id === action.id ? action.ticket : t)) };
    case "activeTicketSet":
      return action.ticket === null ? mainReducer(state, { type: "ticketDetailLeft" }) : mainReducer(state, { type: "ticketOpened", ticket: action.ticket });
    case "clearedTicketIdsSet": {
      const clearedOn: Record<string, string> = {};
      for (const id of action.ids) {
        const on = state.clearedTicketIds.includes(id) ? state.clearedOn[id] : action.today;
        if (on !== undefined) clearedOn[id] = on;
      }
      return { ...state, clearedTicketIds: action.ids, clearedOn };
    }
    case "commentsLoaded":
      // An answer for a ticket that is no longer open belongs to nobody.
      return state.activeTicket?.id === action.ticketId ? { ...state, comments: action.comments } : state;
    case "workLogsLoaded":
      return state.activeTicket?.id === action.ticketId ? { ...state, ticketLogs: action.logs } : state;
    case "commentDraftChanged":
      return { ...state, commentDraft: action.text };
    case "syncCommentToProviderChanged":
      return { ...state, syncCommentToProvider: action.value };
    case "standupChanged":
      return { ...state, standup: { ...state.standup, ...action.patch } };
    case "tourRestartRequested":
      return { ...state, tourRestartSignal: state.tourRestartSignal + 1 };
    case "tourStepPrepared":
      return {
        ...state,
        paletteOpen: action.openPalette,
        paletteValue: action.openPalette ? state.paletteValue : null,
        showStandupView: false,
        showManagerView: false,
        showLogInput: false,
        activeTicket: null,
        searchQuery: "",
      };
  }
}
