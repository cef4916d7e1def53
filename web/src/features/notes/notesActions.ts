// What the notes panel changes: saving, deleting, links, the toolbar's hand-offs and
// pasted front matter.
import { useEffect } from "react";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { BrimelEntry, BrimelLinkRow } from "../../lib/rows";
import { toastError, toastInfo } from "../../lib/toast";
import { mergeMetaRows, mergeTags, metaRowsToJson, terminalWarning, titleHashtags, type FrontMatter } from "./noteText";
import { SEARCH_DELAY_MS, type Fields, EMPTY_FIELDS } from "./notesModel";
import type { NotesData } from "./useNotesData";
import type { NotesPanelState } from "./notesPanelState";

export function useNotesActions(s: NotesPanelState & NotesData) {
  const {
    props, setListMessage, setFormOpen, form, setForm, note, setNote, fields, busy, setBusy,
    setEditorMessage, setSurface, setStack, links, linkQuery, setLinkQuery, linkResults, setLinkResults,
    setLinkIndex, deleteTarget, setDeleteTarget, setDeleting, workspaceId, defaultBind, formTitleRef,
    openSeq, noteRef, draft, rerunSearch, loadLinks, loadIntoEditor, returnToList,
  } = s;
  // ---- saving, deleting ----
  const openForm = () => {
    openSeq.current++;
    setNote(null);
    setStack([]);
    setSurface("sidebar");
    setFormOpen(true);
    setForm((f) => ({ ...f, bind: defaultBind }));
    requestAnimationFrame(() => formTitleRef.current?.focus());
  };

  const saveForm = () => {
    const title = form.title.trim();
    const content = form.body.trim();
    if (title === "" || content === "") {
      setListMessage("Title and content are required.");
      return;
    }
    call("upsert_brimel_entry", {
      args: {
        id: null,
        title,
        content,
        metadataJson: metaRowsToJson(form.rows),
        workspaceId: form.bind && workspaceId ? workspaceId : null,
        tags: mergeTags(form.tags, titleHashtags(title)),
      },
    }).then(
      () => {
        setForm({ ...EMPTY_FIELDS, bind: defaultBind });
        setFormOpen(false);
        setListMessage(null);
        rerunSearch();
      },
      (err: unknown) => setListMessage(errorMessage(err, String(err))),
    );
  };

  const saveNote = () => {
    if (!note || busy) return;
    const title = fields.title.trim();
    const content = fields.body.trim();
    if (title === "" || content === "") {
      setEditorMessage("Title and content are required.");
      return;
    }
    const seq = ++openSeq.current;
    setBusy(true);
    call("upsert_brimel_entry", {
      args: {
        id: note.id,
        title,
        content,
        metadataJson: metaRowsToJson(fields.rows),
        workspaceId: fields.bind && workspaceId ? workspaceId : null,
        tags: mergeTags(fields.tags, titleHashtags(title)),
      },
    })
      .then(
        (saved) => {
          draft.saved(note.id);
          if (seq !== openSeq.current) return;
          setEditorMessage(null);
          loadIntoEditor(saved);
          loadLinks(saved.id);
          rerunSearch();
        },
        (err: unknown) => seq === openSeq.current && setEditorMessage(errorMessage(err, String(err))),
      )
      .finally(() => seq === openSeq.current && setBusy(false));
  };

  const confirmDelete = () => {
    if (!deleteTarget) return;
    const target = deleteTarget;
    setDeleting(true);
    call("delete_brimel_entry", { args: { id: target.id } })
      .then(
        () => {
          if (noteRef.current?.id === target.id) returnToList();
          else rerunSearch();
        },
        (err: unknown) => setListMessage(errorMessage(err, String(err))),
      )
      .finally(() => {
        setDeleting(false);
        setDeleteTarget(null);
      });
  };

  // ---- toolbar actions ----
  const sendToTerminal = (
    which: "open_terminal_ai_note" | "open_terminal_composer",
    text: string,
    label: string,
    show: (m: string) => void,
  ) => {
    const warning = terminalWarning(text);
    if (warning) show(warning);
    call(which, { text, label }).catch((err: unknown) => show(errorMessage(err, String(err))));
  };
  const editorText = () => (fields.body.trim() !== "" ? fields.body : (note?.content ?? "")).trim();
  const editorLabel = () => (fields.title.trim() !== "" ? fields.title : (note?.title ?? "")).trim();

  const copy = (text: string) => {
    const write = navigator.clipboard?.writeText(text);
    (write ?? Promise.reject(new Error("no clipboard"))).catch(() => toastError("Could not copy to clipboard."));
  };

  const openInApp = () => {
    if (!note) return;
    call("open_brimel_standalone_note", { noteId: note.id }).then(
      () => toastInfo("Opening note in Brimel…"),
      (err: unknown) =>
        toastError(
          errorMessage(
            err,
            "Could not open Brimel. Register vorn-brimel:// (register-scheme.ps1) and ensure Brimel is installed.",
          ),
        ),
    );
  };

  const attach = () => {
    if (!note || !props.onAttachToActiveTicket) return;
    const id = note.id;
    props.onAttachToActiveTicket(id).then(
      () =>
        call("get_brimel_entry", { args: { id } }).then(
          (entry) => entry && noteRef.current?.id === id && loadIntoEditor(entry),
          () => undefined,
        ),
      (err: unknown) => setEditorMessage(errorMessage(err, "Failed to link note")),
    );
  };

  const post = () => {
    if (!note || !props.onPostNoteToProvider) return;
    props.onPostNoteToProvider(note.id).catch((err: unknown) => setEditorMessage(errorMessage(err, "Provider post failed")));
  };

  // ---- link search ----
  useEffect(() => {
    setLinkIndex(0);
    const text = linkQuery.trim();
    if (!note || text === "") {
      setLinkResults(null);
      return;
    }
    let live = true;
    setLinkResults(null);
    const timer = setTimeout(() => {
      call("search_brimel", { args: { query: text, limit: 12, workspaceId } }).then(
        (hits) => live && setLinkResults(hits ?? []),
        () => live && setLinkResults([]),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [linkQuery, note?.id, workspaceId]); // eslint-disable-line react-hooks/exhaustive-deps
  const linked = new Set(links.map((l) => l.link.targetId));
  const linkChoices = (linkResults ?? []).filter((n) => n.id !== note?.id && !linked.has(n.id));

  const addLink = (target: BrimelEntry) => {
    if (!note) return;
    const id = note.id;
    call("upsert_brimel_link", { args: { id: null, sourceId: id, targetId: target.id, linkType: "related" } }).then(
      () => {
        setLinkQuery("");
        loadLinks(id);
      },
      (err: unknown) => setEditorMessage(errorMessage(err, String(err))),
    );
  };
  const removeLink = (link: BrimelLinkRow) => {
    if (!note) return;
    const id = note.id;
    call("delete_brimel_link", { args: { id: link.id } }).then(
      () => loadLinks(id),
      (err: unknown) => setEditorMessage(errorMessage(err, String(err))),
    );
  };

  // ---- front matter pasted into a body ----
  const pasteInto = (set: (f: (prev: Fields) => Fields) => void) => (fm: FrontMatter) =>
    set((prev) => ({
      ...prev,
      title: prev.title.trim() === "" && fm.title ? fm.title : prev.title,
      body: fm.body,
      rows: mergeMetaRows(prev.rows, fm.metas ?? {}),
      tags: mergeTags(prev.tags, fm.tags),
    }));

  return {
    openForm, saveForm, saveNote, confirmDelete, sendToTerminal, editorText, editorLabel, copy, openInApp,
    attach, post, linked, linkChoices, addLink, removeLink, pasteInto,
  };
}
