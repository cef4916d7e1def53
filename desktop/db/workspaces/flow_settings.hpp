#pragma once
// A workspace's working rules (workspace_flow_settings), served to the settings dialog.
#include <optional>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "platform/json/json.hpp"

namespace db {

struct WorkspaceFlowSettingsRow {
  std::string workspace_id;
  std::string done_conflict_mode = "local_first";
  bool done_history_include_local_done = true;
  bool done_history_include_provider_done = true;
  std::string timezone_mode = "workspace";
  std::optional<std::string> timezone_id;
  std::string standup_window_default = "rolling_24h";
  bool allow_manual_range_override = true;
  std::string cutoff_time_local = "00:00";
  std::string clear_persistence_mode = "day_boundary";
  bool today_track_status_parity = true;
  bool include_canceled_in_done_currently = false;
  bool warn_on_unknown_template_vars = true;
  bool warn_on_session_clear_exit = true;

  // The defaults, for a workspace without a row.
  static WorkspaceFlowSettingsRow defaults_for(std::string workspace_id);

  bool operator==(const WorkspaceFlowSettingsRow&) const = default;
};

// camelCase keys in table order; timezoneId written as null when absent.
vs::json::Value flow_settings_to_json(const WorkspaceFlowSettingsRow& row);

// "rolling_24h": the standup window when a caller gives none.
std::string default_standup_window_default();

struct GetWorkspaceFlowSettingsArgs {
  std::string workspace_id;
};

// Same fourteen camelCase keys; timezoneId, standupWindowDefault and allowManualRangeOverride
// optional (NULL, "rolling_24h", true). Snake_case names are not accepted.
struct UpdateWorkspaceFlowSettingsArgs {
  WorkspaceFlowSettingsRow values;
};

// The stored row of a workspace on the caller's connection; none when it has no row or a
// NOT NULL column reads NULL (a hand-edited file), which callers treat as the defaults.
vs::Result<std::optional<WorkspaceFlowSettingsRow>> read_flow_settings_row(vs::sqlite::Connection& conn,
                                                                           const std::string& workspace_id);

// "Workspace not found." unless the id names a live workspace; no row gives the defaults.
vs::Result<WorkspaceFlowSettingsRow> get_workspace_flow_settings(const DbState& db,
                                                                 const GetWorkspaceFlowSettingsArgs& args);

// One upsert of all values; the schema's foreign key and CHECKs decide, except for a
// timezoneId that is none of a tz-database name, "utc" in any case, or an offset +HH:MM /
// +HHMM (refused: "Unknown time zone ..."). A failed statement's text goes through
// map_write_error.
vs::Status update_workspace_flow_settings(const DbState& db, const UpdateWorkspaceFlowSettingsArgs& args);

}  // namespace db
