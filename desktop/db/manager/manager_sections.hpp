#pragma once
// The ordered section tree of a manager view. A section is top level or the child of a
// live section of the same view, at most four levels deep when it is created or moved.
// Every list of a view's sections is ordered by sort_order, then created_at, whatever the
// depth. Walks up the parent chain are bounded so that a cycle in stored rows ends with a
// message instead of a loop.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace manager {

struct ManagerSectionRow {
  std::string id;
  std::string manager_view_id;
  std::optional<std::string> parent_section_id;
  std::string name;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
};

struct ListManagerSectionsArgs {
  std::string manager_view_id;
};
struct CreateManagerSectionArgs {
  std::string manager_view_id;
  std::optional<std::string> parent_section_id;
  std::string name;
  std::optional<std::int64_t> sort_order;
};
struct UpdateManagerSectionArgs {
  std::string id;
  std::optional<std::string> parent_section_id;  // none keeps the stored parent; blank moves to the top
  std::string name;
  std::optional<std::int64_t> sort_order;        // none keeps the stored order
};
struct DeleteManagerSectionArgs {
  std::string id;
};
struct FlattenManagerSectionsArgs {
  std::string manager_view_id;
};
struct ReorderManagerSectionsArgs {
  std::string manager_view_id;
  std::vector<std::string> ordered_section_ids;
};

inline constexpr int kMaxSectionDepth = 4;
inline constexpr int kSectionWalkGuard = 64;  // parent reads per database walk
inline constexpr int kScopeWalkGuard = 128;   // map lookups per scope test

// The eight section columns in this order, for map_manager_section_row.
inline constexpr const char* kManagerSectionColumns =
    "id, manager_view_id, parent_section_id, name, sort_order, created_at, updated_at, deleted_at";

ManagerSectionRow map_manager_section_row(const vs::sqlite::Statement& row);
vs::json::Value to_json(const ManagerSectionRow& row);
vs::json::Value to_json(const std::vector<ManagerSectionRow>& rows);

// The view's live sections in list order (id bound verbatim; the view is not consulted).
vs::Result<std::vector<ManagerSectionRow>> list_manager_sections(const DbState& db, const ListManagerSectionsArgs& args);
vs::Result<ManagerSectionRow> create_manager_section(const DbState& db, const CreateManagerSectionArgs& args);
// Rename, move or reorder. The parent is validated only when it changes, so a rename never
// fails on a depth or a deleted parent it leaves as it is.
vs::Status update_manager_section(const DbState& db, const UpdateManagerSectionArgs& args);
// The section and its own live sources, in one transaction; children stay live.
vs::Status delete_manager_section(const DbState& db, const DeleteManagerSectionArgs& args);
// Every live section of the view to the top level, renumbered 0, 1, … in list order, in
// one transaction.
vs::Status flatten_manager_sections(const DbState& db, const FlattenManagerSectionsArgs& args);
// sort_order = position in the list, which must hold each live section of the view exactly
// once; all or nothing. Parents and names stay.
vs::Status reorder_manager_sections(const DbState& db, const ReorderManagerSectionsArgs& args);

// Success, or the refusal text for putting `section_id` (none: a new section) under
// `parent_id` (none: top level) in the view.
vs::Status validate_manager_section_parent(vs::sqlite::Connection& conn, const std::string& manager_view_id,
                                           const std::optional<std::string>& section_id,
                                           const std::optional<std::string>& parent_id);

// Section id to parent id (none at top level).
using SectionParentMap = std::unordered_map<std::string, std::optional<std::string>>;

// True when no scope is given, when the section is the scope, or when the scope is among its
// ancestors in the map (at most 128 lookups; a missing parent ends the walk with false).
bool manager_section_in_scope(const SectionParentMap& parents, const std::string& section_id,
                              const std::optional<std::string>& scope_section_id);

// Shared by the two reorders: whether `ordered` holds each id of `live` exactly once, and
// sort_order = position for each id of `table` (a manager table name), inside the caller's
// transaction.
bool lists_each_exactly_once(const std::vector<std::string>& live, const std::vector<std::string>& ordered);
vs::Status renumber_rows(vs::sqlite::Connection& conn, const std::string& table, const std::vector<std::string>& ids);

}  // namespace manager
