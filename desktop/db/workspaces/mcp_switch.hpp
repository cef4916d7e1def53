#pragma once
// The switch that lets the MCP server program answer its clients, and where that program
// lies. The desktop program never starts it; the MCP program re-reads the switch on every
// request, so a change takes effect without a restart.
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "platform/json/json.hpp"

namespace db {

inline constexpr std::string_view kMcpServerProgramName = "vorn-sorvel-mcp";

struct McpServerStatus {
  bool enabled = false;
  std::optional<std::string> binary_path;
  bool operator==(const McpServerStatus&) const = default;
};

// Keys enabled, binaryPath (null when not found).
vs::json::Value mcp_server_status_to_json(const McpServerStatus& status);

// Where the running program is: the canonical path (links resolved) taken once at start,
// and the path the operating system reports. Either may be unknown.
struct ExecutableLocation {
  std::optional<std::filesystem::path> canonical;
  std::optional<std::filesystem::path> reported;
  // <app data>/app/current when the program runs from a user install; the sidecar is named
  // through it, since the version folder it runs from goes away with a later update.
  std::optional<std::filesystem::path> user_install_current;

  // This process, determined on the first call (call it early at start-up).
  static const ExecutableLocation& of_this_process();
};

// On a user install <current>/bin/vorn-sorvel-mcp; else the sidecar path beside the executable (a "deps" folder counts as its parent), unchecked;
// else the first existing of D/vorn-sorvel-mcp, D/debug/…, D/../target/debug/… under the
// reported executable's folder D; else none.
std::optional<std::string> find_mcp_server_binary(const ExecutableLocation& location);

// Only a failure to open the database rejects; an unreadable switch reads as off.
vs::Result<McpServerStatus> get_mcp_server_status(const DbState& db, const ExecutableLocation& location);
vs::Status set_mcp_server_enabled(const DbState& db, bool enabled);

}  // namespace db
