// The editing pieces the new-note form and the note editor share: tag hints, the tag
// editor, the metadata rows and the body with its link completion and front-matter paste.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { call } from "../../lib/commands";
import type { BrimelEntry } from "../../lib/rows";
import {
  applyCompletion,
  completionContext,
  mergeTags,
  pastedFrontMatter,
  tagPrefix,
  type CompletionContext,
  type FrontMatter,
  type MetaRow,
} from "./noteText";

export const fieldClass =
  "w-full rounded-md border border-white/10 bg-black/40 px-2 py-1.5 text-sm text-slate-100 placeholder:text-slate-500 focus:border-teal-500 focus:outline-none disabled:opacity-50";
export const smallButton =
  "rounded border border-white/15 px-2 py-1 text-xs text-slate-200 hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50";

export const HINT_DELAY_MS = 120;
export const COMPLETION_DELAY_MS = 120;

/** Tag hints for a text in which a "#tag" is being typed. */
export function useTagHints(text: string, workspaceId: string | null) {
  const prefix = tagPrefix(text);
  const [hints, setHints] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [index, setIndex] = useState(0);
  useEffect(() => {
    setIndex(0);
    if (prefix === null) {
      setHints([]);
      setLoading(false);
      return;
    }
    let live = true;
    setLoading(true);
    const timer = setTimeout(() => {
      call("list_brimel_tag_hints", { args: { prefix, workspaceId } }).then(
        (tags) => live && setHints(Array.isArray(tags) ? tags : []),
        () => live && setHints([]),
      ).finally(() => live && setLoading(false));
    }, HINT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [prefix, workspaceId]);
  const shown = prefix !== null && (loading || hints.length > 0);
  return { prefix, hints: prefix === null ? [] : hints, loading: prefix !== null && loading, shown, index, setIndex };
}

export type TagHintState = ReturnType<typeof useTagHints>;

/** Arrow keys, Enter and Tab over shown hints; true when the key was used. */
export function hintKeyDown(e: KeyboardEvent, state: TagHintState, choose: (tag: string) => void): boolean {
  if (e.nativeEvent.isComposing || state.prefix === null || state.hints.length === 0) return false;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    const n = state.hints.length;
    state.setIndex((state.index + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    return true;
  }
  if ((e.key === "Enter" || e.key === "Tab") && !e.shiftKey) {
    e.preventDefault();
    choose(state.hints[state.index] ?? state.hints[0]!);
    return true;
  }
  return false;
}

export function HintList({ state, onChoose, label }: { state: TagHintState; onChoose: (tag: string) => void; label: string }) {
  if (!state.shown) return null;
  return (
    <ul role="listbox" aria-label={label} className="mt-1 max-h-40 overflow-auto rounded border border-white/10 bg-slate-900 text-sm">
      {state.loading && state.hints.length === 0 ? (
        <li className="px-2 py-1 text-slate-400">Loading labels…</li>
      ) : (
        state.hints.map((tag, i) => (
          <li
            key={tag}
            role="option"
            aria-selected={i === state.index}
            className={`cursor-pointer px-2 py-1 ${i === state.index ? "bg-teal-700/50" : ""}`}
            onMouseDown={(e) => {
              e.preventDefault();
              onChoose(tag);
            }}
          >
            #{tag}
          </li>
        ))
      )}
    </ul>
  );
}

export function TagEditor({ tags, onChange, label }: { tags: string[]; onChange: (tags: string[]) => void; label: string }) {
  const [draft, setDraft] = useState("");
  const add = () => {
    if (draft.trim() === "") return;
    onChange(mergeTags(tags, draft.split(/[,\s]+/)));
    setDraft("");
  };
  return (
    <div role="group" aria-label={label} className="flex flex-wrap items-center gap-1">
      {tags.map((tag) => (
        <span key={tag} className="inline-flex items-center gap-1 rounded bg-teal-900/50 px-1.5 py-0.5 text-xs text-teal-200">
          #{tag}
          <button
            type="button"
            aria-label={`Remove tag ${tag}`}
            className="text-teal-300 hover:text-white"
            onClick={() => onChange(tags.filter((t) => t !== tag))}
          >
            ×
          </button>
        </span>
      ))}
      <input
        aria-label="Add tag"
        placeholder="Add tag"
        className={`${fieldClass} w-28 flex-none`}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if ((e.key === "Enter" || e.key === ",") && !e.nativeEvent.isComposing) {
            e.preventDefault();
            add();
          }
        }}
        onBlur={add}
      />
    </div>
  );
}

export function MetaRowsEditor({ rows, onChange }: { rows: MetaRow[]; onChange: (rows: MetaRow[]) => void }) {
  const set = (i: number, patch: Partial<MetaRow>) => onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div role="group" aria-label="Metadata" className="space-y-1">
      {rows.map((row, i) => (
        <div key={i} className="flex gap-1">
          <input
            aria-label={`Metadata key ${i + 1}`}
            placeholder="key"
            className={`${fieldClass} w-1/3`}
            value={row.key}
            onChange={(e) => set(i, { key: e.target.value })}
          />
          <input
            aria-label={`Metadata value ${i + 1}`}
            placeholder="value"
            className={fieldClass}
            value={row.value}
            onChange={(e) => set(i, { value: e.target.value })}
          />
          <button
            type="button"
            aria-label={`Remove metadata row ${i + 1}`}
            className={smallButton}
            onClick={() => onChange(rows.filter((_, j) => j !== i))}
          >
            ×
          </button>
        </div>
      ))}
      <button type="button" className={smallButton} onClick={() => onChange([...rows, { key: "", value: "" }])}>
        Add metadata row
      </button>
    </div>
  );
}

