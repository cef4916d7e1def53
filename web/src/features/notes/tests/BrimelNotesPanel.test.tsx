import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotesPanelProps } from "../../../lib/mainSlots";
import { BrimelNotesPanel } from "../BrimelNotesPanel";
import { note, notesBackend, type NotesBackend } from "./notesFixture";

vi.mock("../../../lib/toast", () => ({ toastError: vi.fn(), toastSuccess: vi.fn(), toastWarning: vi.fn(), toastInfo: vi.fn() }));

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// Long enough for a debounced call to run and its answer to render.
const settle = async (ms = 250) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await act(() => vi.advanceTimersByTimeAsync(250));
};

function renderPanel(over: Partial<NotesPanelProps> = {}) {
  let props: NotesPanelProps = {
    presentation: "modal",
    brimelPinnedSide: "right",
    open: true,
    onOpenChange: vi.fn(),
    onRequestDock: vi.fn(),
    onRequestUndock: vi.fn(),
    dockContainer: null,
    paletteMainEditorHost: null,
    onBrimelMainEditorSurfaceChange: vi.fn(),
    brimelSearchFocusRef: { current: null },
    paletteBrimelOpenEntryId: null,
    onPaletteBrimelOpenEntryConsumed: vi.fn(),
    editorSurfaceToggleShortcutLabel: "Ctrl+Shift+L",
    editorKeyboardHints: "",
    hasDesktopTitlebar: false,
    activeWorkspaceId: null,
    activeWorkspaceName: null,
    brimelDefaultNoteScope: "global",
    onOpenTicket: vi.fn(),
    addAsCommentVisible: false,
    onAddAsComment: vi.fn(),
    ...over,
  };
  const r = render(<BrimelNotesPanel {...props} />);
  return {
    props,
    rerender(more: Partial<NotesPanelProps>) {
      props = { ...props, ...more };
      r.rerender(<BrimelNotesPanel {...props} />);
    },
  };
}

const editor = () => screen.getByRole("region", { name: "Note editor" });
const titleField = () => within(editor()).getByRole("textbox", { name: "Title" }) as HTMLInputElement;
const bodyField = () => within(editor()).getByRole("textbox", { name: "Body" }) as HTMLTextAreaElement;

async function openFromList(title: string) {
  await settle();
  fireEvent.click(screen.getByRole("button", { name: title }));
  await settle(0);
}

