// The main screen at "/app": owner of the main window's state (one reducer), the ticket
// loads and their triggers, the live events and deep links, the window close and quit
// flush, the shortcuts, and the layout that hosts the palette and the other features.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { AboutDialog } from "../../components/AboutDialog";
import { LoadingScreen } from "../../components/LoadingScreen";
import { buildSettings } from "../../lib/buildSettings";
import { call, DEEP_LINK_EVENTS, isDeepLinkEvent, on, type DeepLinkEvent, type Events } from "../../lib/commands";
import { errorMessage, missingCommand } from "../../lib/errors";
import { hideWindow, onCloseRequested, openUrl, setCloseInterception } from "../../lib/host";
import type { UnlistenFn } from "../../lib/ipc";
import { isMarketingCaptureQuery } from "../../lib/marketingCapture";
import { hasWindowsTitleBar, isMacPlatform, keyLabels } from "../../lib/platform";
import { providerDisplayName } from "../../lib/providers";
import type { TicketRow } from "../../lib/rows";
import { toastError, toastInfo, toastWarning } from "../../lib/toast";
import { CommandPalette, type PaletteRuntime } from "./palette/CommandPalette";
import { isSearchEmpty } from "./palette/query";
import { setQuitFlushHook } from "../../lib/desktopShell";
import { useNetworkOnline } from "../../lib/useNetworkOnline";
import { useWorkspace, type WorkspaceContextValue } from "../../components/WorkspaceContext";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { renderGate } from "./gate";
import { issueUrl, openIssueInBrowser } from "../../lib/issueLinks";
import { MainCard } from "./MainCard";
import { CLOSE_FLUSH_LIMIT_MS, PendingEditRegistry, PendingEditsContext, raceTimeout } from "../../lib/pendingEdits";
import { findShortcutTicketId, useMainShortcuts, type ShortcutAction, type ShortcutState } from "./shortcuts";
import { MainStoreContext, type MainStoreHandle } from "../../lib/mainStore";
import { NotesHostContext, type NotesHost } from "../../lib/notesHost";
import { mainSlots, Slot } from "../../lib/mainSlots";
import { initialMainState, mainReducer, pillSyncState, type DockSide, type MainState, type NoteScope } from "../../lib/mainState";
import { TicketLoader } from "../../lib/ticketLoader";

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
function reportUnavailable(what: string): void {
  toastError(`${what} is not available in this build.`);
}

/** Listens to `name`; a registration that throws is logged and leaves the event unheard. */
function listenLogged<E extends keyof Events>(
  name: E,
  handler: (payload: Events[E]) => void,
  failure: string,
  into: UnlistenFn[],
): void {
  try {
    into.push(on(name, handler));
  } catch (err) {
    console.error(failure, err);
  }
}

