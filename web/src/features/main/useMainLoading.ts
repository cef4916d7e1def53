// What loads when: the ticket loads and their timer, the live events, the deep links, the
// settings row, and the window close and quit flush.
import { useCallback, useEffect, useRef } from "react";
import { call, DEEP_LINK_EVENTS, isDeepLinkEvent, on, type DeepLinkEvent, type Events } from "../../lib/commands";
import { missingCommand } from "../../lib/errors";
import { hideWindow, onCloseRequested, setCloseInterception } from "../../lib/host";
import type { UnlistenFn } from "../../lib/ipc";
import { toastWarning } from "../../lib/toast";
import { setQuitFlushHook } from "../../lib/desktopShell";
import { CLOSE_FLUSH_LIMIT_MS, raceTimeout } from "../../lib/pendingEdits";
import { takeStartFirstRows } from "../../lib/startReads";
import { SILENT_RELOAD_MS, type MainScreenModel } from "./useMainScreen";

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

export function useMainLoading(m: MainScreenModel): void {
  const { ws, dispatch, wsRef, pendingEdits, loader, reloadActive, focusPaletteInput,
    openTicketByLookup, dockQuietly, openNotesPanel } = m;
  // ---- what loads when ----

  const activeId = ws.activeWorkspaceId;
  const firstLoad = useRef(true);
  useEffect(() => {
    if (!activeId) {
      dispatch({ type: "workspaceCleared" });
      return;
    }
    dispatch({ type: "jiraReconnectNeededChanged", needed: false });
    if (firstLoad.current) {
      firstLoad.current = false;
      // At start-up the whole list's answer (thousands of rows to parse) would hold the
      // first paint back: its first rows come first (asked for as the page started), the
      // whole list once they are painted.
      void loader.loadFirstRows(activeId, takeStartFirstRows());
    } else {
      void loader.load(activeId, false);
    }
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
}
