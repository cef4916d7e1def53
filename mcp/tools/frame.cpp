#include "mcp/tools/frame.hpp"

#include <fmt/format.h>

#include "mcp/tools/tool_table.hpp"

namespace mcp {

Json wrap_text_content(const Json& value) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", pretty(value)}}})}};
}

vs::Result<std::vector<std::string>> get_allowed_workspace_ids(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT id FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC"));
  std::vector<std::string> ids;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) { ids.push_back(row.text(0)); }));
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
