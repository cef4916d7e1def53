// Every back-end command the page calls and every event it listens to, with the
// arguments exactly as they go over the wire and the value that comes back. Nothing
// else in the page writes a command or event name: call them through `call`, `on` and
// `emitEvent` below, so a renamed row or a changed argument fails the type check.
//
// Adding a row: put it in the section of its feature (or open a new section with a
// comment line), one line per command: `name: Cmd<arguments, result>`. `NoArgs` for
// commands without arguments. Records the back end answers with live in ./rows.ts.
import { invoke, listen, type UnlistenFn } from "./ipc";
import type {
  JiraIssuePreview,
  ManagerKpiMetricsPayload,
  ManagerSectionRow,
  ManagerSourceRow,
  ManagerViewRow,
  TicketCommentRow,
  AppSettingsRow,
  BrimelEntry,
  BrimelLinkRow,
  BrimelVaultStatus,
  ClearedTicketIdsRow,
  ImportBrimelReport,
  PostBrimelNoteProviderLinkResult,
  ConflictAlertRow,
  QueuedDeepLink,
  TicketRow,
  WorkspaceFlowSettingsRow,
  WorkspaceRow,
  CompletedTicketStandupRow,
  JiraUser,
  RemoteIssueDetailRow,
  WorkLogRow,
} from "./rows";

/** One command: what is sent and what comes back. */
export interface Cmd<A, R> {
  args: A;
  result: R;
}
export type NoArgs = Record<string, never>;
/** A list's first rows; `boardTicketIds` only beside a `limit`. */
export type FirstRowsArgs = { limit?: never; boardTicketIds?: never } | { limit: number; boardTicketIds?: string[] };
/** The answer with a `limit`: the rows kept, and the rows of the whole list. */
export interface FirstRowsAnswer {
  rows: TicketRow[];
  total: number;
}

/** Image value as the image module hands it back (passed on to the tray unchanged). */
export type HostImageValue = Record<string, unknown>;

export interface TrayMenuItem {
  id: string;
  text: string;
  enabled?: boolean;
}

export interface DialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
}

/** Arguments of the three OAuth refresh commands. */
export interface OAuthRefreshArgs {
  workspaceId: string;
  accessToken: string;
  refreshToken: string | null;
}

/** Guided-tour progress as the back end stores it; absent keys mean null. */
export interface TutorialStateDto {
  version: number;
  status: "not_started" | "in_progress" | "completed" | "skipped" | string;
  currentStepId?: string | null;
  runId?: string | null;
  startedAt?: string | null;
}

export interface AvailableJiraField {
  id: string;
  name: string;
  custom: boolean;
}

export interface RaycastBridgeStatus {
  enabled: boolean;
  running: boolean;
  port: number | null;
  hasToken: boolean;
}

export interface GenerateBridgeTokenResponse {
  token: string;
  port: number | null;
  bridgeUrl: string | null;
}

export interface McpServerStatus {
  enabled: boolean;
  binaryPath: string | null;
}

/** "oauth-error": why a browser login failed. */
export interface OAuthErrorPayload {
  flow_id?: string | null;
  message: string;
}

export interface Commands {
  // ---- built-in window module (always the page's own window) ----
  "window|show": Cmd<NoArgs, null>;
  "window|hide": Cmd<NoArgs, null>;
  "window|set_focus": Cmd<NoArgs, null>;
  "window|is_visible": Cmd<NoArgs, boolean>;
  "window|close": Cmd<NoArgs, null>;
  "window|minimize": Cmd<NoArgs, null>;
  "window|toggle_maximize": Cmd<NoArgs, null>;
  "window|is_maximized": Cmd<NoArgs, boolean>;
  "window|start_dragging": Cmd<NoArgs, null>;
  "window|set_close_interception": Cmd<{ enabled: boolean }, null>;
  "window|page_ready": Cmd<NoArgs, null>;
  "window|set_size": Cmd<{ width: number; height: number }, null>;
  "window|center": Cmd<NoArgs, null>;
  /** Sizes in device pixels: logical size times the scale factor. */
  "window|inner_size": Cmd<NoArgs, { width: number; height: number }>;
  "window|outer_size": Cmd<NoArgs, { width: number; height: number }>;
  "window|scale_factor": Cmd<NoArgs, number>;

