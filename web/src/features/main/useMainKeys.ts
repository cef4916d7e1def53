// The screen's keyboard: what the shortcut table reads at a key press, and what each of
// its actions does.
import { useCallback } from "react";
import { isMacPlatform } from "../../lib/platform";
import { isSearchEmpty } from "./palette/query";
import { issueUrl } from "../../lib/issueLinks";
import { findShortcutTicketId, useMainShortcuts, type ShortcutAction, type ShortcutState } from "./shortcuts";
import { mainSlots } from "../../lib/mainSlots";
import { reportUnavailable, type MainScreenModel } from "./useMainScreen";

export function useMainKeys(m: MainScreenModel): void {
  const { dispatch, stateRef, wsRef, runtime, focusPaletteInput, focusInputAtEnd,
    showFlashMessage, storeHandle, selectWorkspace, focusNotesSearch, openNotesPanel, startWork, openSettings,
    openIssue } = m;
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
}