export function MainScreen() {
  const ws = useWorkspace();
  const online = useNetworkOnline();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const slots = mainSlots();

  const [state, dispatch] = useReducer(mainReducer, initialMainState, readDockState);
  const [standupBusy, setStandupBusy] = useState(false);
  const [tourStep, setTourStep] = useState<string | null>(null);
  const [notesColumnInPalette, setNotesColumnInPalette] = useState<HTMLElement | null>(null);
  const [notesColumnBesideCard, setNotesColumnBesideCard] = useState<HTMLElement | null>(null);
  const [paletteEditorHost, setPaletteEditorHost] = useState<HTMLElement | null>(null);
  const [providerPostBusyNoteId, setProviderPostBusyNoteId] = useState<string | null>(null);
  const [notesRevision, setNotesRevision] = useState(0);
  const [notesEditorSurfaceActive, setNotesEditorSurfaceActive] = useState(false);

  // Event handlers and timers read the latest values through these.
  const stateRef = useRef(state);
  stateRef.current = state;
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
    () => new TicketLoader({ activeWorkspaceId: () => wsRef.current.activeWorkspaceId, dispatch }),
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
      dispatch,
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

  // ---- what loads when ----

  const activeId = ws.activeWorkspaceId;
  useEffect(() => {
    if (!activeId) {
      dispatch({ type: "workspaceCleared" });
      return;
    }
    dispatch({ type: "jiraReconnectNeededChanged", needed: false });
    void loader.load(activeId, false);
    // Restarted with every workspace change.
    const timer = setInterval(() => void loader.load(activeId, true), SILENT_RELOAD_MS);
    return () => clearInterval(timer);
  }, [activeId, loader]);

  // ---- live events ----

  useEffect(() => {
    const off: UnlistenFn[] = [];
    const jiraOrMeta = () => wsRef.current.isJiraMode || wsRef.current.isMetaMode;
    listenLogged(
      "sync-status",
      (payload) => {
        const status = typeof payload?.status === "string" ? payload.status : "idle";
        const message = typeof payload?.message === "string" ? payload.message : undefined;
        const workspaceId = typeof payload?.workspaceId === "string" ? payload.workspaceId : undefined;
        dispatch({ type: "syncStatusReceived", status, message, workspaceId });
        // One workspace's turn ending is not the end of the pass: the pass's own "idle" reloads.
        if (status === "idle" && workspaceId === undefined) void reloadActive(true);
      },
      "Failed to listen for sync status:",
      off,
    );
    listenLogged(
      "jira-rate-limited",
      () => {
        if (jiraOrMeta()) toastWarning("Jira rate limit reached. Pausing sync temporarily.");
      },
      "Failed to listen for Jira rate limits:",
      off,
    );
    const authEvent = (needed: boolean) => (payload: { workspaceId?: string } | null) => {
      const w = wsRef.current;
      if (!(w.isJiraMode || w.isMetaMode)) return;
      const id = payload && typeof payload.workspaceId === "string" ? payload.workspaceId : undefined;
      const concerns =
        id === undefined ||
        id === w.activeWorkspaceId ||
        (w.isMetaMode && w.workspaces.some((x) => x.id === id && x.provider_type === "jira"));
      if (!concerns) return;
      dispatch({ type: "jiraReconnectNeededChanged", needed });
      void reloadActive(true);
    };
    listenLogged("jira-auth-revoked", authEvent(true), "Failed to listen for Jira auth events:", off);
    listenLogged("jira-auth-refreshed", authEvent(false), "Failed to listen for Jira auth events:", off);
    listenLogged(
      "oauth-success",
      () => {
        dispatch({ type: "jiraReconnectNeededChanged", needed: false });
        void reloadActive(true);
      },
      "Failed to listen for OAuth success:",
      off,
    );
    listenLogged(
      "vorn-sorvel:summon-palette",
      () => {
        dispatch({ type: "paletteOpened" });
        focusPaletteInput();
      },
      "Failed to listen for summon palette event:",
      off,
    );
    return () => {
      for (const u of off.splice(0)) u();
    };
  }, [reloadActive, focusPaletteInput]);

  // ---- deep links: listen to all three, then take what was queued before ----

  const handleDeepLink = useCallback(
    (event: DeepLinkEvent, payload: unknown) => {
      const text = typeof payload === "string" ? payload.trim() : "";
      if (event === "vorn-sorvel:navigate-ticket") {
        void openTicketByLookup(text);
        return;
      }
      if (text === "") return;
      dispatch({ type: "secondaryViewsHidden" });
      dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
      if (event === "vorn-sorvel:navigate-brimel") {
        dispatch({ type: "notesEntryRequested", id: text });
        dockQuietly();
        openNotesPanel();
        dispatch({ type: "paletteOpened" });
        return;
      }
      dispatch({ type: "pendingAttachNoteSet", id: text, title: null });
      dispatch({ type: "paletteOpened" });
      call("get_brimel_entry", { args: { id: text } }).then(
        (note) => {
          const title = typeof note?.title === "string" ? note.title.trim() : "";
          if (title !== "") dispatch({ type: "pendingAttachNoteTitleLoaded", id: text, title });
        },
        (err: unknown) => {
          if (missingCommand(err)) console.error("The pending note's title cannot be read:", err);
        },
      );
    },
    [openTicketByLookup, dockQuietly, openNotesPanel],
  );
  const handleDeepLinkRef = useRef(handleDeepLink);
  handleDeepLinkRef.current = handleDeepLink;

  useEffect(() => {
    let mounted = true;
    const off: UnlistenFn[] = [];
    try {
      for (const name of DEEP_LINK_EVENTS) {
        off.push(on(name, (payload) => mounted && handleDeepLinkRef.current(name, payload)));
      }
    } catch (err) {
      console.error("Failed to listen for deep links:", err);
      for (const u of off.splice(0)) u();
      return;
    }
    call("drain_pending_deep_links").then(
      (queued) => {
        if (!mounted || !Array.isArray(queued)) return;
        for (const entry of queued) {
          if (entry && isDeepLinkEvent(entry.event)) handleDeepLinkRef.current(entry.event, entry.payload);
        }
      },
      (err: unknown) => console.error("Failed to drain pending deep links:", err),
    );
    return () => {
      mounted = false;
      for (const u of off.splice(0)) u();
    };
  }, []);

  // ---- settings row: default note scope ----

  useEffect(() => {
    call("get_app_settings").then(
      (row) =>
        dispatch({
          type: "defaultNoteScopeChanged",
          scope: row?.brimel_default_note_scope === "workspace" ? "workspace" : "global",
        }),
      () => undefined,
    );
  }, []);

  // ---- window close and quit ----

  useEffect(() => {
    let mounted = true;
    let closeInProgress = false;
    let off: UnlistenFn | null = null;
    const onClose = async () => {
      if (!mounted || closeInProgress) return;
      closeInProgress = true;
      try {
        await raceTimeout(pendingEdits.flush(), CLOSE_FLUSH_LIMIT_MS);
        try {
          await hideWindow();
        } catch (err) {
          console.error("Close flush or hide failed:", err);
          try {
            await hideWindow();
          } catch (again) {
            console.error("Failed to hide window after flush error:", again);
          }
        }
      } finally {
        closeInProgress = false;
      }
    };
    try {
      off = onCloseRequested(() => void onClose());
      setCloseInterception(true).catch((err: unknown) => {
        console.error("Failed to register close-requested listener:", err);
      });
    } catch (err) {
      console.error("Failed to register close-requested listener:", err);
    }
    setQuitFlushHook(() => raceTimeout(pendingEdits.flush(), CLOSE_FLUSH_LIMIT_MS));
    return () => {
      mounted = false;
      off?.();
      if (off) setCloseInterception(false).catch(() => undefined);
      setQuitFlushHook(null);
    };
  }, [pendingEdits]);

  // ---- keyboard ----

  const readShortcutState = useCallback((focused: Element | null): ShortcutState => {
    const s = stateRef.current;
    const w = wsRef.current;
    const ticketId = findShortcutTicketId(focused, s.highlightedTicketId);
    const ticket = ticketId ? s.tickets.find((t) => t.id === ticketId) : undefined;
    const onList = s.paletteOpen && !s.activeTicket && !s.showStandupView && !s.showManagerView && !s.showLogInput;
    return {
      isMac: isMacPlatform(),
      paletteOpen: s.paletteOpen,
      paletteOnList: onList,
      arrowNavigation: runtime.current.arrowNavigation,
      sinceSearchChange: Date.now() - runtime.current.lastSearchChangeAt,
      searchEmpty: isSearchEmpty(s.searchQuery),
      localMode: w.isLocalMode,
      hasActiveWorkspace: w.activeWorkspaceId !== null,
      workspaceIds: w.workspaces.map((x) => x.id),
      activeWorkspaceId: w.activeWorkspaceId,
      detailShown: s.paletteOpen && s.activeTicket !== null,
      detailProvider: s.activeTicket?.provider_type ?? null,
      detailInConflict: s.activeTicket?.sync_status === "conflict",
      standupShown: s.showStandupView,
      managerShown: s.showManagerView,
      workTimerRunning: s.workTimerTicketId !== null,
      stopAndLogOpen: s.showLogInput,
      manualWorkLogOpen: s.manualWorkLogOpen,
      todayTrackOpen: s.todayTrackDialogOpen,
      assigneePickerOpen: s.assigneePickerOpen,
      newTaskOpen: s.newTaskDialogOpen,
      notesDocked: s.notesDocked,
      notesPanelOpen: s.brimelPaletteOpen,
      notesEditorSurfaceActive: runtime.current.notesEditorSurfaceActive,
      shortcutTicketId: ticket ? ticket.id : null,
      shortcutTicketHasUrl: ticket ? issueUrl(ticket, w.workspaces) !== null : false,
    };
  }, []);

  const runShortcut = useCallback(
    (action: ShortcutAction) => {
      const s = stateRef.current;
      const ticketById = (id: string) => s.tickets.find((t) => t.id === id);
      switch (action.kind) {
        case "togglePalette":
          if (s.paletteOpen) dispatch({ type: "paletteClosed" });
          else dispatch({ type: "paletteOpened" });
          return;
        case "focusNotesEditor": {
          const host = document.querySelector<HTMLElement>("[data-vorn-brimel-main-host]");
          (host?.querySelector<HTMLElement>("[data-brimel-editor-first-focus]") ?? host)?.focus();
          return;
        }
        case "notes":
          if (s.notesDocked) {
            dispatch({ type: "paletteOpened" });
            setTimeout(focusNotesSearch, 0);
          } else if (s.brimelPaletteOpen) focusNotesSearch();
          else openNotesPanel();
          return;
        case "openSettings":
          openSettings();
          return;
        case "selectWorkspace":
          selectWorkspace(action.workspaceId);
          return;
        case "commandMode":
          dispatch({ type: "searchQueryChanged", query: ">" });
          focusInputAtEnd();
          return;
        case "closeAssigneePicker":
          dispatch({ type: "setFlag", flag: "assigneePickerOpen", value: false });
          return;
        case "hideStandup":
          dispatch({ type: "setFlag", flag: "showStandupView", value: false });
          return;
        case "openStopAndLog":
          dispatch({ type: "setFlag", flag: "showLogInput", value: true });
          return;
        case "leaveDetail":
          dispatch({ type: "ticketDetailLeft" });
          focusPaletteInput();
          return;
        case "startWork": {
          const t = ticketById(action.ticketId);
          if (t) startWork(t);
          dispatch({ type: "setFlag", flag: "showLogInput", value: false });
          return;
        }
        case "toggleAssigneePicker":
          dispatch({ type: "setFlag", flag: "assigneePickerOpen", value: !s.assigneePickerOpen });
          return;
        case "newTask":
          dispatch({ type: "setFlag", flag: "newTaskDialogOpen", value: true });
          return;
        case "copyIssueUrl": {
          const t = ticketById(action.ticketId);
          const url = t ? issueUrl(t, wsRef.current.workspaces) : null;
          if (url) {
            navigator.clipboard?.writeText(url).then(
              () => showFlashMessage("Issue URL copied"),
              (err: unknown) => console.error("Copying the issue URL failed:", err),
            );
          }
          return;
        }
        case "openIssue": {
          const t = s.activeTicket ?? s.tickets.find((x) => x.id === s.paletteValue);
          if (t) openIssue(t);
          return;
        }
        case "detailSection": {
          const section = document.getElementById(action.section);
          if (!section) return;
          section.scrollIntoView({ behavior: "smooth", block: "start" });
          section.querySelector<HTMLElement>("h3")?.focus({ preventScroll: true });
          return;
        }
        case "todayTrack":
          // For the ticket the key acted on: a focused board card wins over the palette's highlight.
          dispatch({ type: "todayTrackOpened", ticketId: action.ticketId });
          return;
        case "cycleStatus":
          // The status change belongs to the ticket views.
          if (mainSlots().cycleStatus) mainSlots().cycleStatus!(storeHandle(), action.ticketId);
          else reportUnavailable("Changing the status from the keyboard");
          return;
        case "focusSearch":
          focusPaletteInput();
          return;
      }
    },
    [focusNotesSearch, openNotesPanel, openSettings, selectWorkspace, focusInputAtEnd, focusPaletteInput, startWork, showFlashMessage, openIssue],
  );

  useMainShortcuts(readShortcutState, (action) => {
    runShortcut(action);
  });

  // ---- the screenshot run (a slot fixed at start-up, so the hook order never changes) ----

  const marketingHook = slots.useMarketingCapture;
  const marketingRunning = marketingHook
    ? marketingHook({
        isBootstrapComplete: ws.isBootstrapComplete,
        activeWorkspaceId: ws.activeWorkspaceId,
        tickets: state.tickets,
        fetchActiveTickets: (id) => loader.load(id, false),
        refreshWorkspaces: () => wsRef.current.refreshWorkspaces(),
        switchWorkspace: (id) => wsRef.current.setWorkspace(id),
        setPaletteOpen: (open) => dispatch({ type: open ? "paletteOpened" : "paletteClosed" }),
        setShowStandupView: (value) => dispatch({ type: "setFlag", flag: "showStandupView", value }),
        setShowManagerView: (value) => dispatch({ type: "setFlag", flag: "showManagerView", value }),
        setShowLogInput: (value) => dispatch({ type: "setFlag", flag: "showLogInput", value }),
        setSettingsOpen: (value) => dispatch({ type: "setFlag", flag: "settingsOpen", value }),
        // Opening goes through the panel's own opener, which reports a build without the panel.
        setBrimelPaletteOpen: (value) =>
          value ? openNotesPanel() : dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: false }),
        setActiveTicket: (ticket) => dispatch(ticket ? { type: "ticketOpened", ticket } : { type: "ticketDetailLeft" }),
        setSearchQuery: (query) => dispatch({ type: "searchQueryChanged", query }),
        generateStandup: async () => {
          const generate = mainSlots().generateStandup;
          if (!generate) {
            reportUnavailable("Daily standup generation");
            return;
          }
          await generate(storeHandle()).catch((err: unknown) =>
            toastError(errorMessage(err, "Failed to generate the standup.")),
          );
        },
      })
    : false;
  const marketingCapture = isMarketingCaptureQuery(params) || marketingRunning;

  // ---- render gate ----

  const gate = renderGate({
    isBootstrapComplete: ws.isBootstrapComplete,
    activeWorkspace: ws.activeWorkspace,
    workspaces: ws.workspaces,
    marketingCapture,
  });
  useEffect(() => {
    if (gate === "setup") navigate("/setup", { replace: true });
  }, [gate, navigate]);

  if (gate === "loading") return <LoadingScreen />;
  if (gate === "setup") return null;
  if (gate === "capture-wait") {
    return (
      <div className="flex min-h-screen items-center justify-center bg-[#0a0a0a] text-sm text-slate-300">
        Preparing marketing capture…
      </div>
    );
  }

  // ---- main layout ----

  const labels = keyLabels(isMacPlatform());
  const realWorkspaces = ws.workspaces.filter((w) => w.id !== META_WORKSPACE_ID);
  const settingsWorkspace = ws.isMetaMode ? (realWorkspaces[0] ?? null) : ws.activeWorkspace;
  const detailProvider = state.activeTicket?.provider_type;
  const pill = pillSyncState(state, ws.activeWorkspaceId);
  const syncLabel =
    detailProvider && detailProvider !== "local"
      ? providerDisplayName(detailProvider)
      : ws.isLinearMode
        ? "Linear"
        : ws.isJiraMode
          ? "Jira"
          : null;
  const syncActionText = syncLabel ? `Sync with ${syncLabel} now` : "Sync now";
  const docked = state.notesDocked;
  const dockSide = state.brimelDockSide;
  const detail = state.activeTicket;
  const notesHost: NotesHost = {
    openNoteInPanel: openNote,
    pendingAttachNoteId: state.pendingAttachNoteId,
    pendingAttachNoteTitle: state.pendingAttachNoteTitle,
    dismissPendingNote: () => dispatch({ type: "pendingAttachNoteSet", id: null, title: null }),
    flash: showFlashMessage,
    online,
    workspaceId: ws.activeWorkspaceId && ws.activeWorkspaceId !== META_WORKSPACE_ID ? ws.activeWorkspaceId : null,
    postBusyNoteId: providerPostBusyNoteId,
    postNoteToProvider,
    notesRevision,
    notesChanged: () => setNotesRevision((n) => n + 1),
  };

  const closeSettings = () => {
    dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
    dispatch({ type: "setFlag", flag: "focusJiraOauthOnOpen", value: false });
    dispatch({ type: "paletteOpened" });
    focusPaletteInput();
  };
  const prepareTourStep = (step: string) => {
    if (step === "workspace") dispatch({ type: "tourStepPrepared", openPalette: false });
    else if (step === "palette_search" || step === "palette_board" || step === "palette_footer") {
      dispatch({ type: "tourStepPrepared", openPalette: true });
    }
  };

  const notesColumnBeside =
    docked && !state.paletteOpen ? (
      <div
        ref={setNotesColumnBesideCard}
        data-vorn-brimel-dock=""
        className={`min-w-[24rem] lg:w-[clamp(24rem,38vw,28rem)] border-white/10 ${dockSide === "left" ? "lg:border-r" : "lg:border-l"}`}
      />
    ) : null;

  return (
    <PendingEditsContext.Provider value={pendingEdits}>
      <MainStoreContext.Provider value={storeValue}>
      <NotesHostContext.Provider value={notesHost}>
      <div className="flex min-h-screen items-center justify-center bg-[#0a0a0a] p-4 text-slate-100 sm:p-6">
        <div
          className={`flex flex-col gap-4 ${
            docked ? "w-[min(96rem,100vw-0.75rem)] lg:flex-row" : "w-[min(72rem,100vw-3rem)]"
          }`}
        >
          {dockSide === "left" ? notesColumnBeside : null}
          <div className="min-w-0 flex-1">
            <MainCard
              workspaces={ws.workspaces}
              activeWorkspace={ws.activeWorkspace}
              activeWorkspaceId={ws.activeWorkspaceId}
              isLocalMode={ws.isLocalMode}
              isLinearMode={ws.isLinearMode}
              isJiraMode={ws.isJiraMode}
              online={online}
              syncStatus={pill.status}
              syncMessage={pill.message}
              syncErrorMessage={pill.errorMessage}
              jiraReconnectNeeded={state.jiraReconnectNeeded}
              syncLabel={syncLabel}
              workTimerRunning={state.workTimerTicketId !== null}
              hidden={state.paletteOpen}
              liftedForTour={tourStep === "workspace"}
              onSelectWorkspace={selectWorkspace}
              onReconnect={() => openSettings(true)}
              onOpenPalette={() => dispatch({ type: "paletteOpened" })}
              onNotesButton={() => (docked ? focusNotesSearch() : openNotesPanel())}
              activeWorkBar={
                state.workTimerTicketId !== null ? (
                  <Slot
                    component={slots.ActiveWorkBar}
                    props={{ workTimerTicketId: state.workTimerTicketId, tickets: state.tickets }}
                  />
                ) : null
              }
            />
          </div>
          {dockSide === "right" ? notesColumnBeside : null}
        </div>
      </div>

      <CommandPalette
        state={state}
        dispatch={dispatch}
        runtime={runtime}
        inputRef={inputRef}
        workspaces={ws.workspaces}
        activeWorkspace={ws.activeWorkspace}
        activeWorkspaceId={ws.activeWorkspaceId}
        isMetaMode={ws.isMetaMode}
        isLocalMode={ws.isLocalMode}
        isLinearMode={ws.isLinearMode}
        syncActionText={syncActionText}
        standupBusy={standupBusy}
        selectWorkspace={selectWorkspace}
        reload={reloadActive}
        openIssueInBrowser={openIssue}
        focusPaletteInput={focusPaletteInput}
        focusInputAtEnd={focusInputAtEnd}
        requestSync={requestSync}
        generateStandup={generateStandup}
        closeDay={closeDay}
        startWork={startWork}
        openSettings={() => openSettings()}
        openAbout={openAbout}
        openNotes={openBrimelFromPalette}
        openNote={openNote}
        openQuickstart={openQuickstart}
        showFlashMessage={showFlashMessage}
        dockSide={dockSide}
        notesDocked={docked}
        onNotesColumnChange={setNotesColumnInPalette}
        onMainEditorHostChange={setPaletteEditorHost}
        notesEditorSurfaceActive={notesEditorSurfaceActive}
        managerEscapeRef={managerEscapeRef}
        tourStepActive={tourStep === "palette_search" || tourStep === "palette_board" || tourStep === "palette_footer"}
      />

      <AboutDialog
        open={state.aboutOpen}
        onOpenChange={(open) => {
          dispatch({ type: "setFlag", flag: "aboutOpen", value: open });
          if (!open) {
            dispatch({ type: "paletteOpened" });
            focusPaletteInput();
          }
        }}
      />
      <Slot
        component={slots.SettingsDialog}
        props={{
          open: state.settingsOpen,
          onOpenChange: (open) => (open ? dispatch({ type: "setFlag", flag: "settingsOpen", value: true }) : closeSettings()),
          onClosedFocus: focusPaletteInput,
          onSaved: () => void ws.refreshWorkspaces(),
          activeWorkspace: settingsWorkspace,
          activeWorkspaceId: settingsWorkspace?.id ?? null,
          workspaceCount: realWorkspaces.length,
          workflowCopyCandidates: realWorkspaces
            .filter((w) => w.id !== settingsWorkspace?.id)
            .map((w) => ({ id: w.id, name: w.name })),
          focusJiraOauthOnOpen: state.focusJiraOauthOnOpen,
          onJiraOauthFocusConsumed: () => dispatch({ type: "setFlag", flag: "focusJiraOauthOnOpen", value: false }),
          isOnline: online,
          onOpenQuickstart: openQuickstart,
          onRestartTutorial: () => {
            dispatch({ type: "setFlag", flag: "settingsOpen", value: false });
            prepareTourStep("workspace");
            dispatch({ type: "tourRestartRequested" });
          },
          brimelDockSide: dockSide,
          onBrimelDockSideChange: setDockSide,
          brimelDefaultNoteScope: state.brimelDefaultNoteScope,
          onBrimelDefaultNoteScopeChange: setDefaultNoteScope,
        }}
      />
      {/* The screenshot run stores the tour as skipped, but a tour offered before it did would
          stand over every screenshot. */}
      <Slot
        component={marketingCapture ? undefined : slots.GuidedTour}
        props={{
          isWorkspaceBootstrapComplete: ws.isBootstrapComplete,
          workspacesCount: ws.workspaces.length,
          paletteOpen: state.paletteOpen,
          activeTicket: detail,
          settingsOpen: state.settingsOpen,
          restartSignal: state.tourRestartSignal,
          onPrepareUiForStep: prepareTourStep,
          onTutorialCoachStepChange: setTourStep,
          onTutorialCoachModelChange: (model) => {
            coachModelRef.current = model;
          },
          tutorialStackStep: tourStep,
        }}
      />
      <Slot
        component={slots.NewTaskDialog}
        props={{
          open: state.newTaskDialogOpen,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "newTaskDialogOpen", value: open }),
          workspaceId: settingsWorkspace?.id ?? null,
          onCreated: showCreatedTask,
        }}
      />
      <Slot
        component={slots.WorkLogDialogs}
        props={{
          workTimerTicketId: state.workTimerTicketId,
          stopAndLogOpen: state.showLogInput,
          onStopAndLogOpenChange: (open) => dispatch({ type: "setFlag", flag: "showLogInput", value: open }),
          manualWorkLogOpen: state.manualWorkLogOpen,
          onManualWorkLogOpenChange: (open) => dispatch({ type: "setFlag", flag: "manualWorkLogOpen", value: open }),
        }}
      />
      <Slot
        component={slots.TodayTrackDialog}
        props={{
          open: state.todayTrackDialogOpen,
          ticketId: state.todayTrackTicketId,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "todayTrackDialogOpen", value: open }),
        }}
      />
      <Slot
        component={slots.NotesPanel}
        props={{
          presentation: docked ? "docked" : "modal",
          brimelPinnedSide: dockSide,
          open: state.brimelPaletteOpen,
          onOpenChange: (open) => dispatch({ type: "setFlag", flag: "brimelPaletteOpen", value: open }),
          onRequestDock: requestDock,
          onRequestUndock: requestUndock,
          dockContainer: state.paletteOpen ? notesColumnInPalette : notesColumnBesideCard,
          paletteMainEditorHost: state.paletteOpen && docked ? paletteEditorHost : null,
          onBrimelMainEditorSurfaceChange: (active) => {
            runtime.current.notesEditorSurfaceActive = active;
            setNotesEditorSurfaceActive(active);
          },
          brimelSearchFocusRef,
          paletteBrimelOpenEntryId: state.notesEntryToOpen,
          onPaletteBrimelOpenEntryConsumed: () => dispatch({ type: "notesEntryRequested", id: null }),
          editorSurfaceToggleShortcutLabel: labels.editorSurface,
          editorKeyboardHints: `${labels.mod}+S save · Esc/Alt+← back · ${labels.notes} search · ${labels.editorSurface} column`,
          hasDesktopTitlebar: hasWindowsTitleBar(),
          activeWorkspaceId: ws.activeWorkspaceId,
          activeWorkspaceName: ws.activeWorkspace?.name ?? null,
          brimelDefaultNoteScope: state.brimelDefaultNoteScope,
          onOpenTicket: (lookup) => {
            call("find_ticket_by_lookup", { args: { lookup: lookup.trim() } }).then(
              (t) => t && openTicket(t),
              () => undefined,
            );
          },
          addAsCommentVisible:
            slots.addAsComment !== undefined &&
            state.paletteOpen &&
            detail !== null &&
            detail.provider_type !== "local" &&
            detail.sync_status !== "conflict" &&
            docked &&
            !state.showStandupView &&
            !state.showManagerView &&
            !state.showLogInput &&
            !state.manualWorkLogOpen,
          onAddAsComment: (text) => slots.addAsComment?.(storeHandle(), text),
          ...(detail
            ? {
                activeTicketExternalKey: detail.external_key,
                onAttachToActiveTicket: (noteId: string) => attachNoteToTicket(noteId, detail),
              }
            : {}),
          ...(detail && detail.provider_type !== "local"
            ? { onPostNoteToProvider: (noteId: string) => postNoteToProvider(noteId, detail) }
            : {}),
          providerPostBusyNoteId,
        }}
      />
      <Slot component={slots.UpdatePrompt} props={{}} />
      <Slot component={slots.TicketWorkHost} props={{}} />
      </NotesHostContext.Provider>
      </MainStoreContext.Provider>
    </PendingEditsContext.Provider>
  );
}
