// Records the back end answers with, keys exactly as it writes them (column names for
// rows read from a table, camelCase for computed records).

/** A workspace as the back end lists it. Stored secrets never arrive: see `config_json`'s `*_in_store` marks. */
export interface WorkspaceRow {
  id: string;
  name: string;
  slug: string;
  provider_type: string;
  key_prefix: string | null;
  next_local_seq: number;
  config_json: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export interface TicketRow {
  id: string;
  workspace_id: string;
  provider_type: string;
  external_key: string;
  external_id: string;
  title: string;
  description: string | null;
  assignee_account_id: string | null;
  assignee_display_name: string | null;
  pending_assignee_id: string | null;
  /** Today lane: "active", "next", "stuck", or null off the board. */
  local_track: string | null;
  local_track_note: string | null;
  local_track_date: string | null;
  completed_at: string | null;
  custom_fields_data: string | null;
  priority: string | null;
  issue_type: string | null;
  status: string;
  /** "synced", "pending_push", "conflict" or "error". */
  sync_status: string;
  last_synced_at: string | null;
  conflict_state: string | null;
  sync_error: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

/** A computed record: camelCase keys, as `list_conflict_alerts` writes them. */
export interface ConflictAlertRow {
  ticketId: string;
  externalKey: string;
  titleLocal: string;
  statusLocal: string;
  titleRemote: string;
  statusRemote: string;
  fallbackSource: string;
}

export interface ClearedTicketIdsRow {
  ticketIds: string[];
}

export interface WorkspaceFlowSettingsRow {
  workspaceId: string;
  doneConflictMode: string;
  doneHistoryIncludeLocalDone: boolean;
  doneHistoryIncludeProviderDone: boolean;
  timezoneMode: string;
  timezoneId: string | null;
  standupWindowDefault: string;
  allowManualRangeOverride: boolean;
  cutoffTimeLocal: string;
  /** "day_boundary", "session" or "manual". */
  clearPersistenceMode: string;
  todayTrackStatusParity: boolean;
  includeCanceledInDoneCurrently: boolean;
  warnOnUnknownTemplateVars: boolean;
  warnOnSessionClearExit: boolean;
}

export interface AppSettingsRow {
  active_workspace_id: string | null;
  /** "workspace" or "global". */
  brimel_default_note_scope: string;
  mcp_server_enabled: boolean;
  brimel_storage_mode: string;
  brimel_vault_path: string | null;
}

/** One link that arrived before the page listened, as the host queued it. */
export interface QueuedDeepLink {
  event: string;
  payload: unknown;
}

/** A note as the notes library answers with it. */
export interface BrimelEntry {
  id: string;
  title: string;
  tags?: string[];
  content?: string;
  metadataJson?: string | null;
  workspaceId?: string | null;
  createdAt?: string;
  updatedAt?: string;
  [key: string]: unknown;
}

export interface BrimelLinkRow {
  id: string;
  sourceId: string;
  targetId: string;
  /** "related" from the panel; "tag" and "markdown" are rebuilt on save. */
  linkType: string;
}

export interface BrimelVaultStatus {
  path: string;
  exists: boolean;
  noteCount: number;
  vaultVersion: number | string | null;
}

export interface ImportBrimelReport {
  imported: number;
  updated: number;
  skipped: number;
  linkCount: number;
  errors: string[];
}

export interface PostBrimelNoteProviderLinkResult {
  providerType: string;
  method: string;
  detail: string;
}

// ---- manager views (snake_case rows; the KPI payload is computed, camelCase) ----
export interface ManagerViewRow {
  id: string;
  name: string;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export interface ManagerSectionRow {
  id: string;
  manager_view_id: string;
  parent_section_id: string | null;
  name: string;
  sort_order: number;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export interface ManagerSourceRow {
  id: string;
  manager_section_id: string;
  source_type: string;
  name: string;
  config_json: string | null;
  sort_order: number;
  is_enabled: boolean;
  last_refreshed_at: string | null;
  last_error: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export interface ManagerKpiCounts {
  totalTickets: number;
  activeWork: number;
  blockers: number;
  throughput: number;
  aging: number;
  followUpRisk: number;
}

export interface ManagerKpiSectionRollup extends ManagerKpiCounts {
  sectionId: string;
  sectionName: string;
}

export interface ManagerKpiMetricsPayload extends ManagerKpiCounts {
  managerViewId: string;
  sectionId: string | null;
  rangeStartUtc: string;
  rangeEndUtc: string;
  statusMix: { status: string; count: number }[];
  dailyThroughput: { dayUtc: string; completedCount: number }[];
  sectionRollups: ManagerKpiSectionRollup[];
}

export interface TicketCommentRow {
  id: string;
  ticket_id: string;
  external_comment_id: string | null;
  author_name: string | null;
  body: string | null;
  created_at: string;
  sync_status: string;
}

/** A Jira search hit. */
export interface JiraIssuePreview {
  id: string;
  key: string;
  summary: string;
  status: string | null;
  assignee_display_name?: string | null;
  updated?: string | null;
  custom_fields_data?: string | null;
}

/** One work log of a ticket, newest start first. */
export interface WorkLogRow {
  id: string;
  started_at: string;
  time_spent_seconds: number;
  comment: string | null;
}

/** A Jira user found by the assignee search. */
export interface JiraUser {
  account_id: string;
  display_name: string;
  avatar_48x48?: string | null;
}

/** One ticket completed within a standup range. */
export interface CompletedTicketStandupRow {
  externalKey: string;
  title: string;
  providerType: string;
  completedAt: string;
}

/** A tracker issue's description and newest comments. */
export interface RemoteIssueDetailRow {
  description: string | null;
  comments: { author: string | null; body: string | null; created: string | null }[];
}
