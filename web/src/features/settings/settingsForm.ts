// The settings dialog's form: loading it from a workspace, whether it may be saved, and the
// configuration object "Save Changes" sends. No React here.
import type { WorkspaceFlowSettingsRow, WorkspaceRow } from "../../lib/rows";
import { normalizeDisplayMode, normalizeHexColor, type MappedFieldDisplayMode } from "../../lib/mappedFields";
import {
  DEFAULT_GITHUB_WORKLOG_TEMPLATE,
  DEFAULT_JQL,
  DEFAULT_LINEAR_WORKLOG_TEMPLATE,
  DEFAULT_STANDUP_TEMPLATE,
} from "../../lib/settingsDefaults";

export type NewWorkspaceType = "local" | "jira" | "linear" | "github";

export interface MappedField {
  jira_id: string;
  label: string;
  jira_name?: string;
  color: string;
  display_mode: MappedFieldDisplayMode;
}

export interface SettingsForm {
  workspaceName: string;
  domain: string;
  jiraCloudId: string;
  email: string;
  clientId: string;
  apiToken: string;
  accessToken: string;
  refreshToken: string;
  syncWorklogs: boolean;
  jqlQuery: string;
  mappedFields: MappedField[];
  linearAccessToken: string;
  linearWorklogCommentSync: boolean;
  linearWorklogCommentTemplate: string;
  githubOwner: string;
  githubRepo: string;
  githubAccessToken: string;
  githubWorklogCommentSync: boolean;
  githubWorklogCommentTemplate: string;
  standupTemplate: string;
}

export function newWorkspaceForm(): SettingsForm {
  return {
    workspaceName: "",
    domain: "",
    jiraCloudId: "",
    email: "",
    clientId: "",
    apiToken: "",
    accessToken: "",
    refreshToken: "",
    syncWorklogs: false,
    jqlQuery: DEFAULT_JQL,
    mappedFields: [],
    linearAccessToken: "",
    linearWorklogCommentSync: false,
    linearWorklogCommentTemplate: DEFAULT_LINEAR_WORKLOG_TEMPLATE,
    githubOwner: "",
    githubRepo: "",
    githubAccessToken: "",
    githubWorklogCommentSync: false,
    githubWorklogCommentTemplate: DEFAULT_GITHUB_WORKLOG_TEMPLATE,
    standupTemplate: DEFAULT_STANDUP_TEMPLATE,
  };
}

type Json = Record<string, unknown>;

/** The configuration text as an object; anything that is not a JSON object counts as empty. */
export function parseConfig(configJson: string | null | undefined): Json {
  if (!configJson) return {};
  try {
    const v: unknown = JSON.parse(configJson);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {};
  } catch {
    return {};
  }
}

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const bool = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : undefined);
const obj = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});

function readMappedFields(v: unknown): MappedField[] {
  if (!Array.isArray(v)) return [];
  const out: MappedField[] = [];
  for (const entry of v) {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) continue;
    const e = entry as Json;
    const id = str(e.jira_id);
    const label = str(e.label);
    if (id === undefined || label === undefined) continue;
    const field: MappedField = {
      jira_id: id,
      label,
      color: normalizeHexColor(str(e.color)),
      display_mode: normalizeDisplayMode(str(e.display_mode)),
    };
    const name = str(e.jira_name);
    if (name !== undefined) field.jira_name = name;
    out.push(field);
  }
  return out;
}

