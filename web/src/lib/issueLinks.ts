// Web addresses of a ticket's issue at its provider, and opening them.
import { buildSettings } from "./buildSettings";
import { openUrl } from "./host";
import type { TicketRow, WorkspaceRow } from "./rows";
import { toastError, toastWarning } from "./toast";

type Ticket = Pick<TicketRow, "provider_type" | "external_key" | "workspace_id">;

const GITHUB_KEY = /^([^/#\s]+)\/([^/#\s]+)#(\d+)$/;

function jiraDomain(workspaces: readonly WorkspaceRow[], workspaceId: string): string | null {
  const ws = workspaces.find((w) => w.id === workspaceId);
  if (!ws?.config_json) return null;
  try {
    const config = JSON.parse(ws.config_json) as { domain?: unknown };
    const domain = typeof config.domain === "string" ? config.domain.trim() : "";
    // Stored domains are bare hosts; tolerate a pasted scheme or trailing slash.
    const host = domain.replace(/^https?:\/\//i, "").replace(/\/+$/, "");
    return host === "" ? null : host;
  } catch {
    return null;
  }
}

/** The issue's web address; null for local tickets and where the key or workspace gives none. */
export function issueUrl(ticket: Ticket, workspaces: readonly WorkspaceRow[]): string | null {
  switch (ticket.provider_type) {
    case "local":
      return null;
    case "linear":
      return `https://${buildSettings.linearWebHost}/issue/${encodeURIComponent(ticket.external_key)}`;
    case "github": {
      const m = GITHUB_KEY.exec(ticket.external_key);
      if (!m) return null;
      const [, owner, repo, number] = m as unknown as [string, string, string, string];
      return `https://${buildSettings.githubWebHost}/${encodeURIComponent(owner)}/${encodeURIComponent(repo)}/issues/${encodeURIComponent(number)}`;
    }
    default: {
      const domain = jiraDomain(workspaces, ticket.workspace_id);
      return domain === null ? null : `https://${domain}/browse/${ticket.external_key}`;
    }
  }
}

/** Opens the issue with the system's browser; every refusal is told in a toast. */
export async function openIssueInBrowser(ticket: Ticket, workspaces: readonly WorkspaceRow[]): Promise<void> {
  if (ticket.provider_type === "local") {
    toastWarning("VornS-only tasks cannot be opened in a browser.");
    return;
  }
  const url = issueUrl(ticket, workspaces);
  const [missing, failed] =
    ticket.provider_type === "linear"
      ? ["Failed to open Linear issue in browser.", "Failed to open Linear issue in browser."]
      : ticket.provider_type === "github"
        ? ["Could not build GitHub issue URL from this ticket key.", "Failed to open GitHub issue in browser."]
        : ["Could not determine workspace domain for Jira links.", "Failed to open Jira issue in browser."];
  if (url === null) {
    toastError(missing);
    return;
  }
  try {
    await openUrl(url);
  } catch (err) {
    console.error("Opening the issue failed:", err);
    toastError(failed);
  }
}
