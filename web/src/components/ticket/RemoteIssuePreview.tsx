// A tracker issue that is listed but not stored locally: its description and newest
// comments as the tracker returned them, and the way to import it.
import type { RemoteIssueDetailRow } from "../../lib/rows";
import { DescriptionBlock, hardBreaks, MarkdownText } from "./Description";
import { customFieldText, formatActivityTime, issueTypeTone, listedCustomFields, parseCustomFields, priorityTone, providerLabel, statusLabel } from "../../lib/ticketText";
import { buttonClass, primaryButtonClass } from "../ui";

export interface RemoteIssueRow {
  provider_type: string;
  external_key: string;
  title: string;
  status: string;
  assignee_display_name?: string | null;
  custom_fields_data?: string | null;
}

export interface RemoteIssuePreviewProps {
  zoomRow: RemoteIssueRow;
  remotePreview: RemoteIssueDetailRow | null;
  previewLoading: boolean;
  workspaceIdHint: string | null;
  syncBusy: boolean;
  onSyncToLocal: () => void;
  onOpenInBrowser: () => void;
}

function firstText(record: Record<string, unknown> | null, keys: string[]): string | null {
  if (!record) return null;
  for (const k of keys) {
    if (record[k] !== undefined && record[k] !== null) {
      const t = customFieldText(record[k]);
      return t === "" ? null : t;
    }
  }
  return null;
}

const TONE: Record<string, string> = {
  red: "bg-red-500/20 text-red-200",
  yellow: "bg-yellow-500/20 text-yellow-200",
  green: "bg-emerald-500/20 text-emerald-200",
  sky: "bg-sky-500/20 text-sky-200",
  grey: "bg-white/10 text-slate-300",
};

export function RemoteIssuePreview(p: RemoteIssuePreviewProps) {
  const row = p.zoomRow;
  const record = parseCustomFields(row.custom_fields_data);
  const priority = firstText(record, ["priority", "Priority", "customfield_priority"]);
  const issueType = firstText(record, ["issue_type", "Issue Type", "issuetype", "Issue type"]);
  const fields = listedCustomFields(record);
  const provider = providerLabel(row.provider_type);
  const openLabel = row.provider_type === "linear" ? "Linear" : row.provider_type === "github" ? "GitHub" : "Jira";
  const canSync = row.provider_type !== "local" && (p.workspaceIdHint ?? "").trim() !== "" && row.external_key.trim() !== "";
  const description = (p.remotePreview?.description ?? "").trim();
  const comments = p.remotePreview?.comments ?? [];
  const sep = <span aria-hidden="true" className="text-slate-600">•</span>;

  return (
    <section aria-label="Remote issue preview" className="flex h-full flex-col gap-3 overflow-auto p-3 text-sm">
      <div className="flex flex-wrap items-center gap-2 rounded-md border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-100">
        <span className="flex-1">Not imported locally — remote preview. Sync to edit in Vorn sorvel.</span>
        {canSync ? (
          <button type="button" className={primaryButtonClass} disabled={p.syncBusy} onClick={p.onSyncToLocal}>
            {p.syncBusy ? "Syncing…" : "Sync to local"}
          </button>
        ) : null}
        <button type="button" className={buttonClass} onClick={p.onOpenInBrowser}>
          {`Open in ${openLabel}`}
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-xs text-slate-300">
        <span className="font-mono text-teal-300">{row.external_key}</span>
        {sep}
        <span>{statusLabel(row.status)}</span>
        {issueType ? <span className={`rounded px-1.5 py-0.5 ${TONE[issueTypeTone(issueType)]}`}>{issueType}</span> : null}
        {priority ? <span className={`rounded px-1.5 py-0.5 ${TONE[priorityTone(priority)]}`}>{priority}</span> : null}
        {sep}
        <span>{`Assignee: ${row.assignee_display_name || "Unassigned"}`}</span>
      </div>
      <h2 className="text-lg font-semibold text-slate-50">{row.title}</h2>
      {fields.length > 0 ? (
        <section aria-label="Custom fields">
          <h3 className="mb-1 text-[11px] font-semibold tracking-wide text-slate-400">CUSTOM FIELDS</h3>
          <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-xs">
            {fields.map(([k, v]) => (
              <div key={k} className="contents">
                <dt className="text-slate-400">{k}</dt>
                <dd>{v === "" ? "—" : v}</dd>
              </div>
            ))}
          </dl>
        </section>
      ) : null}
      <section aria-label="Description">
        <h3 className="mb-1 text-[11px] font-semibold tracking-wide text-slate-400">DESCRIPTION</h3>
        {p.previewLoading ? (
          <p className="text-slate-500">Loading description…</p>
        ) : description !== "" ? (
          <DescriptionBlock text={description} provider={row.provider_type} />
        ) : (
          <p className="text-slate-500">No description text from remote preview.</p>
        )}
      </section>
      <section aria-label="Comments">
        <h3 className="mb-1 text-[11px] font-semibold tracking-wide text-slate-400">COMMENTS</h3>
        {p.previewLoading && !p.remotePreview ? (
          <p className="text-slate-500">Loading comments…</p>
        ) : comments.length > 0 ? (
          <ul className="flex flex-col gap-2">
            {comments.map((c, i) => (
              <li key={i} className="rounded-md border border-white/10 bg-white/5 p-2">
                <div className="mb-1 flex gap-2 text-[11px] text-slate-400">
                  <span className="font-semibold text-slate-300">{c.author || "Unknown"}</span>
                  {c.created ? <span>{formatActivityTime(c.created)}</span> : null}
                </div>
                <MarkdownText text={hardBreaks(c.body ?? "")} />
              </li>
            ))}
          </ul>
        ) : (
          <p className="text-slate-500">No comments in preview window.</p>
        )}
      </section>
      <p className="text-[11px] text-slate-500">{`Provider: ${provider}. Work history appears after sync.`}</p>
    </section>
  );
}