  // ---- built-in app, path, image, tray, shortcut, dialog, opener, updater, event modules ----
  "app|version": Cmd<NoArgs, string>;
  "app|default_window_icon": Cmd<NoArgs, { width: number; height: number } | null>;
  "path|resolve_resource": Cmd<{ path: string }, string>;
  "image|from_path": Cmd<{ path: string }, HostImageValue>;
  "image|from_bytes": Cmd<{ bytes: number[] }, HostImageValue>;
  "tray|create": Cmd<
    {
      id: string;
      icon: "default" | HostImageValue;
      menu: TrayMenuItem[];
      tooltip?: string;
      showMenuOnLeftClick?: boolean;
      iconAsTemplate?: boolean;
    },
    null
  >;
  "tray|set_menu": Cmd<{ id: string; menu: TrayMenuItem[] }, null>;
  "tray|remove_by_id": Cmd<{ id: string }, null>;
  "tray|set_tooltip": Cmd<{ id: string; tooltip: string | null }, null>;
  "global_shortcut|register": Cmd<{ shortcut: string }, null>;
  "global_shortcut|unregister": Cmd<{ shortcut: string }, null>;
  "dialog|confirm": Cmd<{ message: string } & DialogOptions, boolean>;
  "dialog|ask": Cmd<{ message: string } & DialogOptions, boolean>;
  "dialog|open": Cmd<
    { title?: string; directory?: boolean; multiple?: boolean; defaultPath?: string },
    string | string[] | null
  >;
  "dialog|message": Cmd<{ message: string } & Omit<DialogOptions, "cancelLabel">, null>;
  "opener|open_url": Cmd<{ url: string }, null>;
  "updater|check": Cmd<NoArgs, UpdateInfo | null>;
  "updater|download_and_install": Cmd<NoArgs, null>;
  "event|emit": Cmd<{ event: string; payload: unknown }, null>;

  // ---- application shell ----
  exit_application: Cmd<NoArgs, null>;
  /** The written PNG's path, in the capture folder. */
  dev_capture_window_png: Cmd<{ filename: string }, string>;
  /** The marker's path. */
  dev_write_marketing_capture_complete: Cmd<NoArgs, string>;
  set_network_online: Cmd<{ online: boolean }, null>;
  request_sync_now: Cmd<NoArgs, null>;
  drain_pending_deep_links: Cmd<NoArgs, QueuedDeepLink[]>;

  // ---- workspaces and settings row ----
  get_all_workspaces: Cmd<NoArgs, WorkspaceRow[]>;
  get_active_workspace: Cmd<NoArgs, WorkspaceRow | null>;
  set_active_workspace: Cmd<{ args: { workspaceId: string } }, null>;
  get_app_settings: Cmd<NoArgs, AppSettingsRow>;
  get_workspace_flow_settings: Cmd<{ args: { workspaceId: string } }, WorkspaceFlowSettingsRow>;

  // ---- tickets and Today board (main screen) ----
  /**
   * With `limit`: the list's first rows (with `boardTicketIds` too, the Today board's rows
   * further down: a lane, or named), answered as a `FirstRowsAnswer`, not the array.
   */
  get_workspace_tickets: Cmd<{ args: { workspaceId: string } & FirstRowsArgs }, TicketRow[]>;
  /** Without `args`: every live workspace. With `limit`, as above. */
  get_meta_workspace_tickets: Cmd<NoArgs | { args: { workspaceIds?: string[] } & FirstRowsArgs }, TicketRow[]>;
  get_ticket_by_id: Cmd<{ args: { ticketId: string } }, TicketRow | null>;
  find_ticket_by_lookup: Cmd<{ args: { lookup: string } }, TicketRow | null>;
  list_conflict_alerts: Cmd<{ args: { workspaceId: string } }, ConflictAlertRow[]>;
  list_effective_cleared_ticket_ids: Cmd<{ args: { workspaceId: string; todayLocal: string } }, ClearedTicketIdsRow>;
  list_meta_done_ticket_ids: Cmd<{ args: { todayLocal: string } }, ClearedTicketIdsRow>;
  update_ticket: Cmd<{ args: { ticketId: string; title: string; status: string } }, null>;
  update_ticket_track: Cmd<{ ticketId: string; track: string | null; note: string | null }, null>;

  // ---- remote issue import (palette) ----
  fetch_remote_issue_into_workspace: Cmd<{ args: { workspaceId: string; lookup: string } }, TicketRow>;

