// The main screen's in-window shortcuts: one document key handler, driven by one table.
// `resolveShortcut` is pure (key, focus and screen state in, action out) so the table
// can be checked case by case; `useMainShortcuts` binds it to the document.
import { useEffect, useRef } from "react";

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** What the focused element is, seen from the shortcut table. */
export interface FocusInput {
  /** An input, text area or select. */
  inField: boolean;
  /** Editable content (contenteditable). */
  inEditable: boolean;
  /** An element with a text-entry or option role. */
  inTextRole: boolean;
  /** The palette's own search input. */
  inPaletteInput: boolean;
  /** Inside the notes' main editor host in the palette. */
  inNotesEditorHost: boolean;
}

export interface ShortcutState {
  isMac: boolean;
  paletteOpen: boolean;
  paletteOnList: boolean;
  arrowNavigation: boolean;
  /** Milliseconds since the search text last changed. */
  sinceSearchChange: number;
  searchEmpty: boolean;
  localMode: boolean;
  hasActiveWorkspace: boolean;
  workspaceIds: readonly string[];
  activeWorkspaceId: string | null;
  detailShown: boolean;
  detailProvider: string | null;
  detailInConflict: boolean;
  standupShown: boolean;
  managerShown: boolean;
  workTimerRunning: boolean;
  stopAndLogOpen: boolean;
  manualWorkLogOpen: boolean;
  todayTrackOpen: boolean;
  assigneePickerOpen: boolean;
  newTaskOpen: boolean;
  notesDocked: boolean;
  notesPanelOpen: boolean;
  notesEditorSurfaceActive: boolean;
  /** The ticket the shortcut acts on (focused board ticket, selected item, highlighted id). */
  shortcutTicketId: string | null;
  /** Whether the shortcut ticket has an issue address. */
  shortcutTicketHasUrl: boolean;
}

export type ShortcutAction =
  | { kind: "togglePalette" }
  | { kind: "focusNotesEditor" }
  | { kind: "notes" }
  | { kind: "openSettings" }
  | { kind: "selectWorkspace"; workspaceId: string }
  | { kind: "commandMode" }
  | { kind: "closeAssigneePicker" }
  | { kind: "hideStandup" }
  | { kind: "openStopAndLog" }
  | { kind: "leaveDetail" }
  | { kind: "startWork"; ticketId: string }
  | { kind: "toggleAssigneePicker" }
  | { kind: "newTask" }
  | { kind: "copyIssueUrl"; ticketId: string }
  | { kind: "openIssue" }
  | { kind: "detailSection"; section: "description" | "comments" | "work-history" | "notes" }
  | { kind: "cycleStatus"; ticketId: string }
  | { kind: "todayTrack"; ticketId: string }
  | { kind: "focusSearch" };

/** Keys that are spent even when their action does not apply. */
export interface Resolved {
  action: ShortcutAction | null;
  preventDefault: boolean;
}

const SECTIONS = ["description", "comments", "work-history", "notes"] as const;
export const TRACK_KEY_QUIET_MS = 450;

