// The notes panel's hook: its state, loading and actions together, and the panel's keys.
import { type KeyboardEvent } from "react";
import { isMod } from "./notesModel";
import type { NotesPanelProps } from "../../lib/mainSlots";
import { useNotesActions } from "./notesActions";
import { useNotesPanelState } from "./notesPanelState";
import { useNotesData } from "./useNotesData";

export function useNotesPanel(props: NotesPanelProps) {
  const state = useNotesPanelState(props);
  const data = useNotesData(state);
  const actions = useNotesActions({ ...state, ...data });
  const s = { ...state, ...data, ...actions };
  const {
    note, openForm,
  } = s;
  // ---- rendering ----
  const panelKeyDown = (e: KeyboardEvent) => {
    if (isMod(e) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "n" && !note) {
      e.preventDefault();
      e.stopPropagation();
      openForm();
    }
  };

  return { ...s, panelKeyDown };
}

export type NotesPanelModel = ReturnType<typeof useNotesPanel>;
