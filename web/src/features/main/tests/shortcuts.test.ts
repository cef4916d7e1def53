import { describe, expect, it } from "vitest";
import { findShortcutTicketId, resolveShortcut, type FocusInput, type KeyInput, type ShortcutState } from "../shortcuts";

const key = (k: string, mods: Partial<Omit<KeyInput, "key">> = {}): KeyInput => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = (k: string, more: Partial<KeyInput> = {}) => key(k, { ctrlKey: true, ...more });

const body: FocusInput = { inField: false, inEditable: false, inTextRole: false, inPaletteInput: false, inNotesEditorHost: false };
const paletteInput: FocusInput = { ...body, inField: true, inPaletteInput: true };
const otherInput: FocusInput = { ...body, inField: true };
const editable: FocusInput = { ...body, inEditable: true };

const base: ShortcutState = {
  isMac: false,
  paletteOpen: true,
  paletteOnList: true,
  arrowNavigation: false,
  sinceSearchChange: 10_000,
  searchEmpty: true,
  localMode: true,
  hasActiveWorkspace: true,
  workspaceIds: ["META", "A", "B"],
  activeWorkspaceId: "A",
  detailShown: false,
  detailProvider: null,
  detailInConflict: false,
  standupShown: false,
  managerShown: false,
  workTimerRunning: false,
  stopAndLogOpen: false,
  manualWorkLogOpen: false,
  todayTrackOpen: false,
  assigneePickerOpen: false,
  newTaskOpen: false,
  notesDocked: false,
  notesPanelOpen: false,
  notesEditorSurfaceActive: false,
  shortcutTicketId: "t1",
  shortcutTicketHasUrl: true,
};
const detail: Partial<ShortcutState> = { paletteOnList: false, detailShown: true, detailProvider: "jira" };

type Row = [string, KeyInput, FocusInput, Partial<ShortcutState>, string | null];

