// Manager rows for the tests.
import type { ManagerSectionRow, ManagerSourceRow } from "../../../lib/rows";

export function source(id: string, source_type: string, config: unknown, sectionId = "s1"): ManagerSourceRow {
  return {
    id,
    manager_section_id: sectionId,
    source_type,
    name: `Source ${id}`,
    config_json: config === null ? null : typeof config === "string" ? config : JSON.stringify(config),
    sort_order: 0,
    is_enabled: true,
    last_refreshed_at: null,
    last_error: null,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    deleted_at: null,
  };
}

export function section(id: string, name: string, parent: string | null = null, sort_order = 0): ManagerSectionRow {
  return {
    id,
    manager_view_id: "v1",
    parent_section_id: parent,
    name,
    sort_order,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    deleted_at: null,
  };
}

