#pragma once
// Manager views: named dashboards over the tickets of every workspace. A view holds a
// tree of sections (manager_sections.hpp), each section its ticket sources
// (manager_sources.hpp). Rows are never removed: archiving and deleting set deleted_at,
// and every list and lookup of a live row filters it. Each command opens its own
// connection; a database error's message is the command's error text, unchanged.
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace manager {

// The database clock as every manager write stamps its rows.
inline constexpr const char* kDbClockSql = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

struct ManagerViewRow {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
};

struct CreateManagerViewArgs {
  std::string name;
};
struct UpdateManagerViewArgs {
  std::string id;
  std::string name;
};
struct ArchiveManagerViewArgs {
  std::string id;
};

// The five view columns in this order, for map_manager_view_row.
inline constexpr const char* kManagerViewColumns = "id, name, created_at, updated_at, deleted_at";

ManagerViewRow map_manager_view_row(const vs::sqlite::Statement& row);
vs::json::Value to_json(const ManagerViewRow& row);
vs::json::Value to_json(const std::vector<ManagerViewRow>& rows);

// Live views, most recently updated first.
vs::Result<std::vector<ManagerViewRow>> list_manager_views(const DbState& db);
// "Manager view name is required." for a blank name, before the database is opened.
vs::Result<ManagerViewRow> create_manager_view(const DbState& db, const CreateManagerViewArgs& args);
// Renames a live view (id bound verbatim); an id that matches nothing changes nothing.
vs::Status update_manager_view(const DbState& db, const UpdateManagerViewArgs& args);
// Archives a live view; its sections and sources stay as they are.
vs::Status archive_manager_view(const DbState& db, const ArchiveManagerViewArgs& args);

// The view row by id, live or not (the read-back after an insert).
vs::Result<ManagerViewRow> read_manager_view_row(vs::sqlite::Connection& conn, const std::string& id);

// An optional text trimmed of white space at both ends; blank or missing gives none
// (stored as NULL).
std::optional<std::string> normalized_optional_json(const std::optional<std::string>& text);

}  // namespace manager
