#include "mcp/tools/frame.hpp"

#include <fmt/format.h>

#include <array>

#include "mcp/tools/common.hpp"

namespace mcp {

namespace {

using ToolFn = vs::Result<Json> (*)(tools::Call&);

struct ToolEntry {
  std::string_view name;
  ToolFn run;
  bool reads_allowed;  // reads the allowed workspace list before looking at the arguments
};

constexpr std::array<ToolEntry, 15> kTools{{
    {"list_workspaces", tools::list_workspaces, false},
    {"get_active_workspace", tools::get_active_workspace, true},
    {"list_tickets", tools::list_tickets, true},
    {"search_tickets", tools::search_tickets, true},
    {"get_ticket", tools::get_ticket, true},
    {"list_today_board", tools::list_today_board, true},
    {"update_ticket_status", tools::update_ticket_status, true},
    {"update_ticket_track", tools::update_ticket_track, true},
    {"list_ticket_comments", tools::list_ticket_comments, true},
    {"add_comment", tools::add_comment, true},
    {"list_work_logs", tools::list_work_logs, true},
    {"add_work_log", tools::add_work_log, true},
    {"search_brimel", tools::search_brimel, false},
    {"get_brimel_note", tools::get_brimel_note, false},
    {"upsert_brimel_note", tools::upsert_brimel_note, false},
}};

}  // namespace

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
  const ToolEntry* entry = nullptr;
  for (const auto& t : kTools) {
    if (t.name == name) {
      entry = &t;
      break;
    }
  }
  if (entry == nullptr) return vs::fail(fmt::format("Unknown tool name: {}", name));

  std::vector<std::string> allowed;
  if (entry->reads_allowed) {
    VS_TRY_DECL(auto ids, get_allowed_workspace_ids(conn));
    allowed = std::move(ids);
  }
  tools::Call call{conn, allowed, arguments, env};
  VS_TRY_DECL(auto value, entry->run(call));
  return wrap_text_content(value);
}

}  // namespace mcp