  // ---- notes (main screen and palette) ----
  search_brimel: Cmd<{ args: { query: string; limit?: number; workspaceId?: string | null } }, BrimelEntry[]>;
  get_brimel_entry: Cmd<{ args: { id: string } }, BrimelEntry | null>;
  save_brimel_default_note_scope: Cmd<{ args: { scope: string } }, null>;
  // ---- notes panel, ticket notes section, storage settings ----
  list_brimel_tag_hints: Cmd<{ args: { prefix: string; workspaceId: string | null; limit?: number } }, string[]>;
  upsert_brimel_entry: Cmd<
    {
      args: {
        id: string | null;
        title: string;
        content: string;
        metadataJson: string | null;
        workspaceId: string | null;
        tags: string[];
      };
    },
    BrimelEntry
  >;
  delete_brimel_entry: Cmd<{ args: { id: string } }, null>;
  list_brimel_links: Cmd<{ args: { sourceId: string } }, BrimelLinkRow[]>;
  upsert_brimel_link: Cmd<
    { args: { id: string | null; sourceId: string; targetId: string; linkType: string } },
    BrimelLinkRow
  >;
  delete_brimel_link: Cmd<{ args: { id: string } }, null>;
  list_brimel_notes_for_ticket: Cmd<{ args: { ticketKey: string; limit: number } }, BrimelEntry[]>;
  set_brimel_note_ticket: Cmd<{ args: { noteId: string; ticketKey: string | null } }, BrimelEntry>;
  post_brimel_note_provider_link: Cmd<{ args: { noteId: string; ticketId: string } }, PostBrimelNoteProviderLinkResult>;
  open_brimel_standalone_note: Cmd<{ noteId: string }, null>;
  open_terminal_ai_note: Cmd<{ text: string; label: string }, null>;
  open_terminal_composer: Cmd<{ text: string; label: string }, null>;
  get_brimel_vault_status: Cmd<NoArgs, BrimelVaultStatus>;
  save_brimel_storage_mode: Cmd<{ args: { mode: string } }, null>;
  save_brimel_vault_path: Cmd<{ args: { path: string } }, null>;
  import_brimel_to_vault: Cmd<NoArgs, ImportBrimelReport>;

  // ---- first-run setup, settings dialog, guided tour, data reset ----
  start_oauth_flow: Cmd<{ clientId: string }, string>;
  start_linear_oauth_flow: Cmd<{ clientId: string }, string>;
  start_github_oauth_flow: Cmd<{ clientId: string }, string>;
  initialize_workspace_oauth: Cmd<{ accessToken: string; refreshToken: string | null }, WorkspaceRow>;
  create_workspace_oauth_connection: Cmd<{ accessToken: string; refreshToken: string | null }, WorkspaceRow>;
  create_linear_workspace_from_oauth_tokens: Cmd<
    { accessToken: string; refreshToken: string | null; workspaceName: string | null },
    WorkspaceRow
  >;
  create_github_workspace_from_oauth_tokens: Cmd<
    { accessToken: string; refreshToken: string | null; workspaceName: string | null; owner: string; repo: string },
    WorkspaceRow
  >;
  refresh_workspace_oauth_connection: Cmd<OAuthRefreshArgs, WorkspaceRow>;
  refresh_workspace_linear_oauth_connection: Cmd<OAuthRefreshArgs, WorkspaceRow>;
  refresh_workspace_github_oauth_connection: Cmd<OAuthRefreshArgs, WorkspaceRow>;
  initialize_workspace: Cmd<{ domain: string; email: string; apiToken: string; jqlQuery: string }, WorkspaceRow>;
  initialize_linear_workspace: Cmd<{ accessToken: string; workspaceName: string | null }, WorkspaceRow>;
  finish_local_only_onboarding: Cmd<NoArgs, WorkspaceRow>;
  create_workspace: Cmd<
    { args: { name: string; config: Record<string, unknown>; providerType: string | null } },
    WorkspaceRow
  >;
  update_settings: Cmd<{ args: { workspaceId: string; name: string; config: Record<string, unknown> } }, null>;
  update_workspace_flow_settings: Cmd<{ args: WorkspaceFlowSettingsRow }, null>;
  get_available_jira_fields: Cmd<{ workspaceId: string }, AvailableJiraField[]>;
  get_tutorial_state: Cmd<NoArgs, TutorialStateDto>;
  set_tutorial_state: Cmd<{ args: { state: TutorialStateDto } }, null>;
  get_raycast_bridge_status: Cmd<NoArgs, RaycastBridgeStatus>;
  set_raycast_bridge_enabled: Cmd<{ enabled: boolean }, RaycastBridgeStatus>;
  set_raycast_bridge_port: Cmd<{ port: number }, null>;
  generate_raycast_bridge_token: Cmd<NoArgs, GenerateBridgeTokenResponse>;
  get_mcp_server_status: Cmd<NoArgs, McpServerStatus>;
  set_mcp_server_enabled: Cmd<{ enabled: boolean }, null>;
  dev_nuke_database: Cmd<NoArgs, null>;

