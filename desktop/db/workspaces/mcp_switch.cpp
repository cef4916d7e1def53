/*
 * Reads and sets the stored on/off switch of the MCP server and works out the path of its program.
 * The path comes from an ExecutableLocation, which of_this_process fills once per process, and
 * find_mcp_server_binary tries its parts from the most lasting to the least certain.
 * get_mcp_server_status joins switch and path into one status.
 */
#include "desktop/db/workspaces/mcp_switch.hpp"

#include <system_error>

#include "platform/app/facilities/updater_layout.hpp"
#include "platform/paths/runtime_profile.hpp"
#include "platform/text/text.hpp"

namespace db {

namespace fs = std::filesystem;

vs::json::Value mcp_server_status_to_json(const McpServerStatus& status) {
  vs::json::Value v = vs::json::Value::object();
  v["enabled"] = status.enabled;
  v["binaryPath"] = status.binary_path ? vs::json::Value(*status.binary_path) : vs::json::Value(nullptr);
  return v;
}

const ExecutableLocation& ExecutableLocation::of_this_process() {
  // A function-local static is initialized once, even with several threads calling, so later
  // changes to links or folders are not noticed.
  static const ExecutableLocation location = [] {
    ExecutableLocation l;
    std::error_code ec;
    fs::path canonical = fs::canonical("/proc/self/exe", ec);
    if (!ec) l.canonical = std::move(canonical);
    // The two lookups are independent: a failure of one leaves its own path unset and does not
    // stop the other.
    ec.clear();
    fs::path reported = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) l.reported = std::move(reported);
    auto root = runtime_profile::app_data_root();
    if (l.canonical && root) {
      if (auto install = vs::app::updater::detect_user_install(*l.canonical, *root))
        l.user_install_current = install->app_dir / "current";
    }
    return l;
  }();
  return location;
}

std::optional<std::string> find_mcp_server_binary(const ExecutableLocation& location) {
  if (location.user_install_current) {
    // Goes through "current" and not the resolved version folder, and is returned without testing
    // that the file exists.
    const std::string lasting = (*location.user_install_current / "bin" / kMcpServerProgramName).string();
    if (vs::text::is_valid_utf8(lasting)) return lasting;
  }
  if (location.canonical && location.canonical->has_parent_path()) {
    fs::path dir = location.canonical->parent_path();
    // Test runners live one folder down, in "deps"; the programs sit beside that folder.
    if (dir.filename() == "deps") dir = dir.parent_path();
    // Existence is not tested here either, so the search below runs only when the canonical path
    // is unknown, has no parent or gives text that is not UTF-8.
    const std::string joined = (dir / kMcpServerProgramName).string();
    if (!joined.empty() && vs::text::is_valid_utf8(joined)) return joined;
  }
  if (!location.reported || !location.reported->has_parent_path()) return std::nullopt;
  const fs::path dir = location.reported->parent_path();
  const fs::path candidates[] = {
      dir / kMcpServerProgramName,
      dir / "debug" / kMcpServerProgramName,
      dir / ".." / "target" / "debug" / kMcpServerProgramName,
  };
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    // A candidate that is missing or cannot be examined gives way to the next. One that exists but
    // is not valid UTF-8 ends the search with none.
    if (ec || !fs::exists(st)) continue;
    const std::string text = candidate.string();
    if (!vs::text::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

vs::Result<McpServerStatus> get_mcp_server_status(const DbState& db, const ExecutableLocation& location) {
  VS_TRY_DECL(auto conn, open(db.path));
  McpServerStatus status;
  auto stmt = conn.prepare("SELECT COALESCE(mcp_server_enabled, 0) FROM app_settings WHERE id = 1");
  // A failed prepare or step, a missing row or a value that is no integer leaves enabled at false,
  // and the binary path is still looked up.
  if (stmt) {
    auto has = stmt->step();
    if (has && *has && stmt->column_kind(0) == vs::sqlite::Kind::Integer) status.enabled = stmt->int64(0) != 0;
  }
  status.binary_path = find_mcp_server_binary(location);
  return status;
}

vs::Status set_mcp_server_enabled(const DbState& db, bool enabled) {
  VS_TRY_DECL(auto conn, open(db.path));
  // Bound as 1 or 0 because the reader accepts only an integer value.
  VS_TRY(conn.execute("UPDATE app_settings SET mcp_server_enabled = ?1 WHERE id = 1", enabled ? 1 : 0));
  return {};
}

}  // namespace db
