// How ticket data reads on screen: status words, tracker documents, custom-field
// values, durations and times, and the remote side of a conflict.
import { useCallback } from "react";
import { buildSettings } from "./buildSettings";
import { call } from "./commands";
import type { RemoteIssueDetailRow, TicketRow, WorkspaceRow } from "./rows";
import { openIssueInBrowser } from "./issueLinks";
import { todayLocalDate } from "./ticketDates";

export const TICKET_STATUS_OPTIONS = [
  { value: "backlog", label: "Backlog" },
  { value: "todo", label: "Todo" },
  { value: "in_progress", label: "In Progress" },
  { value: "done", label: "Done" },
  { value: "canceled", label: "Canceled" },
] as const;

export function statusLabel(status: string): string {
  return TICKET_STATUS_OPTIONS.find((o) => o.value === status)?.label ?? status;
}

export function normalizeStatusText(text: unknown): string {
  if (typeof text !== "string") return "backlog";
  const s = text.trim().toLowerCase().replace(/[ -]/g, "_");
  switch (s) {
    case "todo":
    case "to_do":
    case "to_do_":
      return "todo";
    case "in_progress":
    case "inprogress":
      return "in_progress";
    case "done":
      return "done";
    case "canceled":
    case "cancelled":
      return "canceled";
    default:
      return "backlog";
  }
}

/** The status as a Today card shows it. */
export function cardStatusLabel(status: string): string {
  const s = status.trim().toLowerCase();
  switch (s) {
    case "todo":
      return "To do";
    case "in_progress":
      return "In progress";
    case "done":
      return "Done";
    case "canceled":
    case "cancelled":
      return "Canceled";
    case "backlog":
      return "Backlog";
    default:
      return s.replace(/_/g, " ").replace(/(^|\s)(\S)/g, (_m, sp: string, c: string) => sp + c.toUpperCase());
  }
}

export function providerLabel(provider: string | null | undefined): string {
  switch (provider) {
    case "local":
      return "VornS";
    case "linear":
      return "Linear";
    case "github":
      return "GitHub";
    default:
      return "Jira";
  }
}

export function githubIssueUrl(key: string): string | null {
  const text = key.trim();
  const hash = text.lastIndexOf("#");
  if (hash <= 0) return null;
  const left = text.slice(0, hash).trim();
  const number = text.slice(hash + 1).trim();
  const slash = left.indexOf("/");
  if (slash <= 0) return null;
  const owner = left.slice(0, slash);
  const repo = left.slice(slash + 1);
  if (owner === "" || repo === "" || number === "") return null;
  const e = encodeURIComponent;
  return `https://${buildSettings.githubWebHost}/${e(owner)}/${e(repo)}/issues/${e(number)}`;
}

