// The notes panel: search with tag hints, the new-note form, the editor of one note with
// its links and back stack. Shown as a modal or docked beside the palette; the main
// screen decides which and performs the ticket actions it offers. State, loading and
// actions live in useNotesPanel.
import * as Dialog from "@radix-ui/react-dialog";
import { type ReactNode } from "react";
import { createPortal } from "react-dom";
import { smallButton } from "./fields";
import type { NotesPanelProps } from "../../lib/mainSlots";
import { NoteEditor } from "./NoteEditor";
import { NotesList } from "./NotesList";
import { useNotesPanel } from "./useNotesPanel";

export { fieldsOfEntry, draftLine, SEARCH_DELAY_MS } from "./notesModel";

export function BrimelNotesPanel(props: NotesPanelProps) {
  const m = useNotesPanel(props);
  const {
    note, deleteTarget, setDeleteTarget, deleting, docked, searchRef, host, onMain, confirmDelete,
    panelKeyDown,
  } = m;
  const header = (
    <div className="flex items-center justify-between gap-2 border-b border-white/10 px-3 py-2">
      <h2 className="text-sm font-semibold text-white">Vorn Brimel</h2>
      {docked ? (
        <button type="button" className={smallButton} title="Float window" onClick={props.onRequestUndock}>
          Unpin
        </button>
      ) : (
        <button type="button" className={smallButton} title="Pin beside palette" onClick={props.onRequestDock}>
          Pin to side
        </button>
      )}
    </div>
  );

  const deleteDialog = (
    <Dialog.Root
      open={deleteTarget !== null}
      onOpenChange={(o) => {
        if (!o && !deleting) setDeleteTarget(null);
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/60" />
        <Dialog.Content
          className="fixed left-1/2 top-1/2 z-[81] w-[24rem] -translate-x-1/2 -translate-y-1/2 space-y-3 rounded-lg border border-white/10 bg-slate-900 p-4 text-slate-100"
          onEscapeKeyDown={(e) => deleting && e.preventDefault()}
          onPointerDownOutside={(e) => deleting && e.preventDefault()}
        >
          <Dialog.Title className="text-sm font-semibold">Delete note?</Dialog.Title>
          <Dialog.Description className="space-y-1 text-sm text-slate-300">
            <span className="block">Note: {deleteTarget ? deleteTarget.title.trim() || deleteTarget.id : ""}</span>
            <span className="block">This permanently removes the note and cannot be undone.</span>
          </Dialog.Description>
          <div className="flex justify-end gap-2">
            <button type="button" className={smallButton} disabled={deleting} onClick={() => setDeleteTarget(null)}>
              Cancel
            </button>
            <button type="button" className={`${smallButton} border-red-500/60 text-red-200`} disabled={deleting} onClick={confirmDelete}>
              {deleting ? "Deleting…" : "Delete"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );

  if (docked) {
    if (!props.dockContainer) return null;
    const dockBody: ReactNode = note && !onMain ? <NoteEditor m={m} /> : <NotesList m={m} />;
    return (
      <>
        {createPortal(
          <div
            role="region"
            aria-label="Vorn Brimel"
            className="flex h-full min-h-0 flex-col bg-[#0d0d0d] text-slate-100"
            onKeyDown={panelKeyDown}
          >
            {header}
            {dockBody}
          </div>,
          props.dockContainer,
        )}
        {onMain && host && createPortal(<div className="flex h-full min-h-0 flex-col text-slate-100"><NoteEditor m={m} /></div>, host)}
        {deleteDialog}
      </>
    );
  }

  return (
    <>
      <Dialog.Root open={props.open} onOpenChange={(o) => !deleteTarget && props.onOpenChange(o)}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-[70] bg-black/60" />
          <Dialog.Content
            aria-describedby={undefined}
            className={`fixed left-1/2 top-1/2 z-[71] flex h-[min(44rem,90vh)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-lg border border-white/10 bg-[#0d0d0d] text-slate-100 ${
              note ? "w-[min(72rem,96vw)]" : "w-[min(36rem,96vw)]"
            }`}
            onKeyDown={panelKeyDown}
            onOpenAutoFocus={(e) => {
              e.preventDefault();
              searchRef.current?.focus();
            }}
            onEscapeKeyDown={(e) => {
              // Escape inside the editor goes back; it closes the window only from the list.
              if (note || (e.target instanceof Element && e.target.closest("[data-brimel-escape-back]"))) e.preventDefault();
            }}
          >
            <Dialog.Title className="sr-only">Vorn Brimel</Dialog.Title>
            {header}
            <div className="flex min-h-0 flex-1">
              <div className={note ? "flex w-[22rem] min-w-0 flex-col border-r border-white/10" : "flex min-w-0 flex-1 flex-col"}><NotesList m={m} /></div>
              <NoteEditor m={m} />
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {deleteDialog}
    </>
  );
}