/** The form of an existing workspace; every key is taken only with its expected type. */
export function loadFormFromWorkspace(row: WorkspaceRow): SettingsForm {
  const c = parseConfig(row.config_json);
  const d = newWorkspaceForm();
  const github = obj(c.github);
  return {
    ...d,
    workspaceName: row.name,
    domain: str(c.domain) ?? d.domain,
    jiraCloudId: str(c.jira_cloud_id) ?? d.jiraCloudId,
    email: str(c.email) ?? d.email,
    clientId: str(c.client_id) ?? d.clientId,
    accessToken: str(c.access_token) ?? d.accessToken,
    refreshToken: str(c.refresh_token) ?? d.refreshToken,
    syncWorklogs: bool(c.sync_worklogs) ?? d.syncWorklogs,
    standupTemplate: str(c.standup_template) ?? d.standupTemplate,
    jqlQuery: str(c.jql_query) ?? d.jqlQuery,
    linearWorklogCommentSync: bool(c.linear_worklog_comment_sync) ?? bool(c.linearWorklogCommentSync) ?? d.linearWorklogCommentSync,
    linearWorklogCommentTemplate:
      str(c.linear_worklog_comment_template) ?? str(c.linearWorklogCommentTemplate) ?? d.linearWorklogCommentTemplate,
    githubWorklogCommentSync: bool(c.github_worklog_comment_sync) ?? bool(c.githubWorklogCommentSync) ?? d.githubWorklogCommentSync,
    githubWorklogCommentTemplate:
      str(c.github_worklog_comment_template) ?? str(c.githubWorklogCommentTemplate) ?? d.githubWorklogCommentTemplate,
    githubOwner: str(github.owner) ?? d.githubOwner,
    githubRepo: str(github.repo) ?? d.githubRepo,
    mappedFields: readMappedFields(c.mapped_fields),
  };
}

/** What the workspace row says about the workspace beyond the form. */
export interface EditedWorkspaceFacts {
  providerType: string;
  /** `oauthViaStore` of the configuration's `linear` / `github` object. */
  linearOauthViaStore: boolean;
  githubOauthViaStore: boolean;
  /** A Jira API token / a Linear API key is kept in the token store. */
  apiTokenStored: boolean;
  accessTokenStored: boolean;
}

export function workspaceFacts(row: WorkspaceRow): EditedWorkspaceFacts {
  const c = parseConfig(row.config_json);
  return {
    providerType: row.provider_type,
    linearOauthViaStore: obj(c.linear).oauthViaStore === true,
    githubOauthViaStore: obj(c.github).oauthViaStore === true,
    apiTokenStored: c.api_token_in_store === true,
    accessTokenStored: c.access_token_in_store === true,
  };
}

const filled = (s: string) => s.trim() !== "";

function jiraReady(f: SettingsForm, apiTokenStored: boolean): boolean {
  const credentials =
    filled(f.jiraCloudId) || (filled(f.email) && (filled(f.clientId) || filled(f.apiToken) || filled(f.accessToken) || apiTokenStored));
  return filled(f.domain) && credentials && filled(f.jqlQuery);
}

/** Whether "Save Changes" is enabled. `edited` is null in new-workspace mode. */
export function isSavable(f: SettingsForm, edited: EditedWorkspaceFacts | null, newType: NewWorkspaceType): boolean {
  if (!filled(f.workspaceName)) return false;
  if (!edited) {
    switch (newType) {
      case "local":
        return true;
      case "github":
        return filled(f.githubOwner) && filled(f.githubRepo) && filled(f.githubAccessToken);
      case "linear":
        return filled(f.linearAccessToken);
      case "jira":
        return jiraReady(f, false);
    }
  }
  switch (edited.providerType) {
    case "local":
      return true;
    case "github":
      return filled(f.githubOwner) && filled(f.githubRepo) && (filled(f.githubAccessToken) || edited.githubOauthViaStore);
    case "linear":
      return filled(f.linearAccessToken) || edited.linearOauthViaStore || edited.accessTokenStored;
    default:
      return jiraReady(f, edited.apiTokenStored);
  }
}

/** Trimmed, with label and name filling each other, colours and modes normalised; no empty ids. */
export function normalizeMappedFields(fields: MappedField[]): Array<Required<MappedField>> {
  const out: Array<Required<MappedField>> = [];
  for (const f of fields) {
    const id = f.jira_id.trim();
    if (id === "") continue;
    const name = (f.jira_name ?? "").trim();
    const label = f.label.trim() || name || id;
    out.push({
      jira_id: id,
      label,
      jira_name: name || label || id,
      color: normalizeHexColor(f.color),
      display_mode: normalizeDisplayMode(f.display_mode),
    });
  }
  return out;
}

const EMPTY_JIRA = {
  domain: "",
  jiraCloudId: "",
  email: "",
  clientId: "",
  apiToken: "",
  accessToken: "",
  refreshToken: "",
};

