// The notes panel's state: the list, the new-note form, the open note and its editor,
// the draft of its unsaved text.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call } from "../../lib/commands";
import type { BrimelEntry } from "../../lib/rows";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import { useTagHints } from "./fields";
import { useNoteDraft } from "./drafts";
import { type ViewMode, type Surface, type Fields, EMPTY_FIELDS, type LinkView, fieldsOfEntry } from "./notesModel";
import type { NotesPanelProps } from "../../lib/mainSlots";

export function useNotesPanelState(props: NotesPanelProps) {
  const docked = props.presentation === "docked";
  const visible = docked || props.open;
  const workspaceId =
    props.activeWorkspaceId && props.activeWorkspaceId !== META_WORKSPACE_ID ? props.activeWorkspaceId : null;
  const defaultBind = props.brimelDefaultNoteScope === "workspace" && workspaceId !== null;

  // ---- list ----
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<BrimelEntry[]>([]);
  const [searching, setSearching] = useState(false);
  const [listMessage, setListMessage] = useState<string | null>(null);
  const [searchRun, setSearchRun] = useState(0);
  const searchHints = useTagHints(query, workspaceId);
  const searchRef = useRef<HTMLInputElement>(null);
  const resultsRef = useRef<HTMLUListElement>(null);

  // ---- new-note form ----
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<Fields>(EMPTY_FIELDS);
  const formHints = useTagHints(form.title, workspaceId);
  const formTitleRef = useRef<HTMLInputElement>(null);

  // ---- editor ----
  const [note, setNote] = useState<BrimelEntry | null>(null);
  const [fields, setFields] = useState<Fields>(EMPTY_FIELDS);
  const [busy, setBusy] = useState(false);
  const [editorMessage, setEditorMessage] = useState<string | null>(null);
  const [viewMode, setViewMode] = useState<ViewMode>("edit");
  const [surface, setSurface] = useState<Surface>("sidebar");
  const [stack, setStack] = useState<string[]>([]);
  const [links, setLinks] = useState<LinkView[]>([]);
  const [linkQuery, setLinkQuery] = useState("");
  const [linkResults, setLinkResults] = useState<BrimelEntry[] | null>(null);
  const [linkIndex, setLinkIndex] = useState(0);
  const [caretRequest, setCaretRequest] = useState({ at: 0, seq: 0 });
  const [standalone, setStandalone] = useState(false);
  const [deleteTarget, setDeleteTarget] = useState<BrimelEntry | null>(null);
  const [deleting, setDeleting] = useState(false);
  // The note whose answers still count: a later open makes earlier fetches stale.
  const openSeq = useRef(0);
  const linkSeq = useRef(0);
  const noteRef = useRef<BrimelEntry | null>(null);
  noteRef.current = note;

  const storedText = useMemo(() => {
    if (!note) return { title: "", body: "" };
    const f = fieldsOfEntry(note);
    return { title: f.title, body: f.body };
  }, [note]);
  const editorText_ = useMemo(() => ({ title: fields.title, body: fields.body }), [fields.title, fields.body]);
  const draft = useNoteDraft(note?.id ?? null, storedText, editorText_);
  const restoreDraft = () => {
    if (!draft.offered) return;
    const d = draft.offered;
    setFields((f) => ({ ...f, title: d.title, body: d.body }));
    setCaretRequest((c) => ({ at: d.body.length, seq: c.seq + 1 }));
    draft.takeOffer();
  };

  const host = props.paletteMainEditorHost;
  const onMain = surface === "main" && host !== null && note !== null;

  const reset = useCallback(() => {
    draft.flush();
    openSeq.current++;
    linkSeq.current++;
    setQuery("");
    setResults([]);
    setSearching(false);
    setListMessage(null);
    setFormOpen(false);
    setForm(EMPTY_FIELDS);
    setNote(null);
    setFields(EMPTY_FIELDS);
    setBusy(false);
    setEditorMessage(null);
    setViewMode("edit");
    setSurface("sidebar");
    setStack([]);
    setLinks([]);
    setLinkQuery("");
    setLinkResults(null);
    setDeleteTarget(null);
    setDeleting(false);
  }, [draft.flush]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!visible) {
      reset();
      return;
    }
    call("get_app_settings").then(
      (s) => setStandalone(s?.brimel_storage_mode === "standalone"),
      () => setStandalone(false),
    );
  }, [visible, reset]);

  return {
    props,
    query, setQuery, results, setResults, searching, setSearching, listMessage, setListMessage, searchRun,
    setSearchRun, formOpen, setFormOpen, form, setForm, note, setNote, fields, setFields, busy, setBusy,
    editorMessage, setEditorMessage, viewMode, setViewMode, surface, setSurface, stack, setStack, links,
    setLinks, linkQuery, setLinkQuery, linkResults, setLinkResults, linkIndex, setLinkIndex, caretRequest,
    setCaretRequest, standalone, setStandalone, deleteTarget, setDeleteTarget, deleting, setDeleting, docked,
    visible, workspaceId, defaultBind, searchHints, searchRef, resultsRef, formHints, formTitleRef, openSeq,
    linkSeq, noteRef, storedText, editorText_, draft, restoreDraft, host, onMain, reset,
  };
}

export type NotesPanelState = ReturnType<typeof useNotesPanelState>;
