// What the main screen lends the notes pieces that other views host (the ticket view's
// notes section): the panel, the pending attach note, the flash line and the provider post.
import { createContext, useContext } from "react";
import type { TicketRow } from "./rows";

export interface NotesHost {
  /** Docks the panel, opens it and hands it the note. */
  openNoteInPanel: (noteId: string) => void;
  pendingAttachNoteId: string | null;
  pendingAttachNoteTitle: string | null;
  dismissPendingNote: () => void;
  flash: (text: string) => void;
  online: boolean;
  /** The active workspace, null for the all-workspaces view. */
  workspaceId: string | null;
  postBusyNoteId: string | null;
  /** Flashes the outcome itself; rejects when the post failed. */
  postNoteToProvider: (noteId: string, ticket: TicketRow) => Promise<void>;
  /** Bumped whenever a note's ticket link changed elsewhere (the panel's attach). */
  notesRevision: number;
  notesChanged: () => void;
}

export const NotesHostContext = createContext<NotesHost | null>(null);

export const useNotesHost = (): NotesHost | null => useContext(NotesHostContext);
