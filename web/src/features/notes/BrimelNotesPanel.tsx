// The notes panel: search with tag hints, the new-note form, the editor of one note with
// its links and back stack. Shown as a modal or docked beside the palette; the main
// screen decides which and performs the ticket actions it offers.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import Markdown from "react-markdown";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { BrimelEntry, BrimelLinkRow } from "../../lib/rows";
import { toastError, toastInfo } from "../../lib/toast";
import type { NotesPanelProps } from "../../lib/mainSlots";
import { META_WORKSPACE_ID } from "../../lib/workspaces";
import {
  BodyField,
  fieldClass,
  hintKeyDown,
  HintList,
  MetaRowsEditor,
  smallButton,
  TagEditor,
  useTagHints,
} from "./fields";
import {
  applyTagHint,
  linkedTicketKey,
  mergeMetaRows,
  mergeTags,
  metaRowsFromJson,
  metaRowsToJson,
  readFrontMatter,
  terminalWarning,
  titleHashtags,
  type FrontMatter,
  type MetaRow,
} from "./noteText";
import { useNoteDraft } from "./drafts";

export const SEARCH_DELAY_MS = 200;
const DEFAULT_HINTS = "Ctrl/⌘+S save · Esc/Alt+← back";
const AUTO_LINK_TIP =
  "Rebuilt when you save from shared #tags or body references. Remove by changing tags or body, then save.";

type ViewMode = "edit" | "preview" | "split";
type Surface = "sidebar" | "main";

interface Fields {
  title: string;
  body: string;
  tags: string[];
  rows: MetaRow[];
  bind: boolean;
}

const EMPTY_FIELDS: Fields = { title: "", body: "", tags: [], rows: [], bind: false };

interface LinkView {
  link: BrimelLinkRow;
  title: string;
}

/** The editor's fields for a stored note, its front matter taken apart. */
export function fieldsOfEntry(entry: BrimelEntry): Omit<Fields, "bind"> {
  const content = typeof entry.content === "string" ? entry.content : "";
  const rows = metaRowsFromJson(entry.metadataJson ?? null);
  const fm = readFrontMatter(content);
  if (fm) {
    const title = entry.title.trim() || fm.title || "";
    return {
      title,
      body: fm.body,
      rows: mergeMetaRows(rows, fm.metas ?? {}),
      tags: mergeTags(entry.tags, fm.tags, titleHashtags(title), titleHashtags(fm.title ?? "")),
    };
  }
  return { title: entry.title, body: content, rows, tags: mergeTags(entry.tags, titleHashtags(entry.title)) };
}

/** The line that offers a draft back, with when it was written. */
export function draftLine(savedAt: string): string {
  const at = new Date(savedAt);
  return Number.isNaN(at.getTime())
    ? "This note has unsaved text from an earlier session."
    : `This note has unsaved text from ${at.toLocaleString()}.`;
}

const isTermNote = (entry: BrimelEntry) => (entry.tags ?? []).some((t) => t.toLowerCase() === "term");

function isMod(e: KeyboardEvent | globalThis.KeyboardEvent): boolean {
  return e.ctrlKey || e.metaKey;
}

