import type { WorkspaceRow } from "./workspaces";

type JsonObject = Record<string, unknown>;

function asObject(value: unknown): JsonObject | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : null;
}

function parseConfig(configJson: string | null | undefined): JsonObject | null {
  if (typeof configJson !== "string") return null;
  try {
    return asObject(JSON.parse(configJson));
  } catch {
    return null;
  }
}

const isNonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";
const isNonBlankText = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

function linearConnected(config: JsonObject): boolean {
  const linear = asObject(config.linear);
  if (linear?.oauthViaStore === true) return true;
  // The first key that holds any text decides, even when that text is only blanks.
  const candidates = [linear?.accessToken, linear?.access_token, config.linear_access_token, config.linearAccessToken];
  const first = candidates.find(isNonEmptyText);
  return isNonBlankText(first);
}

function githubConnected(config: JsonObject): boolean {
  const github = asObject(config.github);
  return github?.oauthViaStore === true && isNonBlankText(github.owner) && isNonBlankText(github.repo);
}

// Secrets never reach the page: the back end blanks the token slots and marks what the
// encrypted store holds with `api_token_in_store` / `access_token_in_store`.
function jiraConnected(config: JsonObject): boolean {
  if (!isNonEmptyText(config.domain)) return false;
  const hasAccessToken = isNonBlankText(config.access_token) || config.access_token_in_store === true;
  const hasApiToken = isNonEmptyText(config.email) && config.api_token_in_store === true;
  const hasCloudId = isNonBlankText(config.jira_cloud_id);
  return hasAccessToken || hasApiToken || hasCloudId;
}

/** True when the workspace has what it needs to talk to its provider. */
export function isWorkspaceConnected(workspace: Pick<WorkspaceRow, "provider_type" | "config_json">): boolean {
  if (workspace.provider_type === "local") return true;
  const config = parseConfig(workspace.config_json);
  if (!config) return false;
  switch (workspace.provider_type) {
    case "linear":
      return linearConnected(config);
    case "github":
      return githubConnected(config);
    default:
      return jiraConnected(config);
  }
}
