#pragma once
// One connection per request, configured as the desktop program configures its own:
// busy timeout 5 s, WAL, synchronous NORMAL, foreign keys on. The file is not
// created: a mistyped path fails instead of leaving a new empty database behind. A full
// disk and a file that is no database are told in words the user can act on.
#include <string>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace mcp {

vs::Result<vs::sqlite::Connection> open_db(const std::string& path);

// The MCP switch of the settings row; off when it cannot be read.
bool is_mcp_enabled(vs::sqlite::Connection& conn);

}  // namespace mcp