export function BrimelNotesPanel(props: NotesPanelProps) {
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

  // ---- search ----
  useEffect(() => {
    if (!visible) return;
    let live = true;
    const timer = setTimeout(() => {
      setSearching(true);
      call("search_brimel", { args: { query: query.trim(), workspaceId } })
        .then(
          (hits) => {
            if (!live) return;
            setResults(hits ?? []);
          },
          (err: unknown) => {
            if (!live) return;
            setResults([]);
            setListMessage(errorMessage(err, String(err)));
          },
        )
        .finally(() => live && setSearching(false));
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [visible, query, workspaceId, searchRun]);
  const rerunSearch = () => setSearchRun((n) => n + 1);

  // A focus asked for while the search is not shown (palette still opening, editor in the
  // dock) happens once it is.
  const searchFocusWanted = useRef(false);
  const [, setFocusAsk] = useState(0);
  const focusSearch = useCallback(() => {
    if (searchRef.current?.isConnected) {
      searchRef.current.focus();
      return;
    }
    searchFocusWanted.current = true;
    // The editor holds the dock: hand it to the palette's main column.
    if (noteRef.current) setSurface("main");
    setFocusAsk((n) => n + 1);
  }, []);
  useEffect(() => {
    if (searchFocusWanted.current && searchRef.current?.isConnected) {
      searchFocusWanted.current = false;
      searchRef.current.focus();
    }
  });

  useEffect(() => {
    const ref = props.brimelSearchFocusRef;
    ref.current = focusSearch;
    return () => {
      if (ref.current === focusSearch) ref.current = null;
    };
  }, [props.brimelSearchFocusRef, focusSearch]);

  useEffect(() => {
    props.onBrimelMainEditorSurfaceChange(onMain);
  }, [onMain]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- loading a note ----
  const loadLinks = useCallback((noteId: string) => {
    const seq = ++linkSeq.current;
    call("list_brimel_links", { args: { sourceId: noteId } }).then(
      async (rows) => {
        const views = await Promise.all(
          (rows ?? []).map(async (link): Promise<LinkView> => {
            try {
              const target = await call("get_brimel_entry", { args: { id: link.targetId } });
              return { link, title: target ? target.title : "(deleted or missing)" };
            } catch {
              return { link, title: "(could not load)" };
            }
          }),
        );
        if (seq === linkSeq.current) setLinks(views);
      },
      () => seq === linkSeq.current && setLinks([]),
    );
  }, []);

  const loadIntoEditor = useCallback((entry: BrimelEntry) => {
    const f = fieldsOfEntry(entry);
    setNote(entry);
    setFields({ ...f, bind: typeof entry.workspaceId === "string" && entry.workspaceId !== "" });
    setCaretRequest((c) => ({ at: f.body.length, seq: c.seq + 1 }));
  }, []);

  /** Opens a fetched note; false when it is gone. */
  const showFetched = useCallback(
    (entry: BrimelEntry | null): boolean => {
      if (!entry) return false;
      loadIntoEditor(entry);
      setLinkQuery("");
      loadLinks(entry.id);
      return true;
    },
    [loadIntoEditor, loadLinks],
  );

  const openFromList = (entry: BrimelEntry) => {
    const seq = ++openSeq.current;
    setStack([]);
    setSurface("sidebar");
    setEditorMessage(null);
    setLinks([]);
    loadIntoEditor(entry);
    setBusy(true);
    call("get_brimel_entry", { args: { id: entry.id } })
      .then(
        (fresh) => {
          if (seq !== openSeq.current) return;
          if (!showFetched(fresh)) {
            setNote(null);
            setListMessage("That entry was removed or is unavailable.");
          }
        },
        (err: unknown) => seq === openSeq.current && setEditorMessage(errorMessage(err, String(err))),
      )
      .finally(() => seq === openSeq.current && setBusy(false));
  };

  // A note the host hands over (palette result, deep link).
  const handedId = props.paletteBrimelOpenEntryId;
  useEffect(() => {
    if (!visible || !handedId) return;
    const seq = ++openSeq.current;
    setStack([]);
    setSurface(props.paletteMainEditorHost ? "main" : "sidebar");
    setBusy(true);
    call("get_brimel_entry", { args: { id: handedId } })
      .then(
        (entry) => {
          if (seq !== openSeq.current) return;
          setEditorMessage(null);
          if (!showFetched(entry)) {
            if (noteRef.current) setEditorMessage("Entry not found.");
            else setListMessage("Entry not found.");
          }
        },
        (err: unknown) => {
          if (seq !== openSeq.current) return;
          if (noteRef.current) setEditorMessage(errorMessage(err, String(err)));
          else setListMessage(errorMessage(err, String(err)));
        },
      )
      .finally(() => {
        if (seq === openSeq.current) setBusy(false);
        props.onPaletteBrimelOpenEntryConsumed();
      });
  }, [visible, handedId]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- following links and going back ----
  const follow = (targetId: string) => {
    if (!note) return;
    const from = note.id;
    const seq = ++openSeq.current;
    setStack((s) => [...s, from]);
    setBusy(true);
    setEditorMessage(null);
    call("get_brimel_entry", { args: { id: targetId } })
      .then(
        (entry) => {
          if (seq !== openSeq.current) return;
          if (!showFetched(entry)) {
            setStack((s) => s.slice(0, -1));
            setEditorMessage("That linked note was removed or is unavailable.");
          }
        },
        (err: unknown) => {
          if (seq !== openSeq.current) return;
          setStack((s) => s.slice(0, -1));
          setEditorMessage(errorMessage(err, String(err)));
        },
      )
      .finally(() => seq === openSeq.current && setBusy(false));
  };

  const returnToList = () => {
    openSeq.current++;
    linkSeq.current++;
    setNote(null);
    setFields(EMPTY_FIELDS);
    setLinks([]);
    setLinkQuery("");
    setEditorMessage(null);
    setSurface("sidebar");
    setStack([]);
    setBusy(false);
    rerunSearch();
    requestAnimationFrame(() => searchRef.current?.focus());
  };

  const goBack = () => {
    if (stack.length === 0) {
      returnToList();
      return;
    }
    const prev = stack[stack.length - 1]!;
    const seq = ++openSeq.current;
    setBusy(true);
    setEditorMessage(null);
    call("get_brimel_entry", { args: { id: prev } })
      .then(
        (entry) => {
          if (seq !== openSeq.current) return;
          // A gone note is dropped from the stack too, or Back would stop on it for good.
          setStack((s) => s.slice(0, -1));
          if (!showFetched(entry)) setEditorMessage("Previous note was removed or is unavailable.");
        },
        (err: unknown) => seq === openSeq.current && setEditorMessage(errorMessage(err, String(err))),
      )
      .finally(() => seq === openSeq.current && setBusy(false));
  };
  const goBackRef = useRef(goBack);
  goBackRef.current = goBack;

  // Alt+← anywhere and the surface toggle, while a note is open.
  useEffect(() => {
    if (!visible || !note) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.altKey && e.key === "ArrowLeft" && !busy) {
        e.preventDefault();
        goBackRef.current();
      } else if (isMod(e) && e.shiftKey && e.key.toLowerCase() === "l" && host) {
        e.preventDefault();
        setSurface((s) => (s === "main" ? "sidebar" : "main"));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible, note, busy, host]);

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

  // ---- rendering ----
  const panelKeyDown = (e: KeyboardEvent) => {
    if (isMod(e) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "n" && !note) {
      e.preventDefault();
      e.stopPropagation();
      openForm();
    }
  };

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

  const list = (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-3">
      <div>
        <input
          ref={searchRef}
          data-brimel-cmdk-input=""
          aria-label="Search Brimel notes"
          placeholder="Search notes… (#tag, key:value)"
          className={fieldClass}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setListMessage(null);
          }}
          onKeyDown={(e) => {
            if (hintKeyDown(e, searchHints, (tag) => setQuery(applyTagHint(query, tag)))) return;
            if (e.key === "Tab" && !e.shiftKey && !searchHints.shown && results.length > 0) {
              e.preventDefault();
              resultsRef.current?.querySelector<HTMLElement>("button")?.focus();
            }
          }}
        />
        <HintList state={searchHints} label="Tag suggestions" onChoose={(tag) => setQuery(applyTagHint(query, tag))} />
      </div>
      {listMessage && (
        <p role="alert" className="text-xs text-amber-300">
          {listMessage}
        </p>
      )}
      <ul ref={resultsRef} aria-label="Brimel notes" className="min-h-0 flex-1 space-y-1 overflow-auto">
        {results.length === 0 ? (
          <li className="px-1 text-xs text-slate-400">{searching ? "Searching…" : "No entries match."}</li>
        ) : (
          results.map((entry) => (
            <li
              key={entry.id}
              className={`flex items-center gap-1 rounded px-1 py-0.5 ${note?.id === entry.id ? "bg-white/10" : "hover:bg-white/5"}`}
            >
              <button
                type="button"
                aria-label={entry.title.trim() || entry.id}
                className="min-w-0 flex-1 truncate text-left text-sm text-slate-100"
                onClick={() => openFromList(entry)}
              >
                {entry.title.trim() || entry.id}
                {(entry.tags ?? []).map((t) => (
                  <span key={t} className="ml-1 rounded bg-teal-900/50 px-1 text-xs text-teal-200">
                    #{t}
                  </span>
                ))}
              </button>
              <button type="button" className={smallButton} aria-label={`Copy ${entry.title}`} onClick={() => copy(entry.content ?? "")}>
                Copy
              </button>
              {isTermNote(entry) && (
                <>
                  <button
                    type="button"
                    className={smallButton}
                    onClick={() =>
                      sendToTerminal("open_terminal_ai_note", (entry.content ?? "").trim(), entry.title.trim(), setListMessage)
                    }
                  >
                    Send to AI Panel
                  </button>
                  <button
                    type="button"
                    className={smallButton}
                    onClick={() =>
                      sendToTerminal("open_terminal_composer", (entry.content ?? "").trim(), entry.title.trim(), setListMessage)
                    }
                  >
                    Send to Composer
                  </button>
                </>
              )}
              <button type="button" className={smallButton} aria-label={`Delete ${entry.title}`} onClick={() => setDeleteTarget(entry)}>
                Delete
              </button>
            </li>
          ))
        )}
      </ul>
      <button type="button" className={smallButton} onClick={() => (formOpen ? setFormOpen(false) : openForm())}>
        {formOpen ? "Hide new entry" : "New entry"}
      </button>
      {formOpen && (
        <form
          aria-label="New entry"
          className="space-y-2 rounded border border-white/10 p-2"
          onSubmit={(e) => {
            e.preventDefault();
            saveForm();
          }}
        >
          <div>
            <input
              ref={formTitleRef}
              aria-label="New entry title"
              placeholder="Title (#tags become labels)"
              className={fieldClass}
              value={form.title}
              onChange={(e) => setForm({ ...form, title: e.target.value })}
              onKeyDown={(e) => {
                hintKeyDown(e, formHints, (tag) =>
                  setForm({ ...form, title: applyTagHint(form.title, tag), tags: mergeTags(form.tags, [tag]) }),
                );
              }}
            />
            <HintList
              state={formHints}
              label="Tag suggestions"
              onChoose={(tag) => setForm({ ...form, title: applyTagHint(form.title, tag), tags: mergeTags(form.tags, [tag]) })}
            />
          </div>
          <TagEditor label="New entry tags" tags={form.tags} onChange={(tags) => setForm({ ...form, tags })} />
          {workspaceId && (
            <label className="flex items-center gap-2 text-xs text-slate-300">
              <input type="checkbox" checked={form.bind} onChange={(e) => setForm({ ...form, bind: e.target.checked })} />
              Bind to {props.activeWorkspaceName ?? "workspace"}
            </label>
          )}
          <MetaRowsEditor rows={form.rows} onChange={(rows) => setForm({ ...form, rows })} />
          <BodyField
            label="New entry body"
            rows={6}
            value={form.body}
            onChange={(body) => setForm((f) => ({ ...f, body }))}
            excludeId={null}
            workspaceId={workspaceId}
            onFrontMatterPaste={pasteInto(setForm)}
          />
          <button type="submit" className={smallButton}>
            Save entry
          </button>
        </form>
      )}
    </div>
  );

  const linkedKey = linkedTicketKey(fields.rows);
  const activeKey = props.activeTicketExternalKey;
  const posting = note !== null && props.providerPostBusyNoteId === note.id;
  const surfaceLabel =
    props.brimelPinnedSide === "left" ? (onMain ? "← Sidebar" : "Main →") : onMain ? "Sidebar →" : "← Main";

  const editorKeys = (e: KeyboardEvent) => {
    if (isMod(e) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "s") {
      e.preventDefault();
      saveNote();
    }
  };

  const body = (
    <BodyField
      label="Body"
      value={fields.body}
      onChange={(b) => setFields((f) => ({ ...f, body: b }))}
      excludeId={note?.id ?? null}
      workspaceId={workspaceId}
      onFrontMatterPaste={pasteInto(setFields)}
      onEscape={goBack}
      caretRequest={caretRequest}
      rows={14}
    />
  );
  const preview = (
    <div aria-label="Preview" role="region" className="prose prose-invert max-w-none rounded border border-white/10 p-2 text-sm">
      {fields.body.trim() === "" ? (
        <p className="text-slate-400">Nothing to preview.</p>
      ) : (
        // Raw HTML stays text: notes may come from an MCP client and this page can call every command.
        <Markdown skipHtml={false}>{fields.body}</Markdown>
      )}
    </div>
  );

  const editor = note && (
    <section
      aria-label="Note editor"
      aria-busy={busy}
      className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3"
      onKeyDown={editorKeys}
    >
      <div className="flex flex-wrap items-center gap-1">
        {stack.length > 0 ? (
          <button type="button" className={smallButton} title="Back to previous note (Esc / Alt+←)" onClick={goBack}>
            ← Back
          </button>
        ) : (
          <button type="button" className={smallButton} title="Return to search (Esc)" onClick={goBack}>
            ← Search
          </button>
        )}
        {host && (
          <button
            type="button"
            className={smallButton}
            title={`Switch editor column (${props.editorSurfaceToggleShortcutLabel})`}
            onClick={() => setSurface(onMain ? "sidebar" : "main")}
          >
            {surfaceLabel}
          </button>
        )}
        <div role="group" aria-label="View mode" className="inline-flex">
          {(["edit", "preview", "split"] as const).map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={viewMode === m}
              className={`${smallButton} ${viewMode === m ? "bg-teal-700/60" : ""}`}
              onClick={() => setViewMode(m)}
            >
              {m === "edit" ? "Edit" : m === "preview" ? "Preview" : "Split"}
            </button>
          ))}
        </div>
        <button type="button" className={smallButton} disabled={busy} onClick={saveNote}>
          Save
        </button>
        <button type="button" className={smallButton} onClick={() => setDeleteTarget(note)}>
          Delete
        </button>
        <button type="button" className={smallButton} title="Open this note in the standalone Brimel app" onClick={openInApp}>
          Open in App
        </button>
        <button type="button" className={smallButton} aria-label="Copy note" onClick={() => copy(editorText())}>
          Copy
        </button>
        <button
          type="button"
          className={smallButton}
          onClick={() => sendToTerminal("open_terminal_ai_note", editorText(), editorLabel(), setEditorMessage)}
        >
          Send to AI Panel
        </button>
        <button
          type="button"
          className={smallButton}
          onClick={() => sendToTerminal("open_terminal_composer", editorText(), editorLabel(), setEditorMessage)}
        >
          Send to Composer
        </button>
        {linkedKey && (
          <button type="button" className={smallButton} title="Open linked ticket in Sorvel" onClick={() => props.onOpenTicket(linkedKey)}>
            Open ticket
          </button>
        )}
        {activeKey && props.onAttachToActiveTicket && (
          <button
            type="button"
            className={smallButton}
            title={`Set metas.ticket to ${activeKey}`}
            disabled={busy || linkedKey === activeKey}
            onClick={attach}
          >
            Attach to {activeKey}
          </button>
        )}
        {activeKey && props.onPostNoteToProvider && (
          <button
            type="button"
            className={smallButton}
            title="Post note link to the remote provider (Jira remotelink / Linear attachment / GitHub comment)"
            disabled={linkedKey !== activeKey || posting}
            onClick={post}
          >
            {posting ? "Posting…" : "Post to provider"}
          </button>
        )}
        {props.addAsCommentVisible && (
          <button type="button" className={smallButton} onClick={() => props.onAddAsComment(editorText())}>
            Add as comment
          </button>
        )}
        {standalone && <span className="rounded bg-indigo-900/60 px-1.5 text-xs text-indigo-200">Standalone vault</span>}
      </div>
      <p className="text-xs text-slate-500">{props.editorKeyboardHints || DEFAULT_HINTS}</p>
      {busy && <p className="text-xs text-slate-400">Refreshing from disk…</p>}
      {editorMessage && (
        <p role="alert" className="text-xs text-amber-300">
          {editorMessage}
        </p>
      )}
      {draft.offered && (
        <div role="status" aria-label="Unsaved draft" className="flex flex-wrap items-center gap-2 rounded border border-amber-500/40 bg-amber-500/10 px-2 py-1 text-xs text-amber-200">
          <span>{draftLine(draft.offered.savedAt)}</span>
          <button type="button" className={smallButton} onClick={restoreDraft}>
            Restore draft
          </button>
          <button type="button" className={smallButton} onClick={draft.dismissOffer}>
            Discard draft
          </button>
        </div>
      )}
      <input
        data-brimel-editor-first-focus=""
        data-brimel-escape-back=""
        aria-label="Title"
        className={fieldClass}
        value={fields.title}
        onChange={(e) => setFields({ ...fields, title: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            goBack();
          }
        }}
      />
      {workspaceId && (
        <label className="flex items-center gap-2 text-xs text-slate-300">
          <input type="checkbox" checked={fields.bind} onChange={(e) => setFields({ ...fields, bind: e.target.checked })} />
          Bind to {props.activeWorkspaceName ?? "workspace"}
        </label>
      )}
      <TagEditor label="Tags" tags={fields.tags} onChange={(tags) => setFields({ ...fields, tags })} />
      <MetaRowsEditor rows={fields.rows} onChange={(rows) => setFields({ ...fields, rows })} />
      {viewMode === "edit" ? body : viewMode === "preview" ? preview : <div className="grid grid-cols-2 gap-2">{body}{preview}</div>}
      <div role="region" aria-label="Links" className="space-y-1">
        <h3 className="text-xs font-semibold text-slate-300">Links</h3>
        {links.length === 0 ? (
          <p className="text-xs text-slate-400">No links yet.</p>
        ) : (
          <ul className="space-y-1">
            {links.map(({ link, title }) => {
              const current = link.targetId === note.id;
              const auto = link.linkType === "tag" || link.linkType === "markdown";
              return (
                <li key={link.id} className="flex items-center gap-1 text-sm">
                  <button
                    type="button"
                    className="min-w-0 flex-1 truncate text-left text-teal-300 hover:underline disabled:text-slate-500"
                    disabled={current}
                    title={current ? "Currently open" : `Open ${title}`}
                    onClick={() => follow(link.targetId)}
                  >
                    {title}
                  </button>
                  <span className="text-xs text-slate-500">{link.linkType}</span>
                  {auto ? (
                    <span className="text-xs text-slate-400" title={AUTO_LINK_TIP}>
                      auto
                    </span>
                  ) : (
                    <button type="button" className={smallButton} aria-label={`Remove link to ${title}`} onClick={() => removeLink(link)}>
                      Remove
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        <input
          aria-label="Link a note"
          placeholder="Link a note…"
          className={fieldClass}
          value={linkQuery}
          onChange={(e) => setLinkQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing || linkChoices.length === 0) return;
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              const n = linkChoices.length;
              setLinkIndex((linkIndex + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
            } else if ((e.key === "Enter" || e.key === "Tab") && !e.shiftKey) {
              e.preventDefault();
              addLink(linkChoices[linkIndex] ?? linkChoices[0]!);
            }
          }}
        />
        {linkQuery.trim() !== "" && (
          <ul aria-label="Notes to link" className="space-y-1">
            {linkResults === null ? (
              <li className="text-xs text-slate-400">Searching…</li>
            ) : linkChoices.length === 0 ? (
              <li className="text-xs text-slate-400">No notes match.</li>
            ) : (
              linkChoices.map((n, i) => (
                <li key={n.id} className={`flex items-center gap-1 text-sm ${i === linkIndex ? "bg-white/10" : ""}`}>
                  <span className="min-w-0 flex-1 truncate">{n.title}</span>
                  <button type="button" className={smallButton} aria-label={`Link ${n.title}`} onClick={() => addLink(n)}>
                    Link
                  </button>
                </li>
              ))
            )}
          </ul>
        )}
      </div>
    </section>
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
    const dockBody: ReactNode = note && !onMain ? editor : list;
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
        {onMain && host && createPortal(<div className="flex h-full min-h-0 flex-col text-slate-100">{editor}</div>, host)}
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
              <div className={note ? "flex w-[22rem] min-w-0 flex-col border-r border-white/10" : "flex min-w-0 flex-1 flex-col"}>{list}</div>
              {editor}
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {deleteDialog}
    </>
  );
}
