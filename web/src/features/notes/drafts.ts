// Unsaved text of the open note, kept in the page's local storage: never in the notes
// tables or the vault, so the MCP server and the notes program do not see it. Written
// shortly after the last keystroke and at once when the window hides or the program
// quits; offered back when the note opens again; a save removes it.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePendingEditSender } from "../../lib/pendingEdits";

export const DRAFT_PREFIX = "vorn.brimel.draft.";
/** Well under the 1 s within which a keystroke must be kept. */
export const DRAFT_DELAY_MS = 400;

export interface NoteDraft {
  title: string;
  body: string;
  /** When the draft was written (ISO text). */
  savedAt: string;
}

const keyOf = (noteId: string) => DRAFT_PREFIX + noteId;

export function readDraft(noteId: string): NoteDraft | null {
  try {
    const raw = window.localStorage.getItem(keyOf(noteId));
    if (raw === null) return null;
    const v = JSON.parse(raw) as Partial<NoteDraft>;
    if (typeof v.title !== "string" || typeof v.body !== "string") return null;
    return { title: v.title, body: v.body, savedAt: typeof v.savedAt === "string" ? v.savedAt : "" };
  } catch {
    return null;
  }
}

export function writeDraft(noteId: string, text: { title: string; body: string }): void {
  try {
    const draft: NoteDraft = { title: text.title, body: text.body, savedAt: new Date().toISOString() };
    window.localStorage.setItem(keyOf(noteId), JSON.stringify(draft));
  } catch {
    // storage full or refused: the editor still holds the text
  }
}

export function clearDraft(noteId: string): void {
  try {
    window.localStorage.removeItem(keyOf(noteId));
  } catch {
    // nothing kept, nothing to remove
  }
}

interface Tracked {
  noteId: string | null;
  /** The note's own title and body, as the editor received them. */
  saved: { title: string; body: string };
  current: { title: string; body: string };
}

const differs = (t: Tracked) => t.current.title !== t.saved.title || t.current.body !== t.saved.body;

/**
 * Keeps the open note's edits as a draft while they differ from the note. `noteId` null:
 * no note open. `saved` is the stored text; `current` the editor's. Returns the draft
 * found when the note opened (to offer back) and the actions on it.
 */
export function useNoteDraft(noteId: string | null, saved: { title: string; body: string }, current: { title: string; body: string }) {
  const tracked = useRef<Tracked>({ noteId: null, saved, current });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [offered, setOfferedState] = useState<NoteDraft | null>(null);
  const offeredRef = useRef<NoteDraft | null>(null);
  const setOffered = useCallback((d: NoteDraft | null) => {
    offeredRef.current = d;
    setOfferedState(d);
  }, []);

  const flush = useCallback(() => {
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const t = tracked.current;
    if (t.noteId === null) return;
    if (differs(t)) writeDraft(t.noteId, t.current);
  }, []);

  // A note opened: the previous one's edits are kept, a draft of this one is offered.
  useEffect(() => {
    flush();
    tracked.current = { noteId, saved, current: saved };
    const draft = noteId ? readDraft(noteId) : null;
    setOffered(draft && (draft.title !== saved.title || draft.body !== saved.body) ? draft : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [noteId, saved.title, saved.body, flush, setOffered]);

  // Each edit: written shortly after the last keystroke; back to the note's text, gone.
  useEffect(() => {
    const t = tracked.current;
    if (t.noteId === null || t.noteId !== noteId) return;
    t.current = current;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (!differs(t)) {
      // a draft still on offer waits for the user's answer
      if (offeredRef.current === null) clearDraft(t.noteId);
      return;
    }
    timer.current = setTimeout(flush, DRAFT_DELAY_MS);
  }, [noteId, current.title, current.body, flush]); // eslint-disable-line react-hooks/exhaustive-deps

  // The window hiding, the page going away, the close and quit flush of the main screen.
  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState === "hidden") flush();
    };
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", flush);
    return () => {
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [flush]);
  usePendingEditSender(() => {
    flush();
    return null;
  });

  return {
    offered,
    /** Writes the draft now (the panel is about to drop its fields). */
    flush,
    /** The note was saved with the editor's text: the draft has done its work. */
    saved: useCallback((id: string) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      // what the editor holds is stored now, trimmed or not
      const t = tracked.current;
      if (t.noteId === id) tracked.current = { ...t, saved: t.current };
      clearDraft(id);
      setOffered(null);
    }, [setOffered]),
    dismissOffer: useCallback(() => {
      const id = tracked.current.noteId;
      if (id) clearDraft(id);
      setOffered(null);
    }, [setOffered]),
    takeOffer: useCallback(() => setOffered(null), [setOffered]),
  };
}