  // ---- manager screen ----
  seed_dummy_data: Cmd<NoArgs, unknown>;
  list_manager_views: Cmd<NoArgs, ManagerViewRow[]>;
  create_manager_view: Cmd<{ args: { name: string } }, ManagerViewRow>;
  archive_manager_view: Cmd<{ args: { id: string } }, null>;
  list_manager_sections: Cmd<{ args: { managerViewId: string } }, ManagerSectionRow[]>;
  create_manager_section: Cmd<
    { args: { managerViewId: string; parentSectionId: string | null; name: string; sortOrder: number } },
    ManagerSectionRow
  >;
  update_manager_section: Cmd<
    { args: { id: string; parentSectionId: string | null; name: string; sortOrder?: number } },
    null
  >;
  flatten_manager_sections: Cmd<{ args: { managerViewId: string } }, null>;
  reorder_manager_sections: Cmd<{ args: { managerViewId: string; orderedSectionIds: string[] } }, null>;
  list_manager_sources: Cmd<{ args: { managerSectionId: string } }, ManagerSourceRow[]>;
  create_manager_source: Cmd<
    {
      args: {
        managerSectionId: string;
        sourceType: string;
        name: string;
        configJson: string | null;
        sortOrder: number;
        isEnabled: boolean;
      };
    },
    ManagerSourceRow
  >;
  update_manager_source: Cmd<
    {
      args: {
        id: string;
        sourceType: string;
        name: string;
        configJson: string | null;
        sortOrder: number;
        isEnabled: boolean;
      };
    },
    null
  >;
  reorder_manager_sources: Cmd<{ args: { managerSectionId: string; orderedSourceIds: string[] } }, null>;
  mark_manager_source_refreshed: Cmd<{ args: { id: string; lastError: string | null } }, null>;
  export_manager_view_config: Cmd<{ args: { managerViewId: string } }, unknown>;
  import_manager_view_config: Cmd<{ args: { payloadJson: string; conflictMode: string } }, ManagerViewRow>;
  get_manager_kpi_metrics: Cmd<
    { args: { managerViewId: string; sectionId: string | null; rangeStartUtc: string; rangeEndUtc: string } },
    ManagerKpiMetricsPayload
  >;
  get_ticket_by_workspace_external_key: Cmd<{ args: { workspaceId: string; externalKey: string } }, TicketRow | null>;
  get_ticket_comments: Cmd<{ ticketId: string }, TicketCommentRow[]>;
  add_comment: Cmd<{ ticketId: string; body: string; syncToProvider?: boolean }, unknown>;
  // ---- ticket views: detail, work logs, Today board, standup, close day ----
  create_local_ticket: Cmd<{ args: { workspaceId: string; title: string; description?: string } }, TicketRow>;
  update_ticket_assignee: Cmd<{ ticketId: string; accountId: string | null; displayName: string | null }, null>;
  clear_ticket_error: Cmd<{ ticketId: string }, null>;
  resolve_conflict: Cmd<{ args: { ticketId: string; resolvedTitle: string; resolvedStatus: string } }, null>;
  resolve_conflict_alert: Cmd<{ args: { ticketId: string; decision: "keep_local" | "keep_remote" } }, null>;
  mark_ticket_cleared_state: Cmd<{ args: { workspaceId: string; ticketId: string; clearMode: string } }, null>;
  mark_ticket_uncleared_state: Cmd<{ args: { workspaceId: string; ticketId: string } }, null>;
  get_ticket_work_logs: Cmd<{ args: { ticketId: string } }, WorkLogRow[]>;
  add_work_log: Cmd<
    {
      ticketId: string;
      startedAt: string;
      timeSpentSeconds: number;
      comment: string | null;
      mirrorToLinearComment?: boolean;
      syncWorklogToProvider?: boolean;
    },
    null
  >;
  delete_work_log: Cmd<{ args: { logId: string } }, null>;
  search_jira_users: Cmd<{ workspaceId: string; query: string }, JiraUser[]>;
  get_last_standup_period_end: Cmd<{ args: { workspaceId: string } }, { periodEndUtc: string | null }>;
  fetch_completed_tasks_for_date: Cmd<
    { args: { workspaceId: string; rangeStartUtc: string; rangeEndUtc: string } },
    CompletedTicketStandupRow[]
  >;
  fetch_completed_tasks_for_meta_date: Cmd<
    { args: { workspaceIds: string[]; rangeStartUtc: string; rangeEndUtc: string } },
    CompletedTicketStandupRow[]
  >;
  fetch_standup_done_segments: Cmd<
    { args: { workspaceId: string; rangeStartUtc: string; rangeEndUtc: string } },
    { doneHistory?: CompletedTicketStandupRow[]; doneCurrently?: CompletedTicketStandupRow[] }
  >;
  close_day: Cmd<
    {
      args: {
        workspaceId: string;
        snapshotMarkdown: string;
        snapshotJson: string;
        rangeStartUtc: string | null;
        rangeEndUtc: string | null;
      };
    },
    unknown
  >;
  get_jira_standup_issue_detail: Cmd<{ workspaceId: string; issueKey: string; commentLimit: number }, RemoteIssueDetailRow>;
  get_linear_standup_issue_detail: Cmd<{ workspaceId: string; issueKey: string; commentLimit: number }, RemoteIssueDetailRow>;
  get_github_standup_issue_detail: Cmd<{ workspaceId: string; issueKey: string; commentLimit: number }, RemoteIssueDetailRow>;
  search_jira_issues_by_jql: Cmd<{ workspaceId: string; jql: string; maxResults?: number }, JiraIssuePreview[]>;
}

