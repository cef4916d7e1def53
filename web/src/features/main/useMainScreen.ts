// The main screen's state and the operations the hosted features and the layout use:
// one reducer, the refs that event handlers and timers read, the store handle, and the
// actions (open a ticket, switch workspace, dock the notes, start the standup…).
import { useCallback, useMemo, useReducer, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { buildSettings } from "../../lib/buildSettings";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import { openUrl } from "../../lib/host";
import type { TicketRow } from "../../lib/rows";
import { toastError, toastInfo, toastWarning } from "../../lib/toast";
import type { PaletteRuntime } from "./palette/CommandPalette";
import { useNetworkOnline } from "../../lib/useNetworkOnline";
import { useWorkspace, type WorkspaceContextValue } from "../../components/WorkspaceContext";
import { openIssueInBrowser } from "../../lib/issueLinks";
import { PendingEditRegistry } from "../../lib/pendingEdits";
import type { MainStoreHandle } from "../../lib/mainStore";
import { mainSlots } from "../../lib/mainSlots";
import { initialMainState, mainReducer, type DockSide, type MainAction, type MainState, type NoteScope } from "../../lib/mainState";
import { createQueryStore } from "./queryStore";
import { TicketLoader } from "../../lib/ticketLoader";
import { hasUnsentTitle } from "../../lib/ticketWork";

export const SILENT_RELOAD_MS = 5000;
export const FLASH_MESSAGE_MS = 1400;
const DOCKED_KEY = "vorn.brimel.docked";
const DOCK_SIDE_KEY = "vorn.brimel.dock.side";

function readDockState(state: MainState): MainState {
  let side: DockSide = "right";
  let docked = false;
  try {
    side = localStorage.getItem(DOCK_SIDE_KEY) === "left" ? "left" : "right";
  } catch {
    // Unreadable storage: the right side.
  }
  try {
    docked = localStorage.getItem(DOCKED_KEY) === "1";
  } catch {
    // Ignored: undocked.
  }
  return { ...state, brimelDockSide: side, notesDocked: docked };
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A failed write only loses the preference.
  }
}

/** Reports a feature the call site needs but this build does not have yet. */
export function reportUnavailable(what: string): void {
  toastError(`${what} is not available in this build.`);
}

