#pragma once
// The portable form of a manager view: one self-contained JSON document with its section
// tree and the sources of each section. Export reads a stored view; import creates a new
// view from a document, with new ids for every row, in one transaction. The document
// travels only as IPC arguments and results; nothing is written to files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/manager/manager_views.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace manager {

inline constexpr std::int64_t kPortableSchemaVersion = 1;
// Larger documents are refused before they are parsed.
inline constexpr std::size_t kMaxPortablePayloadBytes = 8u * 1024u * 1024u;

struct ManagerViewPortableSource {
  std::string source_type;
  std::string name;
  std::optional<std::string> config_json;
  std::int64_t sort_order = 0;
  bool is_enabled = true;
};
struct ManagerViewPortableSection {
  std::optional<std::string> section_id;  // the exporting database's id; links children to parents
  std::string name;
  std::int64_t sort_order = 0;
  std::optional<std::string> parent_section_id;
  std::vector<ManagerViewPortableSource> sources;
};
struct ManagerViewPortablePayload {
  std::int64_t schema_version = kPortableSchemaVersion;
  std::string manager_view_name;
  std::string exported_at;
  std::vector<ManagerViewPortableSection> sections;
};

struct ExportManagerViewConfigArgs {
  std::string manager_view_id;
};
struct ImportManagerViewConfigArgs {
  std::string payload_json;
  std::optional<std::string> conflict_mode;  // none: "append_copy"
};

vs::json::Value to_json(const ManagerViewPortablePayload& payload);
// Strict reading of a document: every listed key with its JSON type, a key given twice
// refused, unknown keys ignored. The error names the place and the problem.
vs::Result<ManagerViewPortablePayload> parse_manager_view_portable_payload(std::string_view text);

// "Manager view not found." for a missing or archived view.
vs::Result<ManagerViewPortablePayload> export_manager_view_config(
    const DbState& db, const ExportManagerViewConfigArgs& args, const vs::time::Clock& clock = vs::time::system_clock());
// The new view's row; the document is checked whole before anything is written.
vs::Result<ManagerViewRow> import_manager_view_config(const DbState& db, const ImportManagerViewConfigArgs& args);

// The trimmed name when no live view has it, else the first free "<name> Copy <n>" for
// n = 2, 3, …; on the caller's connection (inside the import's transaction).
vs::Result<std::string> unique_manager_view_name(vs::sqlite::Connection& conn, const std::string& name);

}  // namespace manager