/**
 * A Markdown body with "[[" and "brimel://" completion, and front matter taken apart
 * when it is pasted. `caretRequest` moves the caret (to the end after a note loads).
 */
export function BodyField(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  excludeId: string | null;
  workspaceId: string | null;
  onFrontMatterPaste: (fm: FrontMatter) => void;
  onEscape?: () => void;
  onKeyDown?: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  caretRequest?: { at: number; seq: number };
  rows?: number;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const listId = useId();
  const [ctx, setCtx] = useState<CompletionContext | null>(null);
  const [caret, setCaret] = useState(0);
  const [results, setResults] = useState<{ query: string; notes: BrimelEntry[] } | null>(null);
  const [index, setIndex] = useState(0);
  const pendingCaret = useRef<number | null>(null);

  const track = (el: HTMLTextAreaElement) => {
    const at = el.selectionStart ?? el.value.length;
    setCaret(at);
    setCtx(el.selectionStart === el.selectionEnd ? completionContext(el.value.slice(0, at)) : null);
  };

  useLayoutEffect(() => {
    if (pendingCaret.current === null || !ref.current) return;
    const at = pendingCaret.current;
    pendingCaret.current = null;
    ref.current.focus();
    ref.current.setSelectionRange(at, at);
  });

  useEffect(() => {
    if (!props.caretRequest || !ref.current) return;
    const at = Math.min(props.caretRequest.at, ref.current.value.length);
    ref.current.setSelectionRange(at, at);
    // A note just loaded: any completion context belongs to the text it replaced.
    setCtx(null);
  }, [props.caretRequest?.seq]); // eslint-disable-line react-hooks/exhaustive-deps

  const query = ctx?.query ?? null;
  const kind = ctx?.kind ?? null;
  useEffect(() => {
    setIndex(0);
    if (query === null) return;
    let live = true;
    const timer = setTimeout(() => {
      call("search_brimel", { args: { query, limit: 12, workspaceId: props.workspaceId } }).then(
        (notes) => live && setResults({ query, notes: (notes ?? []).filter((n) => n.id !== props.excludeId) }),
        () => live && setResults({ query, notes: [] }),
      );
    }, COMPLETION_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, kind, props.workspaceId, props.excludeId]);

  const current = ctx && results && results.query === ctx.query ? results.notes : null;

  const choose = (note: BrimelEntry) => {
    if (!ctx) return;
    const next = applyCompletion(props.value, caret, ctx, note);
    pendingCaret.current = next.caret;
    setCtx(null);
    setCaret(next.caret);
    props.onChange(next.body);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (ctx && !e.nativeEvent.isComposing) {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        const body = props.value.slice(0, ctx.start) + props.value.slice(caret);
        pendingCaret.current = ctx.start;
        setCtx(null);
        props.onChange(body);
        return;
      }
      if (current && current.length > 0) {
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const n = current.length;
          setIndex((index + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
          return;
        }
        if ((e.key === "Enter" || e.key === "Tab") && !e.shiftKey) {
          e.preventDefault();
          choose(current[index] ?? current[0]!);
          return;
        }
      }
    }
    if (e.key === "Escape" && props.onEscape) {
      e.preventDefault();
      e.stopPropagation();
      props.onEscape();
      return;
    }
    props.onKeyDown?.(e);
  };

  return (
    <div className="relative">
      <textarea
        ref={ref}
        aria-label={props.label}
        data-brimel-escape-back={ctx || props.onEscape ? "" : undefined}
        aria-controls={ctx ? listId : undefined}
        aria-expanded={ctx ? true : undefined}
        rows={props.rows ?? 10}
        className={`${fieldClass} font-mono`}
        value={props.value}
        onChange={(e) => {
          props.onChange(e.target.value);
          track(e.target);
        }}
        onSelect={(e) => track(e.currentTarget)}
        onClick={(e) => track(e.currentTarget)}
        onKeyDown={onKeyDown}
        onBlur={() => setCtx(null)}
        onPaste={(e) => {
          const text = e.clipboardData.getData("text/plain");
          const fm = pastedFrontMatter(text);
          if (!fm) return;
          e.preventDefault();
          pendingCaret.current = fm.body.length;
          props.onFrontMatterPaste(fm);
        }}
      />
      {ctx && (
        <ul
          id={listId}
          role="listbox"
          aria-label="Link suggestions"
          className="absolute left-0 right-0 z-10 mt-1 max-h-48 overflow-auto rounded border border-white/10 bg-slate-900 text-sm"
        >
          {current === null ? (
            <li className="px-2 py-1 text-slate-400">Searching…</li>
          ) : current.length === 0 ? (
            <li className="px-2 py-1 text-slate-400">No notes match.</li>
          ) : (
            current.map((note, i) => (
              <li
                key={note.id}
                role="option"
                aria-selected={i === index}
                className={`cursor-pointer px-2 py-1 ${i === index ? "bg-teal-700/50" : ""}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  choose(note);
                }}
              >
                <span>{note.title}</span> <span className="text-xs text-slate-500">{note.id}</span>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
