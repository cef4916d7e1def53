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

namespace tools {

Json cell(const vs::sqlite::Statement& stmt, int col) {
  switch (stmt.column_kind(col)) {
    case vs::sqlite::Kind::Null: return nullptr;
    case vs::sqlite::Kind::Integer: return stmt.int64(col);
    case vs::sqlite::Kind::Float: return stmt.real(col);
    default: return stmt.text(col);
  }
}

Json row_object(const vs::sqlite::Statement& stmt, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  int col = 0;
  for (const char* key : keys) out[key] = cell(stmt, col++);
  return out;
}

int64_t effective_limit(std::optional<int64_t> limit) {
  if (!limit) return 50;
  if (*limit < 1) return 1;
  if (*limit > 200) return 200;
  return *limit;
}

bool is_allowed(const std::vector<std::string>& allowed, std::string_view workspace_id) {
  for (const auto& id : allowed) {
    if (id == workspace_id) return true;
  }
  return false;
}

vs::Error workspace_unavailable(std::string_view workspace_id) {
  return vs::Error{fmt::format("Workspace is not available: {}", workspace_id)};
}

vs::Status require_allowed(const std::vector<std::string>& allowed, std::string_view workspace_id) {
  if (!is_allowed(allowed, workspace_id)) return std::unexpected(workspace_unavailable(workspace_id));
  return {};
}

std::string numbered_placeholders(int first, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += fmt::format("?{}", first + static_cast<int>(i));
  }
  return out;
}

std::string like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace tools

}  // namespace mcp
