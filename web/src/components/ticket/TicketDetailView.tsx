// One ticket in full: jump bar, meta line, title, fields, description, comments, work
// history and notes. It renders what its host hands it and reports actions back.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { call } from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { JiraUser, TicketCommentRow, TicketRow, WorkLogRow } from "../../lib/rows";
import { toastError, toastSuccess } from "../../lib/toast";
import { DescriptionBlock } from "./Description";
import {
  formatActivityTime,
  formatDuration,
  issueTypeTone,
  listedCustomFields,
  priorityTone,
  providerLabel,
  TICKET_STATUS_OPTIONS,
} from "../../lib/ticketText";
import { buttonClass, inputClass } from "../ui";

export type DetailSection = "description" | "comments" | "work-history" | "notes";

export interface TicketDetailViewProps {
  ticket: TicketRow;
  scrollRef: RefObject<HTMLDivElement | null>;
  isMacOs: boolean;
  isOnline: boolean;
  customFieldsRecord: Record<string, unknown> | null;
  comments: TicketCommentRow[];
  commentDraft: string;
  syncCommentToProvider: boolean;
  ticketLogs: WorkLogRow[];
  assigneePickerOpen: boolean;
  assigneeQuery: string;
  assigneeResults: JiraUser[];
  assigneeLoading: boolean;
  assigneeError: string | null;
  disableStartWork: boolean;
  showStartWorkButton?: boolean;
  titleAutoFocus?: boolean;
  showTodayTrackButton?: boolean;
  allowWorkLogMutations?: boolean;
  /** The notes section's content; the section itself is always there. */
  notes?: ReactNode;
  onFocusSection: (section: DetailSection) => void;
  onBack: () => void;
  onStartWork: (ticket: TicketRow) => void;
  onOpenExternal: (ticket: TicketRow) => void;
  onStatusChange: (status: string) => void;
  onTitleInputChange: (text: string) => void;
  onAssigneePickerToggle: () => void;
  onAssigneeQueryChange: (text: string) => void;
  onAssigneeSelect: (user: JiraUser) => void;
  onAssigneeUnassign: () => void;
  onDismissSyncError: () => void;
  onOpenTrackDialog: (ticket: TicketRow) => void;
  onCommentDraftChange: (text: string) => void;
  onSyncCommentToProviderChange: (on: boolean) => void;
  onSubmitComment: () => void;
  onOpenManualWorkLog: (ticket: TicketRow) => void;
  onDeleteTicketLog: (logId: string) => void;
}

const TERMINAL_TEXT_LIMIT = 6000;

/** What the terminal program receives: a heading line and the description, cut to the limit. */
export function terminalText(ticket: Pick<TicketRow, "external_key" | "title" | "description">): string {
  const description = (ticket.description ?? "").trim();
  const text = `# ${ticket.external_key}: ${ticket.title}${description === "" ? "" : `\n\n${description}`}`;
  return text.slice(0, TERMINAL_TEXT_LIMIT);
}

const TONE: Record<string, string> = {
  red: "bg-red-500/20 text-red-200",
  yellow: "bg-yellow-500/20 text-yellow-200",
  green: "bg-emerald-500/20 text-emerald-200",
  sky: "bg-sky-500/20 text-sky-200",
  grey: "bg-white/10 text-slate-300",
};

const SECTIONS: { id: DetailSection; label: string }[] = [
  { id: "description", label: "Description" },
  { id: "comments", label: "Comments" },
  { id: "work-history", label: "Work history" },
  { id: "notes", label: "Notes" },
];

function Section(p: { id: DetailSection; heading: string; children: ReactNode; action?: ReactNode }) {
  return (
    <section id={p.id} aria-labelledby={`issue-section-${p.id}-heading`} className="mt-5">
      <div className="mb-2 flex items-center justify-between">
        <h3 id={`issue-section-${p.id}-heading`} tabIndex={-1} className="text-[11px] font-semibold tracking-wide text-slate-400 outline-none">
          {p.heading}
        </h3>
        {p.action}
      </div>
      {p.children}
    </section>
  );
}

