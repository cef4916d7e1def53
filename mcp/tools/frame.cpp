#include "mcp/tools/frame.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "mcp/tools/tool_table.hpp"

namespace mcp {

Json wrap_text_content(const Json& value) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", pretty(value)}}})}};
}

namespace {

// What was last read of the database, kept from request to request until it may have
// changed: another connection's commit moves PRAGMA data_version of this one, and this
// connection's own writes move its change count.
struct ReadMark {
  uint64_t connection = 0;
  int64_t data_version = -1;
  int64_t own_changes = -1;
  bool operator==(const ReadMark&) const = default;
};

vs::Result<ReadMark> read_mark(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto* stmt, conn.kept("PRAGMA data_version"));
  VS_TRY_DECL(auto row, stmt->step());
  const int64_t version = row ? stmt->int64(0) : -1;
  stmt->reset();
  return ReadMark{conn.serial(), version, sqlite3_total_changes64(conn.handle())};
}

}  // namespace

vs::Result<std::vector<std::string>> get_allowed_workspace_ids(vs::sqlite::Connection& conn) {
  // One server serves one client, a request at a time, on one thread.
  thread_local ReadMark kept_mark;
  thread_local std::vector<std::string> kept_ids;
  VS_TRY_DECL(auto mark, read_mark(conn));
  if (mark == kept_mark && mark.data_version >= 0) return kept_ids;
  VS_TRY_DECL(auto* stmt, conn.kept("SELECT id FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC"));
  std::vector<std::string> ids;
  auto walked = stmt->each([&](const vs::sqlite::Statement& row) { ids.push_back(row.text(0)); });
  stmt->reset();
  VS_TRY(walked);
  kept_mark = mark;
  kept_ids = ids;
  return ids;
}

vs::Result<Json> execute_tool(vs::sqlite::Connection& conn, std::string_view name, const Json& arguments,
                              const ToolEnv& env) {
  const tools::ToolSpec* tool = tools::find_tool(name);
  if (tool == nullptr) return vs::fail(fmt::format("Unknown tool name: {}", name));

  // A database failure here wins over bad arguments.
  std::vector<std::string> allowed;
  if (tool->reads_allowed) {
    VS_TRY_DECL(auto ids, get_allowed_workspace_ids(conn));
    allowed = std::move(ids);
  }
  if (tool->empty_list_without_workspace && allowed.empty()) return wrap_text_content(Json::array());

  DecodedArgs fields(tool->args.fields.size());
  if (tool->use != tools::ArgsUse::ignored) {
    auto decoded = decode_args(arguments, tool->args);
    if (decoded) {
      fields = std::move(*decoded);
    } else if (tool->use == tools::ArgsUse::strict) {
      return std::unexpected(decoded.error());
    }
  }
  tools::Call call{conn, allowed, arguments, env, fields};
  VS_TRY_DECL(auto value, tool->run(call));
  return wrap_text_content(value);
}

}  // namespace mcp
