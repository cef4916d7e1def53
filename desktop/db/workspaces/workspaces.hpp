#pragma once
// Workspace records: the one select list and row mapping through which every part of the
// program reads a whole workspace, the active-workspace pointer, and the workspace commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db {

// The database layer's text when a read that must find a row finds none.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";
inline constexpr std::string_view kWorkspaceNotFound = "Workspace not found.";
inline constexpr std::string_view kTwoLinearKeys =
    "Give the Linear key in one place: linear.accessToken or access_token, not both.";

// A workspace as read from the table and sent to the front end (keys = column names).
struct WorkspaceRow {
  std::string id;
  std::string name;
  std::string slug;
  std::string provider_type;
  std::optional<std::string> key_prefix;
  int64_t next_local_seq = 1;
  std::optional<std::string> config_json;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;

  bool operator==(const WorkspaceRow&) const = default;
};

// Every read of a whole workspace selects exactly these columns, in this order.
inline constexpr std::string_view kWorkspaceSelectList =
    "id, name, slug, provider_type, key_prefix, next_local_seq, config_json, created_at, updated_at, deleted_at";

// One row of the select list, by position. A NULL (or non-text) in a text column or a
// non-integer in next_local_seq is a read error.
vs::Result<WorkspaceRow> map_workspace_row(const vs::sqlite::Statement& row);

// The row as JSON with the column names as keys; absent values as null. config_json is the
// stored text unchanged.
vs::json::Value workspace_row_to_json(const WorkspaceRow& row);

// The row as the front end receives it: config_json carries the derived marks
// "api_token_in_store" / "access_token_in_store" read from the token store. When the store
// cannot be read the row goes without marks and the failure is logged, so that one damaged
// store does not hide every workspace.
vs::json::Value workspace_row_for_front_end(const secure_tokens::TokenStore& tokens, const WorkspaceRow& row);

// ---- shared reads (caller's connection; nullopt = no row) ----
vs::Result<std::optional<WorkspaceRow>> read_workspace_by_id(vs::sqlite::Connection& conn, std::string_view id);
vs::Result<std::optional<WorkspaceRow>> read_live_workspace_by_id(vs::sqlite::Connection& conn, std::string_view id);
vs::Result<std::optional<WorkspaceRow>> read_oldest_live_workspace(vs::sqlite::Connection& conn);
vs::Result<std::vector<WorkspaceRow>> read_all_live_workspaces(vs::sqlite::Connection& conn);
// config_json of a live workspace; no row gives kNoRowsMessage, NULL is a read error.
vs::Result<std::string> read_live_workspace_config(vs::sqlite::Connection& conn, std::string_view id);
vs::Result<bool> live_workspace_exists(vs::sqlite::Connection& conn, std::string_view id);
// The pointer column; nullopt for NULL. No settings row gives kNoRowsMessage.
vs::Result<std::optional<std::string>> read_active_workspace_pointer(vs::sqlite::Connection& conn);

// The read-back after a creation or conversion: the row by id, live or not; no row is
// kNoRowsMessage.
vs::Result<WorkspaceRow> read_back_workspace(vs::sqlite::Connection& conn, std::string_view id);

// "UPDATE app_settings SET active_workspace_id = ?1 WHERE id = 1"; no check of the id.
vs::Status persist_active_workspace_id(vs::sqlite::Connection& conn, std::string_view workspace_id);

// Hands the non-blank secret values of a configuration to the token store under the
// workspace id: access token (else the Linear key) and refresh token to the OAuth slots,
// the Jira API token to its own slot. Blank values leave the store as it was. An access
// token and a Linear key that differ are refused with kTwoLinearKeys before anything is
// stored, so the caller writes nothing either.
vs::Status store_config_secrets(const secure_tokens::TokenStore& tokens, std::string_view workspace_id,
                                const ConfigSecrets& secrets, std::string_view instance_url);

// ---- argument records ----
struct SetActiveWorkspaceArgs {
  std::string workspace_id;
};

struct CreateWorkspaceInput {
  std::string name;
  std::optional<std::string> provider_type;
  JiraConfigJson config;
};

// ---- commands ----
vs::Result<std::vector<WorkspaceRow>> get_all_workspaces(const DbState& db);
// The pointer's live workspace, else the oldest live one, else none. Never writes.
vs::Result<std::optional<WorkspaceRow>> get_active_workspace(const DbState& db);
// "Workspace not found." unless the id (untrimmed) names a live workspace.
vs::Status set_active_workspace(const DbState& db, const SetActiveWorkspaceArgs& args);
// Creates a workspace of any kind and makes it active; its secrets go to the token store.
vs::Result<WorkspaceRow> create_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                          const CreateWorkspaceInput& input);

}  // namespace db