function configRecord(configJson: string | null | undefined): Record<string, unknown> | null {
  if (!configJson) return null;
  try {
    const v: unknown = JSON.parse(configJson);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Whether a new work log goes to the tracker unless the user unticks it. */
export function workLogMirrorEnabled(provider: string | null | undefined, configJson: string | null | undefined): boolean {
  const c = configRecord(configJson);
  if (!c) return false;
  const pick = (snake: string, camel: string) =>
    typeof c[snake] === "boolean" ? (c[snake] as boolean) : c[camel] === true;
  switch (provider) {
    case "jira":
      return pick("sync_worklogs", "syncWorklogs");
    case "linear":
      return pick("linear_worklog_comment_sync", "linearWorklogCommentSync");
    case "github":
      return pick("github_worklog_comment_sync", "githubWorklogCommentSync");
    default:
      return false;
  }
}

/** The tracker option of a work log for a ticket, from the workspace that owns it. */
export function workLogOption(ticket: Pick<TicketRow, "provider_type" | "workspace_id"> | null, workspaces: readonly WorkspaceRow[]): boolean {
  if (!ticket) return false;
  const ws = workspaces.find((w) => w.id === ticket.workspace_id);
  return ws ? workLogMirrorEnabled(ticket.provider_type, ws.config_json) : false;
}

/** The key `add_work_log` takes the tracker option under; none for local tickets. */
export function workLogOptionArgs(provider: string | null | undefined, on: boolean): Record<string, boolean> {
  if (provider === "linear" || provider === "github") return { mirrorToLinearComment: on };
  if (provider === "jira") return { syncWorklogToProvider: on };
  return {};
}

export function workLogSavedMessage(provider: string | null | undefined, on: boolean): string | null {
  if (provider !== "linear" && provider !== "github" && provider !== "jira") return null;
  return on ? `Work log queued for ${providerLabel(provider)}${provider === "jira" ? "" : " comment"} sync` : "Work log saved locally only";
}

/** `custom_fields_data` as a record; anything but a JSON object gives null. */
export function parseCustomFields(text: string | null | undefined): Record<string, unknown> | null {
  if (!text || text.trim() === "") return null;
  return configRecord(text);
}

export function customFieldText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return String(value);
  if (Array.isArray(value)) return value.map(customFieldText).filter((t) => t !== "").join(", ");
  if (typeof value === "object") {
    const o = value as Record<string, unknown>;
    if (o.value !== null && o.value !== undefined) return customFieldText(o.value);
    if (o.name !== null && o.name !== undefined) return customFieldText(o.name);
    return JSON.stringify(value);
  }
  return String(value);
}

export const JIRA_STATUS_NAME_KEY = "_vorn_jira_status_name";

/** The custom fields worth listing: every key but the stored raw status name. */
export function listedCustomFields(record: Record<string, unknown> | null): [string, string][] {
  if (!record) return [];
  return Object.keys(record)
    .filter((k) => k !== JIRA_STATUS_NAME_KEY)
    .map((k) => [k, customFieldText(record[k])]);
}

interface DocNode {
  type?: unknown;
  text?: unknown;
  marks?: unknown;
  content?: unknown;
  attrs?: unknown;
}

function writeNodes(nodes: unknown): string {
  return Array.isArray(nodes) ? nodes.map((n) => writeNode(n as DocNode)).join("") : "";
}

function attrText(node: DocNode, key: string): string {
  const attrs = node.attrs;
  if (attrs === null || typeof attrs !== "object") return "";
  const v = (attrs as Record<string, unknown>)[key];
  return typeof v === "string" ? v : "";
}

function writeNode(node: DocNode): string {
  if (node === null || typeof node !== "object") return "";
  const inner = () => writeNodes(node.content);
  switch (node.type) {
    case "paragraph":
      return `${inner()}\n\n`;
    case "text": {
      if (typeof node.text !== "string") return "";
      const types = Array.isArray(node.marks) ? node.marks.map((m) => (m as { type?: unknown })?.type) : [];
      let t = node.text;
      if (types.includes("code")) t = `\`${t}\``;
      if (types.includes("strong")) t = `**${t}**`;
      if (types.includes("em")) t = `_${t}_`;
      return t;
    }
    case "hardBreak":
      return "\n";
    case "mention":
      return attrText(node, "text");
    case "emoji":
      return attrText(node, "text") || attrText(node, "shortName");
    case "inlineCard":
      return attrText(node, "url");
    case "blockCard":
    case "embedCard":
      return `${attrText(node, "url")}\n\n`;
    case "bulletList":
      return `${inner()}\n`;
    case "orderedList": {
      const raw = (node.attrs as { order?: unknown } | undefined)?.order;
      let n = typeof raw === "number" && Number.isInteger(raw) ? Math.min(1_000_000, Math.max(0, raw)) : 1;
      const items = Array.isArray(node.content) ? (node.content as DocNode[]) : [];
      const lines = items.map((item) =>
        item !== null && typeof item === "object" && item.type === "listItem" ? `${n++}. ${writeNodes(item.content).trim()}\n` : writeNode(item),
      );
      return `${lines.join("")}\n`;
    }
    case "listItem":
      return `- ${inner().trim()}\n`;
    case "heading": {
      const raw = (node.attrs as { level?: unknown } | undefined)?.level;
      const level = typeof raw === "number" && Number.isFinite(raw) ? Math.min(6, Math.max(1, Math.trunc(raw))) : 1;
      return `${"#".repeat(level)} ${inner().trim()}\n\n`;
    }
    case "codeBlock":
      return `\`\`\`\n${inner().trim()}\n\`\`\`\n`;
    default:
      return inner();
  }
}

/** A Jira document written out as plain text; any other text comes back as it is. */
export function flattenJiraDocument(text: string): string {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return text;
  }
  if (doc === null || typeof doc !== "object" || Array.isArray(doc) || (doc as DocNode).type !== "doc") return text;
  return writeNodes((doc as DocNode).content).trim();
}

