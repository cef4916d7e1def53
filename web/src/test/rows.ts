// Small row builders for the main-screen tests.
import type { TicketRow, WorkspaceRow } from "../lib/rows";

export function workspace(id: string, provider_type: string, config: unknown = null, name = `Workspace ${id}`): WorkspaceRow {
  return {
    id,
    name,
    slug: id,
    provider_type,
    key_prefix: provider_type === "local" ? "LOC" : null,
    next_local_seq: 1,
    config_json: config === null ? null : JSON.stringify(config),
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    deleted_at: null,
  };
}

export function ticket(id: string, over: Partial<TicketRow> = {}): TicketRow {
  return {
    id,
    workspace_id: "loc1",
    provider_type: "local",
    external_key: id.toUpperCase(),
    external_id: id,
    title: `Ticket ${id}`,
    description: null,
    assignee_account_id: null,
    assignee_display_name: null,
    pending_assignee_id: null,
    local_track: null,
    local_track_note: null,
    local_track_date: null,
    completed_at: null,
    custom_fields_data: null,
    priority: null,
    issue_type: null,
    status: "todo",
    sync_status: "synced",
    last_synced_at: null,
    conflict_state: null,
    sync_error: null,
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    deleted_at: null,
    ...over,
  };
}
