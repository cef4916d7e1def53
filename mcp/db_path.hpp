#pragma once
// Where the database file is: --db-path, then VORN_SORVEL_DB_PATH, then the desktop
// program's data directory under XDG_DATA_HOME (when absolute) or HOME/.local/share
// (its "dev" sub-folder first). Resolved once at start and kept for the life of the process.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace mcp {

inline constexpr std::string_view kAppIdentifier = "com.vornsorvel.app";
inline constexpr std::string_view kDbFileName = "vorn-sorvel.db";

// Reads one environment variable; none when unset (or not valid UTF-8).
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment, with values that are not valid UTF-8 counted as unset.
std::optional<std::string> process_env(const char* name);

// `args` includes the program name. Fails only with "HOME env var not set": neither an
// absolute XDG_DATA_HOME nor an absolute HOME.
vs::Result<std::string> resolve_db_path(const std::vector<std::string>& args, const EnvReader& env);

// Appends one component with a "/" unless the base already ends in one; an empty base
// gives the bare component.
std::string join_path(std::string_view base, std::string_view component);

}  // namespace mcp