export function useMainScreen() {
  const ws = useWorkspace();
  const online = useNetworkOnline();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const slots = mainSlots();

  const [state, reduce] = useReducer(mainReducer, initialMainState, readDockState);
  // The palette's query lives beside the reducer: a keystroke renders the palette, not the
  // whole screen. The reducer's own copy of it stays as it started.
  const [query] = useState(() => createQueryStore());
  const dispatch = useCallback(
    (action: MainAction) => {
      if (action.type === "searchQueryChanged") {
        query.set(action.query);
        return;
      }
      reduce(action);
      if (action.type === "tourStepPrepared") query.set("");
    },
    [query],
  );
  const [standupBusy, setStandupBusy] = useState(false);
  const [tourStep, setTourStep] = useState<string | null>(null);
  const [notesColumnInPalette, setNotesColumnInPalette] = useState<HTMLElement | null>(null);
  const [notesColumnBesideCard, setNotesColumnBesideCard] = useState<HTMLElement | null>(null);
  const [paletteEditorHost, setPaletteEditorHost] = useState<HTMLElement | null>(null);
  const [providerPostBusyNoteId, setProviderPostBusyNoteId] = useState<string | null>(null);
  const [notesRevision, setNotesRevision] = useState(0);
  const [notesEditorSurfaceActive, setNotesEditorSurfaceActive] = useState(false);

  // Event handlers and timers read the latest values through these.
  // As of the last render, with the query as typed.
  const renderedRef = useRef(state);
  renderedRef.current = state;
  const stateRef = useMemo(
    () => ({
      get current(): MainState {
        const s = renderedRef.current;
        const typed = query.searchQuery();
        return s.searchQuery === typed ? s : { ...s, searchQuery: typed };
      },
    }),
    [query],
  );
  const wsRef = useRef<WorkspaceContextValue>(ws);
  wsRef.current = ws;
  const onlineRef = useRef(online);
  onlineRef.current = online;

  const inputRef = useRef<HTMLInputElement | null>(null);
  const runtime = useRef<PaletteRuntime>({ arrowNavigation: false, lastSearchChangeAt: 0, notesEditorSurfaceActive: false });
  const managerEscapeRef = useRef<(() => boolean) | null>(null);
  const brimelSearchFocusRef = useRef<(() => void) | null>(null);
  const coachModelRef = useRef<unknown>(null);
  const pendingEdits = useMemo(() => new PendingEditRegistry(), []);
  const loader = useMemo(
    () =>
      new TicketLoader({
        activeWorkspaceId: () => wsRef.current.activeWorkspaceId,
        dispatch,
        hasUnsentEdits: () => handleRef.current !== null && hasUnsentTitle(handleRef.current),
      }),
    [],
  );

  // ---- operations the hosted features use ----

  const handleRef = useRef<MainStoreHandle | null>(null);

  const reloadActive = useCallback(
    (silent: boolean) => {
      const id = wsRef.current.activeWorkspaceId;
      return id ? loader.load(id, silent) : Promise.resolve();
    },
    [loader],
  );

  const focusPaletteInput = useCallback(() => {
    setTimeout(() => inputRef.current?.focus(), 10);
  }, []);
  const focusInputAtEnd = useCallback(() => {
    setTimeout(() => {
      const input = inputRef.current;
      if (!input) return;
      input.focus();
      const end = input.value.length;
      input.setSelectionRange(end, end);
    }, 20);
  }, []);

  const showFlashMessage = useCallback((text: string) => {
    dispatch({ type: "flashMessageChanged", message: text });
    // Each message's timer clears whatever is shown by then.
    setTimeout(() => dispatch({ type: "flashMessageChanged", message: null }), FLASH_MESSAGE_MS);
  }, []);

  if (handleRef.current === null) {
    handleRef.current = {
      getState: () => stateRef.current,
      // A local edit makes any load already under way stale (it may have read the rows
      // before the edit's write); the loader drops its answer and reads again.
      dispatch: (action: MainAction) => {
        if (action.type === "ticketPatched" || action.type === "clearedTicketIdsSet") loader.noteLocalEdit();
        dispatch(action);
      },
      activeWorkspaceId: () => wsRef.current.activeWorkspaceId,
      activeWorkspace: () => wsRef.current.activeWorkspace,
      workspaces: () => wsRef.current.workspaces,
      isMetaMode: () => wsRef.current.isMetaMode,
      isOnline: () => onlineRef.current,
      reload: (silent) => reloadActive(silent),
      showFlashMessage,
      focusPaletteInput,
      pendingEdits,
    };
  }
  const storeHandle = () => handleRef.current!;
  const storeValue = useMemo(() => ({ handle: handleRef.current!, state }), [state]);

  const selectWorkspace = useCallback(
    (id: string) => {
      dispatch({ type: "workspaceSwitchStarted" });
      focusPaletteInput();
      const same = id === wsRef.current.activeWorkspaceId;
      wsRef.current.setWorkspace(id).then(
        () => {
          // The id does not change, so the trigger on it would not load again.
          if (same) void loader.load(id, false);
        },
        (err: unknown) => toastError(errorMessage(err, "Failed to switch workspace")),
      );
    },
    [focusPaletteInput, loader],
  );

  // A new task is off the Today board, so the board would not show it: the palette lists it
  // by its key, highlighted as if the arrows had reached it, so T acts on it at once.
  const showCreatedTask = useCallback(
    (ticket: TicketRow) => {
      void reloadActive(true).then(() => {
        dispatch({ type: "searchQueryChanged", query: ticket.external_key });
        dispatch({ type: "ticketHighlighted", id: ticket.id });
        runtime.current.arrowNavigation = true;
        runtime.current.lastSearchChangeAt = 0;
        showFlashMessage(`Created ${ticket.external_key} — T puts it on Today`);
        focusInputAtEnd();
      });
    },
    [reloadActive, showFlashMessage, focusInputAtEnd],
  );

  const openTicket = useCallback((ticket: TicketRow) => {
    dispatch({ type: "secondaryViewsHidden" });
    dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
    dispatch({ type: "ticketOpened", ticket });
    dispatch({ type: "paletteOpened" });
  }, []);

  const openTicketByLookup = useCallback(
    async (raw: string) => {
      const lookup = raw.trim();
      if (lookup === "") {
        console.warn("[vorn-sorvel] navigate-ticket missing ticket id");
        toastWarning("Open ticket link had no ticket id.");
        return;
      }
      try {
        const ticket = await call("find_ticket_by_lookup", { args: { lookup } });
        if (!ticket) {
          console.warn("[vorn-sorvel] navigate-ticket lookup miss", lookup);
          toastWarning(`Ticket ${lookup} not found in local Sorvel DB.`);
          dispatch({ type: "paletteOpened" });
          return;
        }
        openTicket(ticket);
      } catch (err) {
        console.error("[vorn-sorvel] navigate-ticket failed", err);
        toastError(errorMessage(err, `Failed to open ticket ${lookup}.`));
      }
    },
    [openTicket],
  );

  const dockQuietly = useCallback(() => {
    store(DOCKED_KEY, "1");
    dispatch({ type: "dockChanged", docked: true });
  }, []);
  const requestDock = useCallback(() => {
    dockQuietly();
    dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: false });
  }, [dockQuietly]);
  const requestUndock = useCallback(() => {
    store(DOCKED_KEY, "0");
    dispatch({ type: "dockChanged", docked: false });
    dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: true });
  }, []);
  const setDockSide = useCallback((side: DockSide) => {
    store(DOCK_SIDE_KEY, side);
    dispatch({ type: "dockSideChanged", side });
  }, []);
  const setDefaultNoteScope = useCallback((scope: NoteScope) => {
    dispatch({ type: "defaultNoteScopeChanged", scope });
    call("save_brimel_default_note_scope", { args: { scope } }).catch((err: unknown) =>
      toastError(errorMessage(err, "Could not save Brimel note scope.")),
    );
  }, []);

  const focusNotesSearch = useCallback(() => {
    if (brimelSearchFocusRef.current) brimelSearchFocusRef.current();
    else document.querySelector<HTMLElement>("[data-brimel-cmdk-input]")?.focus();
  }, []);

  const openNotesPanel = useCallback(() => {
    if (!mainSlots().NotesPanel) {
      reportUnavailable("The Brimel notes panel");
      return;
    }
    dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: true });
  }, []);

  const requestSync = useCallback(() => {
    call("request_sync_now").then(
      () =>
        toastInfo(
          onlineRef.current
            ? "Sync started — watch the status bar for progress."
            : "Sync requested — will run when you are back online.",
        ),
      (err: unknown) => toastError(typeof err === "string" ? err : "Could not request sync"),
    );
  }, []);

  const generateStandup = useCallback(() => {
    const generate = mainSlots().generateStandup;
    if (!generate) {
      reportUnavailable("Daily standup generation");
      return;
    }
    setStandupBusy(true);
    generate(storeHandle())
      .catch((err: unknown) => toastError(errorMessage(err, "Failed to generate the standup.")))
      .finally(() => setStandupBusy(false));
  }, []);

  const closeDay = useCallback(() => {
    const run = mainSlots().closeDay;
    if (!run) {
      reportUnavailable("Close day");
      return;
    }
    run(storeHandle()).catch((err: unknown) => toastError(errorMessage(err, "Failed to close the day.")));
  }, []);

  const startWork = useCallback((ticket: TicketRow) => {
    const start = mainSlots().startWorkTimer;
    if (!start) {
      reportUnavailable("The work timer");
      return;
    }
    start(storeHandle(), ticket);
  }, []);

  const openSettings = useCallback((focusJiraOauth?: boolean) => {
    dispatch({ type: "settingsOpened", ...(focusJiraOauth ? { focusJiraOauth } : {}) });
    if (!mainSlots().SettingsDialog) reportUnavailable("The settings dialog");
  }, []);

  const openAbout = useCallback(() => {
    dispatch({ type: "paletteClosed" });
    dispatch({ type: "setFlag", flag: "showStandupView", value: false });
    dispatch({ type: "setFlag", flag: "showLogInput", value: false });
    dispatch({ type: "setFlag", flag: "aboutOpen", value: true });
  }, []);

  const openBrimelFromPalette = useCallback(() => {
    dispatch({ type: "paletteClosed" });
    dispatch({ type: "secondaryViewsHidden" });
    if (stateRef.current.notesDocked) setTimeout(focusNotesSearch, 0);
    else openNotesPanel();
  }, [focusNotesSearch, openNotesPanel]);

  const openNote = useCallback(
    (id: string) => {
      dispatch({ type: "secondaryViewsHidden" });
      if (!stateRef.current.notesDocked) dockQuietly();
      openNotesPanel();
      requestAnimationFrame(() => dispatch({ type: "notesEntryRequested", id }));
    },
    [dockQuietly, openNotesPanel],
  );

  const postNoteToProvider = useCallback(
    async (noteId: string, ticket: TicketRow) => {
      setProviderPostBusyNoteId(noteId);
      try {
        const result = await call("post_brimel_note_provider_link", { args: { noteId, ticketId: ticket.id } });
        const detail = typeof result?.detail === "string" ? result.detail.trim() : "";
        showFlashMessage(detail !== "" ? detail : "Posted note link");
      } catch (err) {
        showFlashMessage(errorMessage(err, "Provider post failed"));
        throw err;
      } finally {
        setProviderPostBusyNoteId(null);
      }
    },
    [showFlashMessage],
  );

  const attachNoteToTicket = useCallback(
    async (noteId: string, ticket: TicketRow) => {
      const key = ticket.external_key;
      try {
        await call("set_brimel_note_ticket", { args: { noteId, ticketKey: key } });
      } catch (err) {
        showFlashMessage(errorMessage(err, "Failed to link note"));
        throw err;
      }
      setNotesRevision((n) => n + 1);
      showFlashMessage(`Linked note to ${key}`);
    },
    [showFlashMessage],
  );

  const openQuickstart = useCallback(() => {
    openUrl(buildSettings.quickstartUrl).catch((err: unknown) =>
      toastError(errorMessage(err, "Failed to open the quickstart guide.")),
    );
  }, []);

  const openIssue = useCallback((ticket: TicketRow) => void openIssueInBrowser(ticket, wsRef.current.workspaces), []);

  return {
    ws, online, navigate, params, slots, state,
    query, dispatch, standupBusy, setStandupBusy, tourStep, setTourStep, notesColumnInPalette,
    setNotesColumnInPalette, notesColumnBesideCard, setNotesColumnBesideCard, paletteEditorHost, setPaletteEditorHost, providerPostBusyNoteId,
    setProviderPostBusyNoteId, notesRevision, setNotesRevision, notesEditorSurfaceActive, setNotesEditorSurfaceActive, stateRef,
    wsRef, onlineRef, inputRef, runtime, managerEscapeRef, brimelSearchFocusRef,
    coachModelRef, pendingEdits, loader, handleRef, reloadActive, focusPaletteInput,
    focusInputAtEnd, showFlashMessage, storeHandle, storeValue, selectWorkspace, showCreatedTask,
    openTicket, openTicketByLookup, dockQuietly, requestDock, requestUndock, setDockSide,
    setDefaultNoteScope, focusNotesSearch, openNotesPanel, requestSync, generateStandup, closeDay,
    startWork, openSettings, openAbout, openBrimelFromPalette, openNote, postNoteToProvider,
    attachNoteToTicket, openQuickstart, openIssue,
  };
}

export type MainScreenModel = ReturnType<typeof useMainScreen>;