const table: Row[] = [
  // Mod+K: always, also in fields; the notes editor exception.
  ["Mod+K toggles", ctrl("k"), body, {}, "togglePalette"],
  ["Mod+K in a field", ctrl("k"), otherInput, { paletteOpen: false }, "togglePalette"],
  ["Mod+K with Shift is the notes key", ctrl("K", { shiftKey: true }), editable, {}, "notes"],
  ["Mod+K with Alt held does nothing", ctrl("k", { altKey: true }), body, {}, null],
  ["Cmd+K off macOS does nothing", key("k", { metaKey: true }), body, {}, null],
  ["Cmd+K on macOS toggles", key("k", { metaKey: true }), body, { isMac: true }, "togglePalette"],
  ["Ctrl+K on macOS does nothing", ctrl("k"), body, { isMac: true }, null],
  ["Mod+K focuses the notes editor", ctrl("k"), body, { notesDocked: true, notesEditorSurfaceActive: true }, "focusNotesEditor"],
  ["Mod+K inside the editor toggles", ctrl("k"), { ...body, inNotesEditorHost: true }, { notesDocked: true, notesEditorSurfaceActive: true }, "togglePalette"],
  ["Mod+, opens settings", ctrl(","), otherInput, {}, "openSettings"],
  // Workspace keys.
  ["Mod+[ from A selects all workspaces", ctrl("["), body, {}, "selectWorkspace:META"],
  ["Mod+] from A selects B", ctrl("]"), body, {}, "selectWorkspace:B"],
  ["Mod+] from the last wraps to the first", ctrl("]"), body, { activeWorkspaceId: "B" }, "selectWorkspace:META"],
  ["Mod+[ from the first wraps to the last", ctrl("["), body, { activeWorkspaceId: "META" }, "selectWorkspace:B"],
  ["Ctrl+] on macOS cycles too", ctrl("]"), body, { isMac: true }, "selectWorkspace:B"],
  ["Mod+1 selects all workspaces", ctrl("1"), body, {}, "selectWorkspace:META"],
  ["Mod+3 selects B", ctrl("3"), otherInput, {}, "selectWorkspace:B"],
  ["Mod+4 with three entries does nothing", ctrl("4"), body, {}, null],
  ["Mod+] without an active workspace does nothing", ctrl("]"), body, { activeWorkspaceId: null }, null],
  // ">" (Shift+.)
  [">" + " on the list", key(">", { shiftKey: true }), body, {}, "commandMode"],
  [">" + " in another field types", key(">", { shiftKey: true }), otherInput, {}, null],
  [">" + " with a busy dialog", key(">", { shiftKey: true }), body, { newTaskOpen: true }, null],
  // "/" where the board's own handler is not reached (an empty board, the buttons under it).
  ["/ focuses the search", key("/"), body, {}, "focusSearch"],
  ["/ typed into the search stays text", key("/"), paletteInput, {}, null],
  ["/ in another field types", key("/"), otherInput, {}, null],
  ["/ with a busy dialog", key("/"), body, { todayTrackOpen: true }, null],
  ["/ with a detail shown", key("/"), body, detail, null],
  // Escape, first that applies.
  ["Esc closes the assignee picker first", key("Escape"), body, { ...detail, assigneePickerOpen: true }, "closeAssigneePicker"],
  ["Esc hides the standup view", key("Escape"), body, { standupShown: true }, "hideStandup"],
  ["Esc with a timer opens stop-and-log", key("Escape"), body, { workTimerRunning: true }, "openStopAndLog"],
  ["Esc leaves a detail", key("Escape"), paletteInput, detail, "leaveDetail"],
  ["Esc with the manual log dialog open does nothing", key("Escape"), body, { ...detail, manualWorkLogOpen: true }, null],
  ["Esc on the list is the palette's own", key("Escape"), body, {}, null],
  // Mod+Shift+Enter, Mod+S, Mod+Shift+S.
  ["Mod+Shift+Enter starts work", ctrl("Enter", { shiftKey: true }), paletteInput, {}, "startWork:t1"],
  ["Mod+Shift+Enter with a timer running", ctrl("Enter", { shiftKey: true }), body, { workTimerRunning: true }, null],
  ["Mod+Shift+Enter on a detail", ctrl("Enter", { shiftKey: true }), body, detail, null],
  ["Mod+S with a timer opens stop-and-log", ctrl("s"), otherInput, { workTimerRunning: true }, "openStopAndLog"],
  ["Mod+S without a timer", ctrl("s"), body, {}, null],
  ["Mod+Shift+S cycles status", ctrl("S", { shiftKey: true }), paletteInput, {}, "cycleStatus:t1"],
  ["Mod+Shift+S without a ticket", ctrl("S", { shiftKey: true }), body, { shortcutTicketId: null }, null],
  // Mod+C copies only outside fields and with an address.
  ["Mod+C copies the address", ctrl("c"), body, {}, "copyIssueUrl:t1"],
  ["Mod+C in the search input is the ordinary copy", ctrl("c"), paletteInput, {}, null],
  ["Mod+C on a local ticket is the ordinary copy", ctrl("c"), body, { shortcutTicketHasUrl: false }, null],
  // Single letters.
  ["A toggles the picker on a Jira detail", key("a"), body, detail, "toggleAssigneePicker"],
  ["A on a Linear detail", key("a"), body, { ...detail, detailProvider: "linear" }, null],
  ["A while typing", key("a"), paletteInput, detail, null],
  ["C opens a new local task", key("c"), body, {}, "newTask"],
  ["C with a search", key("c"), body, { searchEmpty: false }, null],
  ["C outside local mode", key("c"), body, { localMode: false }, null],
  ["C in the search input types", key("c"), paletteInput, {}, null],
  ["O opens the issue", key("o"), body, {}, "openIssue"],
  ["O while the standup is shown", key("o"), body, { standupShown: true }, null],
  ["O in the search input types", key("o"), paletteInput, { arrowNavigation: true }, null],
  // T and its 450 ms rule.
  ["T in the search input types", key("t"), paletteInput, { sinceSearchChange: 10_000 }, null],
  ["T after arrow navigation opens the dialog", key("t"), paletteInput, { arrowNavigation: true, sinceSearchChange: 5 }, "todayTrack:t1"],
  ["T on a board ticket within 450 ms", key("t"), body, { sinceSearchChange: 449 }, null],
  ["T on a board ticket after 450 ms", key("t"), body, { sinceSearchChange: 450 }, "todayTrack:t1"],
  ["T with the dialog open", key("t"), body, { todayTrackOpen: true }, null],
  ["Shift+T does nothing", key("T", { shiftKey: true }), body, {}, null],
  ["Ctrl+T does nothing", ctrl("t"), body, {}, null],
  // Alt+Shift+digits.
  ["Alt+Shift+1 goes to the description", key("!", { altKey: true, shiftKey: true }), body, detail, "detailSection:description"],
  ["Alt+Shift+2 on a local detail", key("2", { altKey: true, shiftKey: true }), body, { ...detail, detailProvider: "local" }, null],
  ["Alt+Shift+2 on a Jira detail", key("2", { altKey: true, shiftKey: true }), body, detail, "detailSection:comments"],
  ["Alt+Shift+3 in a conflict view", key("3", { altKey: true, shiftKey: true }), body, { ...detail, detailInConflict: true }, null],
  ["Alt+Shift+4 while typing", key("4", { altKey: true, shiftKey: true }), paletteInput, detail, null],
  ["Alt+1 without Shift", key("1", { altKey: true }), body, detail, null],
];