let b: NotesBackend;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("search and the new-note form", () => {
  it("searches 200 ms after the last keystroke, with the trimmed text and the real workspace only", async () => {
    b = notesBackend([note("a", "Plan #ops")]);
    renderPanel({ activeWorkspaceId: "META" });
    await settle();
    const before = b.host.callsOf("search_brimel").length;
    const box = screen.getByRole("textbox", { name: "Search Brimel notes" });
    fireEvent.change(box, { target: { value: " pl" } });
    await tick(100);
    fireEvent.change(box, { target: { value: " plan " } });
    await tick(150);
    expect(b.host.callsOf("search_brimel").length).toBe(before);
    await settle(60);
    expect(b.host.callsOf("search_brimel").slice(before)).toEqual([
      { cmd: "search_brimel", args: { args: { query: "plan", workspaceId: null } } },
    ]);
    expect(screen.getByRole("button", { name: "Plan #ops" })).toBeTruthy();
  });

  it("a search error shows above the list and empties it", async () => {
    b = notesBackend([note("a", "Plan")]);
    renderPanel();
    await settle();
    b.host.handle("search_brimel", () => {
      throw "index is locked";
    });
    fireEvent.change(screen.getByRole("textbox", { name: "Search Brimel notes" }), { target: { value: "x" } });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("index is locked");
    expect(screen.queryByRole("button", { name: "Plan" })).toBeNull();
  });

  it("a title hashtag becomes the tag; the editor's own case wins; blank fields are refused", async () => {
    b = notesBackend();
    renderPanel({ activeWorkspaceId: "w1", activeWorkspaceName: "Alpha", brimelDefaultNoteScope: "workspace" });
    await settle();
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Search Brimel notes" }), { key: "n", ctrlKey: true });
    const form = screen.getByRole("form", { name: "New entry" });
    expect((within(form).getByRole("checkbox", { name: "Bind to Alpha" }) as HTMLInputElement).checked).toBe(true);

    fireEvent.change(within(form).getByRole("textbox", { name: "New entry title" }), { target: { value: "Plan #ops" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save entry" }));
    expect(screen.getByRole("alert").textContent).toBe("Title and content are required.");
    expect(b.host.callsOf("upsert_brimel_entry")).toEqual([]);

    const tag = within(form).getByRole("textbox", { name: "Add tag" });
    fireEvent.change(tag, { target: { value: "OPS" } });
    fireEvent.keyDown(tag, { key: "Enter" });
    fireEvent.change(within(form).getByRole("textbox", { name: "New entry body" }), { target: { value: "  steps  " } });
    fireEvent.click(within(form).getByRole("button", { name: "Save entry" }));
    await settle();
    expect(b.host.callsOf("upsert_brimel_entry")[0]!.args).toEqual({
      args: { id: null, title: "Plan #ops", content: "steps", metadataJson: null, workspaceId: "w1", tags: ["OPS"] },
    });
    expect(screen.queryByRole("form", { name: "New entry" })).toBeNull();
    expect(screen.getByRole("button", { name: "Plan #ops" })).toBeTruthy();
  });
});

describe("opening and saving a note", () => {
  it("front matter in stored content gives the body, metas and tags; saving stores the body alone", async () => {
    b = notesBackend([
      note("fm", "", "---\ntitle: Runbook #deploy\ntags:\n  - ops\nmetas:\n  owner: ann\nticket: ABC-1\n---\nStep one", {
        tags: ["Ops"],
        metadataJson: '{"owner":"bob","team":"core"}',
      }),
    ]);
    renderPanel();
    await openFromList("fm");
    expect(titleField().value).toBe("Runbook #deploy");
    expect(bodyField().value).toBe("Step one");
    const meta = within(editor()).getByRole("group", { name: "Metadata" });
    const values = within(meta)
      .getAllByRole("textbox")
      .map((i) => (i as HTMLInputElement).value);
    expect(values).toEqual(["owner", "ann", "team", "core", "ticket", "ABC-1"]);
    const tags = within(editor()).getByRole("group", { name: "Tags" });
    expect(within(tags).getAllByRole("button").map((x) => x.getAttribute("aria-label"))).toEqual([
      "Remove tag Ops",
      "Remove tag deploy",
    ]);
    fireEvent.keyDown(bodyField(), { key: "s", ctrlKey: true });
    await settle();
    expect(b.host.callsOf("upsert_brimel_entry")[0]!.args).toEqual({
      args: {
        id: "fm",
        title: "Runbook #deploy",
        content: "Step one",
        metadataJson: '{"owner":"ann","team":"core","ticket":"ABC-1"}',
        workspaceId: null,
        tags: ["Ops", "deploy"],
      },
    });
  });

  it("a note gone when fetched again closes the editor with a message", async () => {
    b = notesBackend([note("a", "Gone soon")]);
    renderPanel();
    await settle();
    b.notes.delete("a");
    fireEvent.click(screen.getByRole("button", { name: "Gone soon" }));
    await settle(0);
    expect(screen.queryByRole("region", { name: "Note editor" })).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("That entry was removed or is unavailable.");
  });

  it("a handed-over id that is not found says so and is reported as used", async () => {
    b = notesBackend();
    const { props } = renderPanel({ paletteBrimelOpenEntryId: "missing" });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Entry not found.");
    expect(props.onPaletteBrimelOpenEntryConsumed).toHaveBeenCalledTimes(1);
  });

  it("raw HTML in the preview stays text", async () => {
    b = notesBackend([note("h", "Html", '**bold** <img src=x onerror="alert(1)"><b>raw</b>')]);
    renderPanel();
    await openFromList("Html");
    fireEvent.click(within(editor()).getByRole("button", { name: "Preview" }));
    const preview = within(editor()).getByRole("region", { name: "Preview" });
    expect(preview.querySelector("img, b")).toBeNull();
    expect(preview.querySelector("strong")?.textContent).toBe("bold");
    expect(preview.textContent).toContain("<b>raw</b>");
  });

  it("a body over 6000 characters warns and is still sent whole", async () => {
    const long = "y".repeat(6500);
    b = notesBackend([note("t", "Prompt", long, { tags: ["term"] })]);
    renderPanel();
    await openFromList("Prompt");
    fireEvent.click(within(editor()).getByRole("button", { name: "Send to AI Panel" }));
    await settle(0);
    expect(within(editor()).getByRole("alert").textContent).toBe(
      "Note is 6500 characters; Terminal only keeps the first 6000. Sending anyway — the tail will be dropped.",
    );
    expect(b.host.callsOf("open_terminal_ai_note")[0]!.args).toEqual({ text: long, label: "Prompt" });
  });
});

describe("links and the back stack", () => {
  const chain = () =>
    notesBackend(
      [note("A", "Alpha"), note("B", "Bravo"), note("C", "Charlie")],
      [
        { id: "ab", sourceId: "A", targetId: "B", linkType: "related" },
        { id: "bc", sourceId: "B", targetId: "C", linkType: "markdown" },
      ],
    );

  it("A → B → C, then Escape goes to B, to A, and to the list", async () => {
    b = chain();
    renderPanel();
    await openFromList("Alpha");
    fireEvent.click(within(editor()).getByRole("button", { name: "Bravo" }));
    await settle(0);
    expect(within(editor()).getByText("auto")).toBeTruthy();
    fireEvent.click(within(editor()).getByRole("button", { name: "Charlie" }));
    await settle(0);
    expect(titleField().value).toBe("Charlie");
    for (const expected of ["Bravo", "Alpha"]) {
      fireEvent.keyDown(titleField(), { key: "Escape" });
      await settle(0);
      expect(titleField().value).toBe(expected);
    }
    expect(within(editor()).getByRole("button", { name: "← Search" })).toBeTruthy();
    fireEvent.keyDown(bodyField(), { key: "Escape" });
    await settle(0);
    expect(screen.queryByRole("region", { name: "Note editor" })).toBeNull();
  });

  it("a link target that is gone undoes the step and says so", async () => {
    b = chain();
    renderPanel();
    await openFromList("Alpha");
    b.notes.delete("B");
    fireEvent.click(within(editor()).getByRole("button", { name: "Bravo" }));
    await settle(0);
    expect(within(editor()).getByRole("alert").textContent).toBe("That linked note was removed or is unavailable.");
    expect(titleField().value).toBe("Alpha");
    expect(within(editor()).getByRole("button", { name: "← Search" })).toBeTruthy();
  });

  it("link search leaves out the open and linked notes; Link adds a related link", async () => {
    b = chain();
    renderPanel();
    await openFromList("Alpha");
    fireEvent.change(within(editor()).getByRole("textbox", { name: "Link a note" }), { target: { value: "a" } });
    await settle();
    const list = within(editor()).getByRole("list", { name: "Notes to link" });
    expect(within(list).getAllByRole("button").map((x) => x.getAttribute("aria-label"))).toEqual(["Link Charlie"]);
    fireEvent.click(within(list).getByRole("button", { name: "Link Charlie" }));
    await settle(0);
    expect(b.host.callsOf("upsert_brimel_link")[0]!.args).toEqual({
      args: { id: null, sourceId: "A", targetId: "C", linkType: "related" },
    });
    expect(within(editor()).getByRole("button", { name: "Charlie" })).toBeTruthy();
  });

  it("deleting the open note returns to the list; deleting another keeps the editor", async () => {
    b = chain();
    renderPanel();
    await openFromList("Alpha");
    fireEvent.click(screen.getByRole("button", { name: "Delete Charlie" }));
    let dialog = screen.getByRole("dialog", { name: "Delete note?" });
    expect(dialog.textContent).toContain("Note: Charlie");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await settle();
    expect(titleField().value).toBe("Alpha");
    expect(screen.queryByRole("button", { name: "Charlie" })).toBeNull();

    fireEvent.click(within(editor()).getByRole("button", { name: "Delete" }));
    dialog = screen.getByRole("dialog", { name: "Delete note?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await settle();
    expect(screen.queryByRole("region", { name: "Note editor" })).toBeNull();
    expect(b.host.callsOf("delete_brimel_entry").map((c) => c.args)).toEqual([{ args: { id: "C" } }, { args: { id: "A" } }]);
  });
});

describe("link completion in the body", () => {
  it("[[ and a word offers notes; a title holding [[ inserts the id", async () => {
    b = notesBackend([note("A", "Alpha"), note("w1", "Odd [[name"), note("w2", "Oddly")]);
    renderPanel();
    await openFromList("Alpha");
    const body = bodyField();
    fireEvent.change(body, { target: { value: "see [[Odd", selectionStart: 9, selectionEnd: 9 } });
    expect(within(editor()).getByRole("listbox", { name: "Link suggestions" }).textContent).toBe("Searching…");
    await settle(150);
    const options = within(editor()).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["Odd [[name w1", "Oddly w2"]);
    fireEvent.keyDown(body, { key: "Enter" });
    expect(bodyField().value).toBe("see [[w1]]");
    expect(bodyField().selectionStart).toBe(10);
  });

  it("Escape drops the typed trigger and stays in the note", async () => {
    b = notesBackend([note("A", "Alpha")]);
    renderPanel();
    await openFromList("Alpha");
    fireEvent.change(bodyField(), { target: { value: "x vorn-brimel://abc", selectionStart: 19, selectionEnd: 19 } });
    fireEvent.keyDown(bodyField(), { key: "Escape" });
    expect(bodyField().value).toBe("x vorn-");
    expect(screen.getByRole("region", { name: "Note editor" })).toBeTruthy();
  });

  it("pasted front matter fills a blank title and replaces the body; without a closing line it pastes as text", async () => {
    b = notesBackend();
    renderPanel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "New entry" }));
    const form = screen.getByRole("form", { name: "New entry" });
    const body = within(form).getByRole("textbox", { name: "New entry body" });
    const paste = (text: string) =>
      fireEvent.paste(body, { clipboardData: { getData: (kind: string) => (kind === "text/plain" ? text : "") } });
    paste("---\ntitle: Pasted\nmetas:\n  ticket: K-9\n---\nthe body");
    expect((within(form).getByRole("textbox", { name: "New entry title" }) as HTMLInputElement).value).toBe("Pasted");
    expect((body as HTMLTextAreaElement).value).toBe("the body");
    expect((within(form).getByRole("textbox", { name: "Metadata value 1" }) as HTMLInputElement).value).toBe("K-9");
    const unclosed = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(unclosed, { clipboardData: { getData: () => "---\ntitle: No end" } });
    body.dispatchEvent(unclosed);
    expect(unclosed.defaultPrevented).toBe(false);
  });
});

describe("presentation", () => {
  it("closing the modal resets the panel; docked it renders into the dock and can unpin", async () => {
    b = notesBackend([note("A", "Alpha")]);
    const view = renderPanel();
    await openFromList("Alpha");
    view.rerender({ open: false });
    await settle(0);
    view.rerender({ open: true });
    await settle();
    expect(screen.queryByRole("region", { name: "Note editor" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "Search Brimel notes" }) as HTMLInputElement).value).toBe("");

    const dock = document.createElement("div");
    document.body.append(dock);
    view.rerender({ presentation: "docked", open: false, dockContainer: dock });
    await settle();
    const region = within(dock).getByRole("region", { name: "Vorn Brimel" });
    fireEvent.click(within(region).getByRole("button", { name: "Unpin" }));
    expect(view.props.onRequestUndock).toHaveBeenCalledTimes(1);
    dock.remove();
  });

  it("docked with a main editor host, a handed-over note opens on the main surface and the toggle brings it back", async () => {
    b = notesBackend([note("A", "Alpha")]);
    const dock = document.createElement("div");
    const mainHost = document.createElement("div");
    document.body.append(dock, mainHost);
    const onSurface = vi.fn();
    renderPanel({
      presentation: "docked",
      open: false,
      dockContainer: dock,
      paletteMainEditorHost: mainHost,
      onBrimelMainEditorSurfaceChange: onSurface,
      paletteBrimelOpenEntryId: "A",
    });
    await settle();
    expect(within(mainHost).getByRole("region", { name: "Note editor" })).toBeTruthy();
    expect(within(dock).getByRole("textbox", { name: "Search Brimel notes" })).toBeTruthy();
    expect(onSurface).toHaveBeenLastCalledWith(true);
    fireEvent.click(within(mainHost).getByRole("button", { name: "Sidebar →" }));
    await settle(0);
    expect(within(dock).getByRole("region", { name: "Note editor" })).toBeTruthy();
    expect(onSurface).toHaveBeenLastCalledWith(false);
    dock.remove();
    mainHost.remove();
  });
});