export function TicketDetailView(p: TicketDetailViewProps) {
  const t = p.ticket;
  const local = t.provider_type === "local";
  // A local task takes no new comments here, but those stored for it (by the MCP tools, say)
  // are listed, read-only.
  const localComments = local && p.comments.length > 0;
  const provider = providerLabel(t.provider_type);
  const showStart = p.showStartWorkButton ?? true;
  const showTrack = p.showTodayTrackButton ?? true;
  const allowLogs = p.allowWorkLogMutations ?? true;
  const titleRef = useRef<HTMLInputElement | null>(null);
  const fields = listedCustomFields(p.customFieldsRecord);

  useEffect(() => {
    if (p.titleAutoFocus) titleRef.current?.focus();
    // Only on first display: refocusing on every change would steal the caret.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const sendToTerminal = () => {
    call("open_terminal_ai_note", { text: terminalText(t), label: t.external_key }).then(
      () => toastSuccess(`Sent ${t.external_key} to Vorn Terminal`),
      (err: unknown) => toastError(errorMessage(err, "Could not reach Vorn Terminal.")),
    );
  };

  const hint = (n: number) => (p.isMacOs ? `⌥⇧${n}` : `Alt+Shift+${n}`);
  const sep = <span aria-hidden="true" className="text-slate-600">•</span>;

  return (
    <div ref={p.scrollRef} role="region" aria-label="Issue details" tabIndex={-1} className="relative h-full overflow-auto outline-none">
      {/* Wraps in a narrow host (the manager's issue sheet) instead of pushing Back off the edge. */}
      <div className="sticky top-0 z-10 flex flex-wrap items-center justify-between gap-2 border-b border-white/10 bg-[#111214] py-2">
        <nav aria-label="Sections" className="flex flex-wrap gap-1">
          {SECTIONS.map((s, i) => {
            const off = s.id === "comments" && local && !localComments;
            return (
              <button
                key={s.id}
                type="button"
                className={`${buttonClass} whitespace-nowrap`}
                disabled={off}
                title={off ? "Not available for local tasks" : `Jump to ${s.label.toLowerCase()} (${hint(i + 1)})`}
                onClick={() => p.onFocusSection(s.id)}
              >
                {s.label}
              </button>
            );
          })}
        </nav>
        <div className="flex gap-2">
          {showStart ? (
            <button type="button" className={buttonClass} disabled={p.disableStartWork} onClick={() => p.onStartWork(t)}>
              Start Work
            </button>
          ) : null}
          <button type="button" className={`${buttonClass} whitespace-nowrap`} onClick={p.onBack}>
            Back (Esc)
          </button>
        </div>
      </div>

      <div className="mt-3 flex flex-wrap items-center gap-2 text-xs text-slate-300">
        <span className="font-mono text-teal-300">{t.external_key}</span>
        {!local ? (
          <>
            {sep}
            <button type="button" aria-label={`Open in ${provider}`} title={`Open in ${provider} (O)`} className={buttonClass} onClick={() => p.onOpenExternal(t)}>
              ↗
            </button>
          </>
        ) : null}
        {sep}
        <button
          type="button"
          aria-label="Send ticket context to Vorn Terminal"
          title="Send ticket context to Vorn Terminal AI panel"
          className={buttonClass}
          onClick={sendToTerminal}
        >
          Terminal
        </button>
        {sep}
        <label className="sr-only" htmlFor={`status-${t.id}`}>
          Status
        </label>
        <select
          id={`status-${t.id}`}
          value={t.status}
          onChange={(e) => p.onStatusChange(e.target.value)}
          className="rounded-md border border-white/15 bg-black/30 px-2 py-1 text-xs text-slate-100"
        >
          {TICKET_STATUS_OPTIONS.some((o) => o.value === t.status) ? null : <option value={t.status}>{t.status}</option>}
          {TICKET_STATUS_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        {!local ? (
          <>
            {sep}
            <span className={`rounded px-1.5 py-0.5 ${TONE[issueTypeTone(t.issue_type ?? "")]}`}>{t.issue_type || "Unknown"}</span>
            <span className={`rounded px-1.5 py-0.5 ${TONE[priorityTone(t.priority ?? "")]}`}>{t.priority || "Unknown"}</span>
            {showTrack ? (
              <>
                {sep}
                <button
                  type="button"
                  className={buttonClass}
                  title="Change Today board track or clear. Pick Clear Track to remove from Today."
                  onClick={() => p.onOpenTrackDialog(t)}
                >
                  {`Today: ${t.local_track ?? "off"}`}
                </button>
              </>
            ) : null}
            {sep}
            {t.provider_type === "jira" ? (
              <button
                type="button"
                className={buttonClass}
                title={p.isOnline ? "Assign ticket (A)" : "Offline — open to unassign locally; user search needs network"}
                aria-expanded={p.assigneePickerOpen}
                onClick={p.onAssigneePickerToggle}
              >
                {`Assignee: ${t.assignee_display_name ?? "Unassigned"}`}
              </button>
            ) : (
              <span>{`Assignee: ${t.assignee_display_name ?? "Unassigned"}`}</span>
            )}
          </>
        ) : null}
      </div>

      {t.provider_type === "jira" && p.assigneePickerOpen ? <AssigneePicker {...p} /> : null}

      {t.sync_error ? (
        <div role="alert" className="mt-3 flex items-center gap-2 rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-200">
          <span className="min-w-0 flex-1 truncate" title={t.sync_error}>
            {t.sync_error}
          </span>
          <button type="button" className={buttonClass} onClick={p.onDismissSyncError}>
            Dismiss
          </button>
        </div>
      ) : null}

      {local ? (
        <p className="mt-3 text-xs text-slate-400">{`Date: ${new Date(t.created_at).toLocaleDateString(undefined, { month: "short", day: "numeric" })}`}</p>
      ) : null}

      <input
        ref={titleRef}
        aria-label="Title"
        placeholder="Title"
        value={t.title}
        onChange={(e) => p.onTitleInputChange(e.target.value)}
        className="mt-3 w-full bg-transparent text-lg font-semibold text-slate-50 outline-none"
      />

      {!local && fields.length > 0 ? (
        <section aria-label="Custom fields" className="mt-4">
          <h3 className="mb-1 text-[11px] font-semibold tracking-wide text-slate-400">CUSTOM FIELDS</h3>
          <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-xs">
            {fields.map(([k, v]) => (
              <div key={k} className="contents">
                <dt className="text-slate-400">{k}</dt>
                <dd className="text-slate-200">{v === "" ? "—" : v}</dd>
              </div>
            ))}
          </dl>
        </section>
      ) : null}

      <Section id="description" heading="DESCRIPTION">
        <DescriptionBlock text={t.description} provider={t.provider_type} />
      </Section>

      {!local || localComments ? (
        <Section id="comments" heading="COMMENTS">
          {p.comments.length === 0 ? <p className="text-sm text-slate-500">No comments yet.</p> : null}
          <ul className="flex flex-col gap-2">
            {p.comments.map((c) => (
              <li key={c.id} className="rounded-md border border-white/10 bg-white/5 p-2">
                <div className="mb-1 flex gap-2 text-[11px] text-slate-400">
                  <span className="font-semibold text-slate-300">{c.author_name || "Me"}</span>
                  <span>{formatActivityTime(c.created_at)}</span>
                </div>
                <DescriptionBlock text={c.body} provider={t.provider_type} />
              </li>
            ))}
          </ul>
          {local ? (
            <p className="mt-2 text-xs text-slate-500">VornS tasks take no new comments here; these are the stored ones.</p>
          ) : (
          <>
          <textarea
            data-vorn-issue-comment-draft=""
            aria-label="Add a comment"
            placeholder="Add a comment..."
            rows={1}
            value={p.commentDraft}
            onChange={(e) => p.onCommentDraftChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                p.onSubmitComment();
              }
            }}
            className={`${inputClass} mt-2`}
          />
          <label className="mt-1 flex items-center gap-2 text-xs text-slate-400">
            <input
              type="checkbox"
              aria-label={`Sync comment to ${provider}`}
              checked={p.syncCommentToProvider}
              onChange={(e) => p.onSyncCommentToProviderChange(e.target.checked)}
            />
            {`Sync this comment to ${provider}`}
          </label>
          </>
          )}
        </Section>
      ) : null}

      <Section
        id="work-history"
        heading="Work History"
        action={
          allowLogs ? (
            <button type="button" className={buttonClass} onClick={() => p.onOpenManualWorkLog(t)}>
              Add work log
            </button>
          ) : undefined
        }
      >
        {p.ticketLogs.length === 0 ? <p className="text-sm text-slate-500">No work logged yet.</p> : null}
        <ul className="flex flex-col gap-1">
          {p.ticketLogs.map((l) => (
            <li key={l.id} className="group flex items-center gap-3 text-xs text-slate-300">
              <span className="text-slate-400">{formatActivityTime(l.started_at)}</span>
              <span className="font-mono">{formatDuration(l.time_spent_seconds)}</span>
              <span className="min-w-0 flex-1 truncate">{l.comment && l.comment.trim() !== "" ? l.comment : "No comment"}</span>
              {allowLogs ? (
                <button
                  type="button"
                  aria-label="Delete work log"
                  className="opacity-0 group-hover:opacity-100 focus:opacity-100 text-red-300"
                  onClick={() => p.onDeleteTicketLog(l.id)}
                >
                  ✕
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      </Section>

      <Section id="notes" heading="Brimel notes">
        {p.notes ?? null}
      </Section>
    </div>
  );
}

function AssigneePicker(p: TicketDetailViewProps) {
  const query = p.assigneeQuery.trim();
  let body: ReactNode;
  if (p.assigneeLoading) body = <li className="px-2 py-1 text-slate-400">Searching...</li>;
  else if (p.assigneeError) body = <li className="px-2 py-1 text-red-300">{p.assigneeError}</li>;
  else if (p.assigneeResults.length === 0 && query.length >= 2) body = <li className="px-2 py-1 text-slate-400">No users found.</li>;
  else {
    body = p.assigneeResults.map((u) => (
      <li key={u.account_id}>
        <button type="button" className="flex w-full items-center gap-2 px-2 py-1 text-left hover:bg-white/10" onClick={() => p.onAssigneeSelect(u)}>
          {u.avatar_48x48 ? <img src={u.avatar_48x48} alt="" className="size-5 rounded-full" /> : <span className="size-5 rounded-full bg-white/20" />}
          {u.display_name}
        </button>
      </li>
    ));
  }
  return (
    <div role="group" aria-label="Assignee picker" className="mt-2 rounded-md border border-white/10 bg-black/40 p-2 text-xs">
      {!p.isOnline ? (
        <p className="mb-2 text-amber-200">
          Offline — Jira user search is disabled. You can still unassign below; changes stay on this device until you are back online.
        </p>
      ) : null}
      <input
        aria-label="Search Jira users"
        placeholder="Search Jira users..."
        value={p.assigneeQuery}
        disabled={!p.isOnline}
        onChange={(e) => p.onAssigneeQueryChange(e.target.value)}
        className={inputClass}
        autoFocus
      />
      <ul className="mt-1 flex flex-col">
        <li>
          <button type="button" className="w-full px-2 py-1 text-left hover:bg-white/10" onClick={p.onAssigneeUnassign}>
            Unassign
          </button>
        </li>
        {body}
      </ul>
    </div>
  );
}
