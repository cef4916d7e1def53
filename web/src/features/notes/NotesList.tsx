// The notes panel's list: search with tag hints, results, the new-note form.
import { BodyField, fieldClass, hintKeyDown, HintList, MetaRowsEditor, smallButton, TagEditor } from "./fields";
import { applyTagHint, mergeTags } from "./noteText";
import { isTermNote } from "./notesModel";
import type { NotesPanelModel } from "./useNotesPanel";

export function NotesList({ m }: { m: NotesPanelModel }) {
  const {
    props, query, setQuery, results, searching, listMessage, setListMessage, formOpen, setFormOpen, form,
    setForm, note, setDeleteTarget, workspaceId, searchHints, searchRef, resultsRef, formHints, formTitleRef,
    openFromList, openForm, saveForm, sendToTerminal, copy, pasteInto,
  } = m;
  return (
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
}
