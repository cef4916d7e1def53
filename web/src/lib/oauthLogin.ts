// The one reader of the "oauth-success" payload. The tokens go from the event straight into
// the workspace command that stores them; callers only ever see the flow id, the provider
// and the resulting workspace row.
import { call } from "./commands";
import type { WorkspaceRow } from "./rows";

export type LoginProvider = "atlassian" | "linear" | "github";

/** What the screens may know about a finished login. */
export interface LoginResultInfo {
  flowId: string | null;
  /** "atlassian" when the event names none. */
  provider: string;
}

interface SuccessTokens {
  accessToken: string;
  refreshToken: string | null;
}

const record = (payload: unknown): Record<string, unknown> =>
  payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>) : {};

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** Flow id and provider of an "oauth-success" or "oauth-error" payload. */
export function readLoginResult(payload: unknown): LoginResultInfo {
  const p = record(payload);
  return { flowId: text(p.flow_id), provider: text(p.oauthProvider) ?? "atlassian" };
}

/**
 * Whether an event belongs to the login a screen waits for: one must be pending, and once the
 * start command has answered with a flow id the event must carry that id. An event that
 * arrives before the flow id is known is taken.
 */
export function isEventForPendingLogin(pending: boolean, pendingFlowId: string | null, payload: unknown): boolean {
  if (!pending) return false;
  if (pendingFlowId === null) return true;
  return readLoginResult(payload).flowId === pendingFlowId;
}

function tokensOf(payload: unknown): SuccessTokens {
  const p = record(payload);
  const refresh = (text(p.refresh_token) ?? "").trim();
  return { accessToken: (text(p.access_token) ?? "").trim(), refreshToken: refresh === "" ? null : refresh };
}

/** What a finished login is turned into. */
export type LoginTarget =
  /** First-run setup: a Linear login makes a Linear workspace, any other a Jira one. */
  | { kind: "setup" }
  /** The settings dialog's "create" intent: a new workspace of that provider. */
  | { kind: "create"; provider: LoginProvider; owner?: string; repo?: string }
  /** The settings dialog without intent: new tokens for the edited workspace. */
  | { kind: "refresh"; workspaceId: string; providerType: string };

/** The login came back from another provider than the one the user started. */
export class LoginProviderMismatch extends Error {
  constructor() {
    super("OAuth response did not match the connection type you started. Close the browser tab and try again.");
    this.name = "LoginProviderMismatch";
  }
}

/** Thrown when a GitHub creation lacks owner or repository. */
export class MissingGithubRepository extends Error {
  constructor() {
    super("GitHub owner and repository name are required.");
    this.name = "MissingGithubRepository";
  }
}

/**
 * Stores the tokens of an "oauth-success" payload as the target says and returns the created
 * or refreshed workspace; null when the payload carries no access token (nothing is called).
 * A rejected command rejects with the back end's value unchanged.
 */
export async function completeLogin(payload: unknown, target: LoginTarget): Promise<WorkspaceRow | null> {
  const { provider } = readLoginResult(payload);
  const { accessToken, refreshToken } = tokensOf(payload);
  if (accessToken === "") return null;

  if (target.kind === "setup") {
    if (provider === "linear") {
      return call("create_linear_workspace_from_oauth_tokens", { accessToken, refreshToken, workspaceName: null });
    }
    return call("initialize_workspace_oauth", { accessToken, refreshToken });
  }

  if (target.kind === "create") {
    if (target.provider !== provider) throw new LoginProviderMismatch();
    switch (target.provider) {
      case "atlassian":
        return call("create_workspace_oauth_connection", { accessToken, refreshToken });
      case "linear":
        return call("create_linear_workspace_from_oauth_tokens", { accessToken, refreshToken, workspaceName: null });
      case "github": {
        const owner = (target.owner ?? "").trim();
        const repo = (target.repo ?? "").trim();
        if (owner === "" || repo === "") throw new MissingGithubRepository();
        return call("create_github_workspace_from_oauth_tokens", {
          accessToken,
          refreshToken,
          workspaceName: null,
          owner,
          repo,
        });
      }
    }
  }

  const args = { workspaceId: target.workspaceId, accessToken, refreshToken };
  if (target.providerType === "github") return call("refresh_workspace_github_oauth_connection", args);
  if (target.providerType === "linear") return call("refresh_workspace_linear_oauth_connection", args);
  return call("refresh_workspace_oauth_connection", args);
}

/** A pasted GitHub token, stored for the workspace the same way an OAuth login stores its token. */
export function saveGithubToken(workspaceId: string, token: string): Promise<WorkspaceRow> {
  return call("refresh_workspace_github_oauth_connection", {
    workspaceId,
    accessToken: token.trim(),
    refreshToken: null,
  });
}
