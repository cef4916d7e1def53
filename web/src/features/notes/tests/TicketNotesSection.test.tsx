import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BrimelEntry } from "../../../lib/rows";
import { deferred } from "../../../test/fakeHost";
import { ticket } from "../../../test/rows";
import { NotesHostContext, type NotesHost } from "../../../lib/notesHost";
import { TicketNotesSection } from "../TicketNotesSection";
import { note, notesBackend, type NotesBackend } from "./notesFixture";

const settle = async (ms = 0) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await act(() => vi.advanceTimersByTimeAsync(50));
};

function hostOf(over: Partial<NotesHost> = {}): NotesHost {
  return {
    openNoteInPanel: vi.fn(),
    pendingAttachNoteId: null,
    pendingAttachNoteTitle: null,
    dismissPendingNote: vi.fn(),
    flash: vi.fn(),
    online: true,
    workspaceId: "w1",
    postBusyNoteId: null,
    postNoteToProvider: vi.fn(() => Promise.resolve()),
    notesRevision: 0,
    notesChanged: vi.fn(),
    ...over,
  };
}

const wrap = (host: NotesHost, children: ReactNode) => <NotesHostContext.Provider value={host}>{children}</NotesHostContext.Provider>;

/** Ticket keys linked per note, answered by the notes commands of the fixture. */
function withTicketLinks(b: NotesBackend, keys: Record<string, string>) {
  b.host
    .handle("list_brimel_notes_for_ticket", ({ args }) =>
      [...b.notes.values()].filter((n) => keys[n.id] === args.ticketKey).slice(0, args.limit),
    )
    .handle("set_brimel_note_ticket", ({ args }) => {
      const n = b.notes.get(args.noteId);
      if (!n) throw "Brimel entry not found.";
      if (args.ticketKey) keys[n.id] = args.ticketKey;
      else delete keys[n.id];
      return n;
    });
}

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
afterEach(() => vi.useRealTimers());

describe("ticket notes section", () => {
  it("lists the ticket's notes and drops an answer for a ticket no longer shown", async () => {
    const b = notesBackend();
    const slow = deferred<BrimelEntry[]>();
    b.host.handle("list_brimel_notes_for_ticket", ({ args }) =>
      args.ticketKey === "A-1" ? slow.promise : [note("n2", "For B")],
    );
    const host = hostOf();
    const view = render(wrap(host, <TicketNotesSection ticket={ticket("a-1")} />));
    expect(screen.getByText("Loading notes…")).toBeTruthy();
    view.rerender(wrap(host, <TicketNotesSection ticket={ticket("b-1")} />));
    await settle();
    slow.resolve([note("n1", "For A")]);
    await settle();
    expect(screen.getByRole("button", { name: "For B" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "For A" })).toBeNull();
    expect(b.host.callsOf("list_brimel_notes_for_ticket").at(-1)!.args).toEqual({ args: { ticketKey: "B-1", limit: 50 } });
  });

  it("the pending attach banner links the note, or flashes the failure and stays", async () => {
    const b = notesBackend([note("p", "Pending plan")]);
    withTicketLinks(b, {});
    const host = hostOf({ pendingAttachNoteId: "p", pendingAttachNoteTitle: "Pending plan" });
    const view = render(wrap(host, <TicketNotesSection ticket={ticket("k-7", { provider_type: "jira" })} />));
    await settle();
    expect(screen.getByText("No notes linked via metas.ticket.")).toBeTruthy();
    const banner = screen.getByRole("status");
    expect(banner.textContent).toContain("Link note “Pending plan” to K-7?");
    fireEvent.click(within(banner).getByRole("button", { name: "Link this ticket" }));
    await settle();
    expect(host.flash).toHaveBeenCalledWith("Linked note to K-7");
    expect(host.dismissPendingNote).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Pending plan" })).toBeTruthy();

    const gone = hostOf({ pendingAttachNoteId: "nope", pendingAttachNoteTitle: null });
    view.rerender(wrap(gone, <TicketNotesSection ticket={ticket("k-7", { provider_type: "jira" })} />));
    const bare = screen.getByRole("status");
    expect(bare.textContent).toContain("Link note to K-7?");
    fireEvent.click(within(bare).getByRole("button", { name: "Link this ticket" }));
    await settle();
    expect(gone.flash).toHaveBeenCalledWith("Brimel entry not found.");
    expect(gone.dismissPendingNote).not.toHaveBeenCalled();
  });

  it("Link note… searches after 180 ms and links the chosen note; unlink asks first", async () => {
    const b = notesBackend([note("x", "Retro notes"), note("y", "Other")]);
    withTicketLinks(b, {});
    const host = hostOf();
    render(wrap(host, <TicketNotesSection ticket={ticket("t-1")} />));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Link note…" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Search Brimel notes to link" }), { target: { value: " retro " } });
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(b.host.callsOf("search_brimel")).toEqual([]);
    await settle(60);
    expect(b.host.callsOf("search_brimel")[0]!.args).toEqual({ args: { query: "retro", workspaceId: "w1", limit: 20 } });
    fireEvent.click(within(screen.getByRole("list", { name: "Notes to link" })).getByRole("button", { name: "Retro notes" }));
    await settle();
    expect(screen.queryByRole("textbox", { name: "Search Brimel notes to link" })).toBeNull();
    const linked = screen.getByRole("list", { name: "Linked notes" });
    // Local tickets have no provider to post to.
    expect(within(linked).queryByRole("button", { name: "Post" })).toBeNull();
    fireEvent.click(within(linked).getByRole("button", { name: "Retro notes" }));
    expect(host.openNoteInPanel).toHaveBeenCalledWith("x");

    fireEvent.click(within(linked).getByRole("button", { name: "Unlink note" }));
    const ask = screen.getByRole("alertdialog", { name: "Unlink note?" });
    expect(ask.textContent).toContain("Unlink “Retro notes” from T-1?");
    fireEvent.click(within(ask).getByRole("button", { name: "Unlink" }));
    await settle();
    expect(b.host.callsOf("set_brimel_note_ticket").at(-1)!.args).toEqual({ args: { noteId: "x", ticketKey: null } });
    expect(host.flash).toHaveBeenLastCalledWith("Unlinked note");
    expect(screen.getByText("No notes linked via metas.ticket.")).toBeTruthy();
  });

  it("Post is offered for remote tickets, off while offline or while that note posts", async () => {
    const b = notesBackend([note("x", "Spec"), note("y", "Plan")]);
    withTicketLinks(b, { x: "J-1", y: "J-1" });
    const host = hostOf({ online: false });
    const remote = ticket("j-1", { provider_type: "linear" });
    const view = render(wrap(host, <TicketNotesSection ticket={remote} />));
    await settle();
    const posts = () => screen.getAllByRole("button", { name: /^Post/ }) as HTMLButtonElement[];
    expect(posts().map((p) => [p.textContent, p.disabled, p.title])).toEqual([
      ["Post", true, "Post note link to Linear"],
      ["Post", true, "Post note link to Linear"],
    ]);
    const busy = hostOf({ postBusyNoteId: "x" });
    view.rerender(wrap(busy, <TicketNotesSection ticket={remote} />));
    expect(posts().map((p) => [p.textContent, p.disabled])).toEqual([
      ["Posting…", true],
      ["Post", false],
    ]);
    fireEvent.click(posts()[1]!);
    expect(busy.postNoteToProvider).toHaveBeenCalledWith("y", remote);
  });
});
