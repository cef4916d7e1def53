// The editor of the open note: toolbar, title, scope, tags, metadata, body or preview,
// links, and the draft offered back.
import { type KeyboardEvent } from "react";
import Markdown from "react-markdown";
import { BodyField, fieldClass, MetaRowsEditor, smallButton, TagEditor } from "./fields";
import { linkedTicketKey } from "./noteText";
import { DEFAULT_HINTS, AUTO_LINK_TIP, draftLine, isMod } from "./notesModel";
import type { NotesPanelModel } from "./useNotesPanel";

export function NoteEditor({ m }: { m: NotesPanelModel }) {
  const {
    props, note, fields, setFields, busy, editorMessage, setEditorMessage, viewMode, setViewMode, setSurface,
    stack, links, linkQuery, setLinkQuery, linkResults, linkIndex, setLinkIndex, caretRequest, standalone,
    setDeleteTarget, workspaceId, draft, restoreDraft, host, onMain, follow, goBack, saveNote, sendToTerminal,
    editorText, editorLabel, copy, openInApp, attach, post, linkChoices, addLink, removeLink,
    pasteInto,
  } = m;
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
  if (!note) return null;
  return (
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
}
