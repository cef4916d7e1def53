#pragma once
// The application settings row (app_settings, id = 1) as the front end reads it.
#include <optional>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "platform/json/json.hpp"

namespace db {

struct AppSettingsRow {
  std::optional<std::string> active_workspace_id;
  std::string brimel_default_note_scope = "global";  // "global" or "workspace"
  bool mcp_server_enabled = false;
  std::string brimel_storage_mode = "embedded";
  std::optional<std::string> brimel_vault_path;

  bool operator==(const AppSettingsRow&) const = default;
};

// Keys are the column names, in the order above; null values written as null.
vs::json::Value app_settings_row_to_json(const AppSettingsRow& row);

// Reads the row; a missing row gives the defaults. A column of the wrong type is an error.
vs::Result<AppSettingsRow> get_app_settings(const DbState& db);

}  // namespace db