export function resolveShortcut(key: KeyInput, focus: FocusInput, s: ShortcutState): Resolved {
  const mod = s.isMac ? key.metaKey : key.ctrlKey;
  // The other of Control/Command: held, it keeps every shortcut from firing.
  const otherMod = s.isMac ? key.ctrlKey : key.metaKey;
  const anyMod = key.ctrlKey || key.metaKey;
  const k = key.key.length === 1 ? key.key.toLowerCase() : key.key;
  const none: Resolved = { action: null, preventDefault: false };
  const act = (action: ShortcutAction | null, always = false): Resolved =>
    action ? { action, preventDefault: true } : always ? { action: null, preventDefault: true } : none;

  const typingInField = focus.inField || focus.inEditable;
  const typingOutsideList = typingInField && !(focus.inPaletteInput && s.paletteOnList && s.arrowNavigation);
  // "No" in the in-fields column: no input, text area, select, text-entry role, option role or editable content.
  const blockedInFields = focus.inField || focus.inEditable || focus.inTextRole;
  const busyDialog = s.newTaskOpen || s.todayTrackOpen || s.assigneePickerOpen || s.manualWorkLogOpen;

  // ---- Mod combinations ----
  if (mod && !otherMod && !key.altKey) {
    if (k === "k" && !key.shiftKey) {
      if (s.paletteOpen && s.notesDocked && s.notesEditorSurfaceActive && !focus.inNotesEditorHost) {
        return act({ kind: "focusNotesEditor" }, true);
      }
      return act({ kind: "togglePalette" }, true);
    }
    if (k === "k" && key.shiftKey) return act({ kind: "notes" }, true);
    if (k === "," && !key.shiftKey) return act({ kind: "openSettings" }, true);
    if ((k === "[" || k === "]") && !key.shiftKey) {
      const i = s.activeWorkspaceId === null ? -1 : s.workspaceIds.indexOf(s.activeWorkspaceId);
      if (i < 0) return act(null, true);
      const n = s.workspaceIds.length;
      const next = k === "[" ? (i - 1 + n) % n : (i + 1) % n;
      return act({ kind: "selectWorkspace", workspaceId: s.workspaceIds[next]! }, true);
    }
    if (/^[1-9]$/.test(k) && !key.shiftKey) {
      const id = s.workspaceIds[Number(k) - 1];
      return act(id === undefined ? null : { kind: "selectWorkspace", workspaceId: id }, true);
    }
    if (k === "Enter" && key.shiftKey) {
      const ok = s.paletteOpen && !s.detailShown && !s.workTimerRunning && !s.stopAndLogOpen && s.shortcutTicketId;
      return act(ok ? { kind: "startWork", ticketId: s.shortcutTicketId! } : null);
    }
    if (k === "s" && !key.shiftKey) {
      return act(s.workTimerRunning && !s.stopAndLogOpen ? { kind: "openStopAndLog" } : null);
    }
    if (k === "s" && key.shiftKey) {
      return act(s.paletteOnList && s.shortcutTicketId ? { kind: "cycleStatus", ticketId: s.shortcutTicketId } : null);
    }
    if (k === "c" && !key.shiftKey) {
      const ok = !typingInField && !focus.inTextRole && s.paletteOnList && s.shortcutTicketId && s.shortcutTicketHasUrl;
      return act(ok ? { kind: "copyIssueUrl", ticketId: s.shortcutTicketId! } : null);
    }
    return none;
  }
  // Where Mod is Command, Ctrl+[ and Ctrl+] cycle as well.
  if (s.isMac && key.ctrlKey && !key.metaKey && !key.altKey && !key.shiftKey && (k === "[" || k === "]")) {
    return resolveShortcut({ ...key, ctrlKey: false, metaKey: true }, focus, s);
  }
  if (anyMod) return none;

  // ---- Alt+Shift+1..4: detail sections ----
  if (key.altKey) {
    if (!key.shiftKey) return none;
    // Shift changes the key text on most layouts; the digit is what the user pressed.
    const digit = /^[1-4]$/.test(k) ? Number(k) : ({ "!": 1, "@": 2, "#": 3, $: 4 } as Record<string, number>)[k];
    if (!digit || blockedInFields) return none;
    const ok =
      s.paletteOpen &&
      s.detailShown &&
      !s.detailInConflict &&
      !s.standupShown &&
      !s.stopAndLogOpen &&
      !s.manualWorkLogOpen &&
      !busyDialog &&
      !typingInField &&
      !(digit === 2 && s.detailProvider === "local");
    return act(ok ? { kind: "detailSection", section: SECTIONS[digit - 1]! } : null);
  }

  if (k === "Escape") {
    if (key.shiftKey || s.manualWorkLogOpen) return none;
    if (s.assigneePickerOpen) return act({ kind: "closeAssigneePicker" });
    if (s.standupShown) return act({ kind: "hideStandup" });
    if (s.workTimerRunning && !s.stopAndLogOpen) return act({ kind: "openStopAndLog" });
    if (s.paletteOpen && s.detailShown) return act({ kind: "leaveDetail" });
    return none;
  }

  if (k === ">") {
    if (blockedInFields && !focus.inPaletteInput) return none;
    return act(s.paletteOnList && !busyDialog && !typingOutsideList ? { kind: "commandMode" } : null);
  }

  if (key.shiftKey) return none;

  if (k === "t") {
    // Fires in fields too (the palette input after arrow navigation), never while typing a search.
    const quietEnough = s.arrowNavigation || s.sinceSearchChange >= TRACK_KEY_QUIET_MS;
    const ok =
      !s.todayTrackOpen &&
      s.paletteOnList &&
      (!typingOutsideList || s.arrowNavigation) &&
      quietEnough &&
      s.shortcutTicketId !== null;
    return act(ok ? { kind: "todayTrack", ticketId: s.shortcutTicketId! } : null);
  }

  if (blockedInFields && !(focus.inPaletteInput && !typingOutsideList)) return none;

  if (k === "/") {
    // The board's banner says "press /": it works where the board's own key handler is not
    // reached too (an empty board, the buttons under it).
    return act(!blockedInFields && s.paletteOnList && !busyDialog ? { kind: "focusSearch" } : null);
  }
  if (k === "a") {
    return act(!typingOutsideList && s.paletteOpen && s.detailShown && s.detailProvider === "jira" ? { kind: "toggleAssigneePicker" } : null);
  }
  if (k === "c") {
    const ok =
      s.localMode &&
      s.hasActiveWorkspace &&
      s.searchEmpty &&
      s.paletteOnList &&
      !s.todayTrackOpen &&
      !s.assigneePickerOpen &&
      !s.newTaskOpen &&
      !typingOutsideList;
    return act(ok ? { kind: "newTask" } : null);
  }
  if (k === "o") {
    const ok =
      !typingInField && s.paletteOpen && !s.standupShown && !s.stopAndLogOpen && !busyDialog && !typingOutsideList;
    return act(ok ? { kind: "openIssue" } : null);
  }
  return none;
}

