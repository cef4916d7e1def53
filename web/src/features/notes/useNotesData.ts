// Loading for the notes panel: the search, focusing it, opening a note with its links,
// following links and going back.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { BrimelEntry } from "../../lib/rows";
import { SEARCH_DELAY_MS, EMPTY_FIELDS, type LinkView, fieldsOfEntry, isMod } from "./notesModel";
import type { NotesPanelState } from "./notesPanelState";

export function useNotesData(s: NotesPanelState) {
  const {
    props, query, setResults, setSearching, setListMessage, searchRun, setSearchRun, note, setNote, setFields,
    busy, setBusy, setEditorMessage, setSurface, stack, setStack, setLinks, setLinkQuery,
    setCaretRequest, visible, workspaceId, searchRef, openSeq, linkSeq, noteRef, host, onMain,
  } = s;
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

  return {
    setFocusAsk, rerunSearch, searchFocusWanted, focusSearch, loadLinks, loadIntoEditor, showFetched,
    openFromList, handedId, follow, returnToList, goBack, goBackRef,
  };
}

export type NotesData = ReturnType<typeof useNotesData>;
