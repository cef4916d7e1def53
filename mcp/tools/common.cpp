/*
 * Shared helpers that turn SQLite rows into JSON, hold list sizes and workspace access to their
 * rules, and build the placeholder lists and LIKE patterns that the tools put into their SQL.
 */
#include "mcp/tools/common.hpp"

#include <fmt/format.h>

namespace mcp::tools {

Json cell(const vs::sqlite::Statement& stmt, int col) {
  switch (stmt.column_kind(col)) {
    case vs::sqlite::Kind::Null: return nullptr;
    case vs::sqlite::Kind::Integer: return stmt.int64(col);
    case vs::sqlite::Kind::Float: return stmt.real(col);
    // Whatever is not null, integer or float is read as text.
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

// A count of 0 gives an empty string, so the caller's clause becomes IN () and matches nothing.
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
    // Without the backslash these characters would act as wildcards or escapes: 50%_a becomes
    // %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace mcp::tools