const FIELD_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);
const TEXT_ROLES = new Set(["textbox", "searchbox", "combobox", "option", "spinbutton"]);

/** Reads what the table needs from the focused element. */
export function describeFocus(el: Element | null): FocusInput {
  const html = el as HTMLElement | null;
  return {
    inField: !!el && FIELD_TAGS.has(el.tagName),
    inEditable: !!html?.isContentEditable || html?.getAttribute?.("contenteditable") === "true",
    inTextRole: !!el && TEXT_ROLES.has(el.getAttribute("role") ?? ""),
    inPaletteInput: !!el?.closest?.("[data-vorn-sorvel-palette-input]"),
    inNotesEditorHost: !!el?.closest?.("[data-vorn-brimel-main-host]"),
  };
}

/**
 * The shortcut ticket: a focused Today-board ticket, else the palette's selected item,
 * else the highlighted id.
 */
export function findShortcutTicketId(active: Element | null, highlightedTicketId: string | null): string | null {
  const board = active?.closest?.("[data-today-ticket-id]");
  const boardId = board?.getAttribute("data-today-ticket-id");
  if (boardId) return boardId;
  // A closed palette keeps its list, inert, and an empty search keeps the last one hidden:
  // their selection is no shortcut's ticket.
  const selected = [...document.querySelectorAll('[data-ticket-id][data-selected="true"], [data-ticket-id][aria-selected="true"]')].find(
    (el) => !el.closest("[inert], [hidden]"),
  );
  const selectedId = selected?.getAttribute("data-ticket-id");
  if (selectedId) return selectedId;
  return highlightedTicketId;
}

/** Escape presses a view used up itself (the palette's manager view); the table leaves them alone. */
const spentEscapes = new WeakSet<Event>();
export const markEscapeSpent = (event: Event): void => void spentEscapes.add(event);

/** Binds the table to the document for the life of the caller; reads state at each press. */
export function useMainShortcuts(
  readState: (focused: Element | null) => ShortcutState,
  run: (action: ShortcutAction) => void,
): void {
  const latest = useRef({ readState, run });
  latest.current = { readState, run };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && spentEscapes.has(event)) return;
      const focused = document.activeElement;
      const { readState: read, run: perform } = latest.current;
      const result = resolveShortcut(event, describeFocus(focused), read(focused));
      if (result.preventDefault) event.preventDefault();
      if (result.action) perform(result.action);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
}
