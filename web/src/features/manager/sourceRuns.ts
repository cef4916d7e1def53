// Running one manager source: "jql" asks the Jira search, every other type is matched
// against the local tickets of all workspaces. Every run is recorded with its error.
import { call } from "../../lib/commands";
import type { JiraIssuePreview, ManagerSourceRow, TicketRow, WorkspaceRow } from "../../lib/rows";
import { errorText, isMissingCommand, matchesSource, mergeJqlPages, sourceQueryText, zoomRowOfTicket, type ZoomRow } from "./rules";

export const JQL_UNAVAILABLE = "Jira query search is not available in this build.";

export interface RunResult {
  matches: ZoomRow[];
  error: string | null;
  refreshedAt: string;
}

/** Loads the local tickets once for any number of local sources of one refresh. */
export type TicketLoader = () => Promise<TicketRow[]>;

export function onceLoader(): TicketLoader {
  let pending: Promise<TicketRow[]> | null = null;
  return () => (pending ??= call("get_meta_workspace_tickets"));
}

function rowOfPreview(p: JiraIssuePreview, workspaceId: string): ZoomRow {
  return {
    id: p.id,
    workspace_id: workspaceId,
    external_key: p.key,
    title: p.summary,
    status: p.status ?? "",
    provider_type: "jira",
    assignee_display_name: p.assignee_display_name ?? null,
    completed_at: null,
    updated_at: p.updated ?? null,
    custom_fields_data: p.custom_fields_data ?? null,
  };
}

async function jiraWorkspaceId(): Promise<string | null> {
  const active = await call("get_active_workspace");
  if (active && active.provider_type === "jira") return active.id;
  const all: WorkspaceRow[] = await call("get_all_workspaces");
  return all.find((w) => w.provider_type === "jira")?.id ?? null;
}

async function runJql(source: ManagerSourceRow, onFirstPage: (rows: ZoomRow[]) => void): Promise<ZoomRow[]> {
  const jql = sourceQueryText(source);
  if (jql === "") return [];
  const workspaceId = await jiraWorkspaceId();
  if (!workspaceId) throw "No Jira workspace is connected for JQL sources.";
  const search = async (maxResults: number) => {
    try {
      return (await call("search_jira_issues_by_jql", { workspaceId, jql, maxResults })).map((p) => rowOfPreview(p, workspaceId));
    } catch (err) {
      throw isMissingCommand(err, "search_jira_issues_by_jql") ? JQL_UNAVAILABLE : err;
    }
  };
  const first = await search(10);
  onFirstPage(first);
  if (first.length < 10) return first;
  return mergeJqlPages(first, await search(200));
}

/** Runs `source`, records the run, and never rejects. */
export async function runSource(
  source: ManagerSourceRow,
  loadTickets: TicketLoader,
  onFirstPage: (rows: ZoomRow[]) => void = () => {},
  now: () => Date = () => new Date(),
): Promise<RunResult> {
  let matches: ZoomRow[] = [];
  let error: string | null = null;
  try {
    if (source.source_type === "jql") {
      matches = await runJql(source, onFirstPage);
    } else {
      const tickets = await loadTickets();
      matches = tickets.filter((t) => matchesSource(source, t)).map(zoomRowOfTicket);
    }
  } catch (err) {
    matches = [];
    error = errorText(err, "Failed to refresh source.");
  }
  try {
    await call("mark_manager_source_refreshed", { args: { id: source.id, lastError: error } });
  } catch {
    // the card shows the run either way
  }
  return { matches, error, refreshedAt: now().toISOString() };
}