/** The configuration object "Save Changes" sends for the kind of workspace. */
export function buildConfig(f: SettingsForm, kind: "linear" | "github" | "jira", edited: EditedWorkspaceFacts | null): Json {
  if (kind === "linear") {
    const key = f.linearAccessToken.trim();
    const linear =
      key !== ""
        ? { accessToken: key, oauthViaStore: false }
        : { accessToken: "", oauthViaStore: edited?.linearOauthViaStore === true };
    return {
      ...EMPTY_JIRA,
      syncWorklogs: false,
      standupTemplate: f.standupTemplate,
      linearWorklogCommentSync: f.linearWorklogCommentSync,
      linearWorklogCommentTemplate: f.linearWorklogCommentTemplate,
      jql_query: "",
      mapped_fields: [],
      linear,
    };
  }
  if (kind === "github") {
    return {
      ...EMPTY_JIRA,
      syncWorklogs: false,
      standupTemplate: f.standupTemplate,
      linearWorklogCommentSync: f.linearWorklogCommentSync,
      linearWorklogCommentTemplate: f.linearWorklogCommentTemplate,
      jql_query: "",
      mapped_fields: [],
      github: { owner: f.githubOwner.trim(), repo: f.githubRepo.trim(), oauthViaStore: true },
      githubWorklogCommentSync: f.githubWorklogCommentSync,
      githubWorklogCommentTemplate: f.githubWorklogCommentTemplate,
    };
  }
  return {
    domain: f.domain.trim(),
    jiraCloudId: f.jiraCloudId.trim(),
    email: f.email.trim(),
    clientId: f.clientId.trim(),
    apiToken: f.apiToken.trim(),
    accessToken: f.accessToken.trim(),
    refreshToken: f.refreshToken.trim(),
    syncWorklogs: f.syncWorklogs,
    standupTemplate: f.standupTemplate,
    linearWorklogCommentSync: f.linearWorklogCommentSync,
    linearWorklogCommentTemplate: f.linearWorklogCommentTemplate,
    jql_query: f.jqlQuery,
    mapped_fields: normalizeMappedFields(f.mappedFields),
  };
}

/** "VornS only", "Jira-connected", … */
export function workspaceModelLabel(providerType: string): string {
  switch (providerType) {
    case "local":
      return "VornS only";
    case "linear":
      return "Linear-connected";
    case "github":
      return "GitHub-connected";
    default:
      return "Jira-connected";
  }
}

// ---- flow settings ----

export function defaultFlowSettings(workspaceId: string): WorkspaceFlowSettingsRow {
  return {
    workspaceId,
    doneConflictMode: "local_first",
    doneHistoryIncludeLocalDone: true,
    doneHistoryIncludeProviderDone: true,
    timezoneMode: "workspace",
    timezoneId: null,
    standupWindowDefault: "rolling_24h",
    allowManualRangeOverride: true,
    cutoffTimeLocal: "00:00",
    clearPersistenceMode: "day_boundary",
    todayTrackStatusParity: true,
    includeCanceledInDoneCurrently: false,
    warnOnUnknownTemplateVars: true,
    warnOnSessionClearExit: true,
  };
}

const oneOf = (value: string, allowed: string[], fallback: string) => (allowed.includes(value) ? value : fallback);

/** The record after one control changed, with each value held to what the table allows. */
export function applyFlowChange<K extends keyof WorkspaceFlowSettingsRow>(
  row: WorkspaceFlowSettingsRow,
  key: K,
  value: WorkspaceFlowSettingsRow[K],
): WorkspaceFlowSettingsRow {
  const next = { ...row };
  switch (key) {
    case "doneConflictMode":
      next.doneConflictMode = oneOf(String(value), ["prompt"], "local_first");
      break;
    case "standupWindowDefault":
      next.standupWindowDefault = oneOf(String(value), ["since_last_close", "custom"], "rolling_24h");
      break;
    case "clearPersistenceMode":
      next.clearPersistenceMode = oneOf(String(value), ["session", "until_repin"], "day_boundary");
      break;
    case "timezoneMode":
      if (value === "fixed") {
        next.timezoneMode = "fixed";
        next.timezoneId = row.timezoneId ?? "UTC";
      } else {
        next.timezoneMode = "workspace";
        next.timezoneId = null;
      }
      break;
    case "timezoneId": {
      const t = String(value ?? "").trim();
      next.timezoneId = t === "" ? null : t;
      break;
    }
    default:
      next[key] = value;
  }
  return next;
}
