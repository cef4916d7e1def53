/*
 * Reads the single settings row into AppSettingsRow and turns that struct into JSON. Columns are
 * checked for their stored type before use, since SQLite lets a column hold a value of another
 * type. The checks run before the row is filled, so a caller gets a complete row, the defaults or
 * an error.
 */
#include "desktop/db/workspaces/settings.hpp"

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace db {

using vs::sqlite::Kind;
using vs::sqlite::Statement;

namespace {

vs::Error wrong_type(const Statement& s, int col, std::string_view expected) {
  return vs::Error{fmt::format("Invalid column type at index: {}, name: {}: expected {}", col, s.column_name(col), expected)};
}

// The outer result carries a type error and the inner optional a NULL, so a NULL column is an
// ordinary value here.
vs::Result<std::optional<std::string>> opt_text(const Statement& s, int col) {
  if (s.column_kind(col) == Kind::Null) return std::optional<std::string>{};
  if (s.column_kind(col) != Kind::Text) return std::unexpected(wrong_type(s, col, "text"));
  return std::optional<std::string>(s.text(col));
}

// The notes' default scope: "workspace" only for exactly that word (after trimming).
std::string normalize_note_scope(const std::optional<std::string>& stored) {
  // Case counts: "Workspace" falls back to "global", as do NULL and unknown words.
  if (stored && vs::text::trim(*stored) == "workspace") return "workspace";
  return "global";
}

}  // namespace

vs::json::Value app_settings_row_to_json(const AppSettingsRow& row) {
  auto opt = [](const std::optional<std::string>& v) { return v ? vs::json::Value(*v) : vs::json::Value(nullptr); };
  vs::json::Value v = vs::json::Value::object();
  v["active_workspace_id"] = opt(row.active_workspace_id);
  v["brimel_default_note_scope"] = row.brimel_default_note_scope;
  v["mcp_server_enabled"] = row.mcp_server_enabled;
  v["brimel_storage_mode"] = row.brimel_storage_mode;
  v["brimel_vault_path"] = opt(row.brimel_vault_path);
  return v;
}

vs::Result<AppSettingsRow> get_app_settings(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT active_workspace_id, brimel_default_note_scope, COALESCE(mcp_server_enabled, 0), "
      "COALESCE(brimel_storage_mode, 'embedded'), brimel_vault_path FROM app_settings WHERE id = 1"));
  VS_TRY_DECL(auto has, stmt.step());
  AppSettingsRow row;
  // The struct's member initialisers are the defaults for a database without the row.
  if (!has) return row;

  VS_TRY_DECL(auto active, opt_text(stmt, 0));
  VS_TRY_DECL(auto scope, opt_text(stmt, 1));
  // COALESCE has already replaced NULL, so this catches only a stored value that is not an
  // integer, such as text.
  if (stmt.column_kind(2) != Kind::Integer) return std::unexpected(wrong_type(stmt, 2, "an integer"));
  if (stmt.column_kind(3) != Kind::Text) return std::unexpected(wrong_type(stmt, 3, "text"));
  VS_TRY_DECL(auto vault, opt_text(stmt, 4));

  row.active_workspace_id = std::move(active);
  row.brimel_default_note_scope = normalize_note_scope(scope);
  // Any non-zero integer counts as enabled, not just 1.
  row.mcp_server_enabled = stmt.int64(2) != 0;
  row.brimel_storage_mode = stmt.text(3);
  row.brimel_vault_path = std::move(vault);
  return row;
}

}  // namespace db