/** Whole seconds as "1h 1m", "1h", "5m" or "59s". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0 && m > 0) return `${h}h ${m}m`;
  if (h > 0) return `${h}h`;
  if (m > 0) return `${m}m`;
  return `${s}s`;
}

/** A comment's or work log's time: "Today 9:05" on today's date, else "Mar 4". */
export function formatActivityTime(iso: string, now: Date = new Date()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  if (todayLocalDate(d) === todayLocalDate(now)) {
    return `Today ${d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}`;
  }
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

export function priorityTone(priority: string): "red" | "yellow" | "green" | "grey" {
  const p = priority.toLowerCase();
  if (p.includes("high") || p.includes("critical")) return "red";
  if (p.includes("medium")) return "yellow";
  if (p.includes("low")) return "green";
  return "grey";
}

export function issueTypeTone(type: string): "red" | "green" | "sky" | "grey" {
  const t = type.toLowerCase();
  if (t === "bug") return "red";
  if (t === "story" || t === "feature") return "green";
  if (t === "task") return "sky";
  return "grey";
}

function objectOf(v: unknown): Record<string, unknown> | null {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** The remote title and status of a conflicted ticket's stored snapshot. */
export function conflictRemoteSide(conflictState: string | null): { title: string; status: string } {
  let snap: Record<string, unknown> | null = null;
  if (conflictState) {
    try {
      snap = objectOf(JSON.parse(conflictState));
    } catch {
      snap = null;
    }
  }
  const fields = objectOf(snap?.fields);
  const title = typeof fields?.summary === "string" ? fields.summary : typeof snap?.title === "string" ? snap.title : "";
  let raw: string | null = null;
  const fieldStatus = objectOf(fields?.status);
  const state = objectOf(snap?.state);
  if (typeof fieldStatus?.name === "string") raw = fieldStatus.name;
  else if (state && typeof state.type === "string") raw = state.type;
  else if (state && typeof state.name === "string") raw = state.name;
  else if (typeof snap?.state === "string") raw = snap.state;
  else if (typeof snap?.status === "string") raw = snap.status;
  return { title, status: raw === null ? "backlog" : remoteStatus(raw) };
}

function remoteStatus(raw: string): string {
  const s = raw.trim().toLowerCase().replace(/[\s-]+/g, "_");
  switch (s) {
    case "backlog":
      return "backlog";
    case "unstarted":
    case "todo":
    case "to_do":
      return "todo";
    case "started":
    case "open":
    case "in_progress":
    case "inprogress":
      return "in_progress";
    case "completed":
    case "closed":
    case "done":
      return "done";
    case "canceled":
    case "cancelled":
      return "canceled";
    default:
      return normalizeStatusText(raw);
  }
}

/** The local row of an issue listed elsewhere, or null. */
export async function resolveLocalTicket(
  row: Pick<TicketRow, "id" | "external_key"> & { workspace_id?: string | null },
  workspaceHint: string | null,
): Promise<TicketRow | null> {
  try {
    const found = await call("get_ticket_by_id", { args: { ticketId: row.id } });
    if (found) return found;
  } catch {
    // Not stored under that id: try the key below.
  }
  const workspaceId = row.workspace_id?.trim() || workspaceHint?.trim() || "";
  if (workspaceId === "") return null;
  try {
    return await call("get_ticket_by_workspace_external_key", { args: { workspaceId, externalKey: row.external_key } });
  } catch {
    return null;
  }
}

export type RemoteIssueDetail = RemoteIssueDetailRow;

/** A tracker issue's description and newest comments, or null. */
export async function fetchRemoteIssueDetail(
  row: Pick<TicketRow, "provider_type" | "external_key">,
  workspaceId: string,
  commentLimit: number,
): Promise<RemoteIssueDetail | null> {
  const args = { workspaceId, issueKey: row.external_key, commentLimit };
  try {
    switch (row.provider_type) {
      case "jira":
        return await call("get_jira_standup_issue_detail", args);
      case "linear":
        return await call("get_linear_standup_issue_detail", args);
      case "github":
        return await call("get_github_standup_issue_detail", args);
      default:
        return null;
    }
  } catch {
    return null;
  }
}

export function useOpenTicketInBrowser(workspaces: readonly WorkspaceRow[]): (ticket: TicketRow) => void {
  return useCallback((ticket: TicketRow) => void openIssueInBrowser(ticket, workspaces), [workspaces]);
}
