#pragma once
// Manager sources: named ticket filters that belong to one section of a view. The back end
// stores any non-blank type and never validates config_json on write; what a type matches
// is the KPI computation's (manager_kpi.hpp). Each command is one write (creation adds the
// read-back), on a connection of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace manager {

struct ManagerSourceRow {
  std::string id;
  std::string manager_section_id;
  std::string source_type;
  std::string name;
  std::optional<std::string> config_json;
  std::int64_t sort_order = 0;
  bool is_enabled = true;
  std::optional<std::string> last_refreshed_at;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
};

struct ListManagerSourcesArgs {
  std::string manager_section_id;
};
struct CreateManagerSourceArgs {
  std::string manager_section_id;
  std::string source_type;
  std::string name;
  std::optional<std::string> config_json;
  std::optional<std::int64_t> sort_order;
  std::optional<bool> is_enabled;
};
struct UpdateManagerSourceArgs {
  std::string id;
  std::string source_type;
  std::string name;
  std::optional<std::string> config_json;
  std::optional<std::int64_t> sort_order;  // none writes 0
  std::optional<bool> is_enabled;          // none writes enabled
};
struct DeleteManagerSourceArgs {
  std::string id;
};
struct MarkManagerSourceRefreshedArgs {
  std::string id;
  std::optional<std::string> last_error;
};
struct ReorderManagerSourcesArgs {
  std::string manager_section_id;
  std::vector<std::string> ordered_source_ids;
};

// The twelve source columns in this order, for map_manager_source_row.
inline constexpr const char* kManagerSourceColumns =
    "id, manager_section_id, source_type, name, config_json, sort_order, is_enabled, last_refreshed_at, last_error, "
    "created_at, updated_at, deleted_at";

ManagerSourceRow map_manager_source_row(const vs::sqlite::Statement& row);
vs::json::Value to_json(const ManagerSourceRow& row);
vs::json::Value to_json(const std::vector<ManagerSourceRow>& rows);

vs::Result<std::vector<ManagerSourceRow>> list_manager_sources(const DbState& db, const ListManagerSourcesArgs& args);
vs::Result<ManagerSourceRow> create_manager_source(const DbState& db, const CreateManagerSourceArgs& args);
vs::Status update_manager_source(const DbState& db, const UpdateManagerSourceArgs& args);
vs::Status delete_manager_source(const DbState& db, const DeleteManagerSourceArgs& args);
vs::Status mark_manager_source_refreshed(const DbState& db, const MarkManagerSourceRefreshedArgs& args);
// sort_order = position in the list, which must hold each live source of the section
// exactly once; all or nothing.
vs::Status reorder_manager_sources(const DbState& db, const ReorderManagerSourcesArgs& args);

// A source's configuration text read as any JSON value: a key given twice keeps the last
// value, as JSON readers commonly do (configurations are stored unvalidated, so a
// stricter reader would refuse rows the program itself wrote); nesting is limited like
// platform/json (128 levels). The error is the reader's text.
vs::Result<vs::json::Value> parse_source_config(std::string_view text);

}  // namespace manager