function describeAction(a: ReturnType<typeof resolveShortcut>["action"]): string | null {
  if (!a) return null;
  if ("workspaceId" in a) return `${a.kind}:${a.workspaceId}`;
  if ("ticketId" in a) return `${a.kind}:${a.ticketId}`;
  if ("section" in a) return `${a.kind}:${a.section}`;
  return a.kind;
}

describe("shortcut table", () => {
  it.each(table)("%s", (_name, k, focus, state, want) => {
    expect(describeAction(resolveShortcut(k, focus, { ...base, ...state }).action)).toBe(want);
  });

  it("the palette, notes, settings and workspace keys are spent even when they do nothing", () => {
    expect(resolveShortcut(ctrl("4"), body, base)).toEqual({ action: null, preventDefault: true });
    expect(resolveShortcut(ctrl("c"), paletteInput, base)).toEqual({ action: null, preventDefault: false });
    expect(resolveShortcut(key("t"), paletteInput, base)).toEqual({ action: null, preventDefault: false });
  });
});

describe("the shortcut ticket", () => {
  const row = (id: string, inside: HTMLElement) => {
    const el = inside.appendChild(document.createElement("div"));
    el.setAttribute("data-ticket-id", id);
    el.setAttribute("aria-selected", "true");
    return el;
  };

  it.each([
    ["a selected row of the shown list", null, "shown"],
    ["no row of a closed, inert palette but the highlight", "inert", "highlighted"],
    ["no row of the list hidden under the board but the highlight", "hidden", "highlighted"],
  ])("is %s", (_, hiddenBy, expected) => {
    const palette = document.body.appendChild(document.createElement("div"));
    if (hiddenBy) palette.setAttribute(hiddenBy, "");
    row("shown", palette);
    expect(findShortcutTicketId(document.body, "highlighted")).toBe(expected);
    palette.remove();
  });

  it("is a focused board ticket before any list", () => {
    const board = document.body.appendChild(document.createElement("div"));
    board.setAttribute("data-today-ticket-id", "board");
    row("listed", document.body);
    expect(findShortcutTicketId(board, null)).toBe("board");
    document.body.replaceChildren();
  });
});