/** The names above that this build's back end does not answer yet. */
export const UNBUILT_COMMANDS = [] as const;

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

type ArgList<K extends CommandName> = NoArgs extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** Calls a command; rejects with the host's error value exactly as sent (usually a text). */
export function call<K extends CommandName>(name: K, ...args: ArgList<K>): Promise<CommandResult<K>> {
  return invoke<CommandResult<K>>(name, args[0] as Record<string, unknown> | undefined);
}

/** Payloads of "sync-status". */
export interface SyncHealthPayload {
  status: "idle" | "syncing" | "error" | string;
  message?: string;
  /** The workspace whose turn of the sync pass sent it; absent on the pass's own events. */
  workspaceId?: string;
}

export interface Events {
  // ---- window and desktop modules ----
  "window://close-requested": { label: string };
  "tray://menu-click": { id: string };
  "tray://click": { id: string; button: "left" | "right" | "middle" };
  "tray://double-click": { id: string; button: "left" | "right" | "middle" };
  /** `state` is "Pressed" or "Released"; this host reports presses only and leaves it out. */
  "global-shortcut://pressed": { shortcut: string; state?: string };

  // ---- shell: summon and deep links (payloads are the link's text) ----
  "vorn-sorvel:summon-palette": Record<string, never> | null;
  "vorn-sorvel:navigate-ticket": string;
  "vorn-sorvel:navigate-brimel": string;
  "vorn-sorvel:pending-attach-note": string;

  // ---- sync engine and OAuth ----
  "sync-status": SyncHealthPayload;
  "jira-rate-limited": { pause_seconds: number };
  "jira-auth-revoked": { workspaceId?: string };
  "jira-auth-refreshed": { workspaceId?: string };
  "oauth-success": unknown;
  // ---- first-run setup and settings dialog ----
  "oauth-error": OAuthErrorPayload;
}

export type EventName = keyof Events;

/** The three link events, in the order the host may queue them. */
export const DEEP_LINK_EVENTS = [
  "vorn-sorvel:navigate-ticket",
  "vorn-sorvel:navigate-brimel",
  "vorn-sorvel:pending-attach-note",
] as const satisfies readonly EventName[];
export type DeepLinkEvent = (typeof DEEP_LINK_EVENTS)[number];

export const isDeepLinkEvent = (name: string): name is DeepLinkEvent =>
  (DEEP_LINK_EVENTS as readonly string[]).includes(name);

/** Listens to an event; the returned function removes the listener (twice is harmless). */
export function on<E extends EventName>(name: E, handler: (payload: Events[E]) => void): UnlistenFn {
  return listen<Events[E]>(name, (e) => handler(e.payload));
}

/** Sends a page event to the page's listeners and to the back end's listeners. */
export function emitEvent<E extends EventName>(name: E, payload: Events[E]): Promise<void> {
  return call("event|emit", { event: name, payload }).then(() => undefined);
}
