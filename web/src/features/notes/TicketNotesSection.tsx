// The ticket view's "Brimel notes" section: the notes linked to the ticket, linking one
// by search or from a pending attach, and per note open, hand-off, post and unlink.
import { useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import { providerDisplayName } from "../../lib/providers";
import type { BrimelEntry, TicketRow } from "../../lib/rows";
import { useNotesHost } from "../../lib/notesHost";
import { fieldClass, smallButton } from "./fields";

export const TICKET_NOTES_LIMIT = 50;
export const LINK_SEARCH_DELAY_MS = 180;

/** Links a note to a ticket key and flashes the outcome; true when it linked. */
export async function linkNoteToTicket(noteId: string, ticketKey: string, flash: (text: string) => void): Promise<boolean> {
  try {
    await call("set_brimel_note_ticket", { args: { noteId, ticketKey } });
    flash(`Linked note to ${ticketKey}`);
    return true;
  } catch (err) {
    flash(errorMessage(err, "Failed to link note"));
    return false;
  }
}

const label = (n: BrimelEntry) => (n.title.trim() !== "" ? n.title : n.id);

export function TicketNotesSection({ ticket }: { ticket: TicketRow }) {
  const host = useNotesHost();
  const key = ticket.external_key;
  const [notes, setNotes] = useState<BrimelEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [reload, setReload] = useState(0);
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<BrimelEntry[] | null>(null);
  const [unlinking, setUnlinking] = useState<BrimelEntry | null>(null);
  const seq = useRef(0);
  const revision = host?.notesRevision ?? 0;
  const workspaceId = host?.workspaceId ?? null;

  useEffect(() => {
    // An answer for the ticket shown before this one is dropped.
    const mine = ++seq.current;
    setLoading(true);
    call("list_brimel_notes_for_ticket", { args: { ticketKey: key, limit: TICKET_NOTES_LIMIT } })
      .then(
        (rows) => mine === seq.current && setNotes(rows ?? []),
        () => mine === seq.current && setNotes([]),
      )
      .finally(() => mine === seq.current && setLoading(false));
  }, [key, reload, revision]);

  useEffect(() => {
    setSearchOpen(false);
    setQuery("");
    setUnlinking(null);
  }, [key]);

  useEffect(() => {
    if (!searchOpen) return;
    let live = true;
    setHits(null);
    const timer = setTimeout(() => {
      call("search_brimel", { args: { query: query.trim(), workspaceId, limit: 20 } }).then(
        (rows) => live && setHits(rows ?? []),
        () => live && setHits([]),
      );
    }, LINK_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [searchOpen, query, workspaceId]);

  if (!host) {
    return (
      <p className="text-xs text-slate-400">Brimel notes are not available in this view.</p>
    );
  }
  const flash = host.flash;

  const link = async (noteId: string) => {
    const ok = await linkNoteToTicket(noteId, key, flash);
    if (ok) setReload((n) => n + 1);
    return ok;
  };

  const openInApp = (noteId: string) => {
    call("open_brimel_standalone_note", { noteId }).then(
      () => flash("Opening note in Brimel…"),
      (err: unknown) => flash(errorMessage(err, "Could not open Brimel (is vorn-brimel:// registered?)")),
    );
  };

  const unlink = (note: BrimelEntry) => {
    setUnlinking(null);
    call("set_brimel_note_ticket", { args: { noteId: note.id, ticketKey: null } }).then(
      () => {
        flash("Unlinked note");
        setReload((n) => n + 1);
      },
      (err: unknown) => flash(errorMessage(err, "Failed to unlink note")),
    );
  };

  const local = ticket.provider_type === "local";
  const provider = providerDisplayName(ticket.provider_type);

  return (
    // The detail view's "notes" section gives the heading and the region around this.
    <div className="space-y-2">
      <div className="flex items-center justify-end">
        <button type="button" className={smallButton} onClick={() => setSearchOpen((o) => !o)}>
          {searchOpen ? "Cancel" : "Link note…"}
        </button>
      </div>

      {host.pendingAttachNoteId && (
        <div role="status" className="space-y-1 rounded border border-teal-700/50 bg-teal-950/40 p-2 text-sm">
          <p>
            Link note{host.pendingAttachNoteTitle ? ` “${host.pendingAttachNoteTitle}”` : ""} to {key}?
          </p>
          <div className="flex gap-1">
            <button
              type="button"
              className={smallButton}
              onClick={() => {
                const id = host.pendingAttachNoteId!;
                void link(id).then((ok) => ok && host.dismissPendingNote());
              }}
            >
              Link this ticket
            </button>
            <button type="button" className={smallButton} onClick={host.dismissPendingNote}>
              Dismiss
            </button>
          </div>
        </div>
      )}

      {searchOpen && (
        <div className="space-y-1">
          <input
            aria-label="Search Brimel notes to link"
            placeholder="Search Brimel notes…"
            className={fieldClass}
            value={query}
            autoFocus
            onChange={(e) => setQuery(e.target.value)}
          />
          <ul aria-label="Notes to link" className="space-y-1">
            {hits === null ? (
              <li className="text-xs text-slate-400">Searching…</li>
            ) : hits.length === 0 ? (
              <li className="text-xs text-slate-400">No notes found.</li>
            ) : (
              hits.map((n) => (
                <li key={n.id}>
                  <button
                    type="button"
                    className="w-full truncate text-left text-sm text-teal-300 hover:underline"
                    onClick={() =>
                      void link(n.id).then((ok) => {
                        if (ok) {
                          setSearchOpen(false);
                          setQuery("");
                        }
                      })
                    }
                  >
                    {label(n)}
                  </button>
                </li>
              ))
            )}
          </ul>
        </div>
      )}

      {loading && notes.length === 0 ? (
        <p className="text-xs text-slate-400">Loading notes…</p>
      ) : notes.length === 0 ? (
        <p className="text-xs text-slate-400">No notes linked via metas.ticket.</p>
      ) : (
        <ul aria-label="Linked notes" className="space-y-1">
          {notes.map((n) => {
            const posting = host.postBusyNoteId === n.id;
            return (
              <li key={n.id} className="flex items-center gap-1 text-sm">
                <button
                  type="button"
                  className="min-w-0 flex-1 truncate text-left text-teal-300 hover:underline"
                  title="Open in Sorvel Brimel"
                  onClick={() => host.openNoteInPanel(n.id)}
                >
                  {label(n)}
                </button>
                <button type="button" className={smallButton} title="Open in Brimel app" onClick={() => openInApp(n.id)}>
                  App
                </button>
                {!local && (
                  <button
                    type="button"
                    className={smallButton}
                    title={`Post note link to ${provider}`}
                    disabled={!host.online || posting}
                    onClick={() => void host.postNoteToProvider(n.id, ticket).catch(() => undefined)}
                  >
                    {posting ? "Posting…" : "Post"}
                  </button>
                )}
                <button type="button" className={smallButton} aria-label="Unlink note" onClick={() => setUnlinking(n)}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}

      {unlinking && (
        <div role="alertdialog" aria-label="Unlink note?" className="space-y-1 rounded border border-white/10 p-2 text-sm">
          <p>
            Unlink “{label(unlinking)}” from {key}?
          </p>
          <div className="flex gap-1">
            <button type="button" className={smallButton} onClick={() => unlink(unlinking)}>
              Unlink
            </button>
            <button type="button" className={smallButton} onClick={() => setUnlinking(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
