#pragma once
// Pieces the tools share: the call they work on, row cells as JSON, the limit rule,
// the workspace scope.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.hpp"
#include "mcp/tools/frame.hpp"

namespace mcp::tools {

struct Call {
  vs::sqlite::Connection& conn;
  const std::vector<std::string>& allowed;  // empty for tools that do not read it
  const Json& args;
  const ToolEnv& env;
  // The arguments decoded by the tool's record in the tool table; no field given when
  // the tool ignores its arguments or reads them leniently and they were undecodable.
  const DecodedArgs& fields;
};

// A column as JSON by what the row holds: NULL -> null, integers, reals, text.
Json cell(const vs::sqlite::Statement& stmt, int col);
// Every column of the row, keyed by the given names (one per column, in order).
Json row_object(const vs::sqlite::Statement& stmt, std::initializer_list<const char*> keys);

// Absent -> 50, else clamped to 1..200.
int64_t effective_limit(std::optional<int64_t> limit);

bool is_allowed(const std::vector<std::string>& allowed, std::string_view workspace_id);
vs::Error workspace_unavailable(std::string_view workspace_id);
vs::Status require_allowed(const std::vector<std::string>& allowed, std::string_view workspace_id);

// "?,?,?" numbered from `first`: "?2,?3,?4".
std::string numbered_placeholders(int first, size_t count);

// "%" + text with "%", "_" and the escape character itself escaped + "%"; use with ESCAPE '\'.
std::string like_contains_pattern(std::string_view text);

// Tools by family.
vs::Result<Json> list_workspaces(Call& call);
vs::Result<Json> get_active_workspace(Call& call);
vs::Result<Json> list_tickets(Call& call);
vs::Result<Json> search_tickets(Call& call);
vs::Result<Json> get_ticket(Call& call);
vs::Result<Json> list_today_board(Call& call);
vs::Result<Json> update_ticket_status(Call& call);
vs::Result<Json> update_ticket_track(Call& call);
vs::Result<Json> list_ticket_comments(Call& call);
vs::Result<Json> add_comment(Call& call);
vs::Result<Json> list_work_logs(Call& call);
vs::Result<Json> add_work_log(Call& call);
vs::Result<Json> search_brimel(Call& call);
vs::Result<Json> get_brimel_note(Call& call);
vs::Result<Json> upsert_brimel_note(Call& call);

}  // namespace mcp::tools
