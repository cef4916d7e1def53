#pragma once
// The fixed list of tools that "tools/list" publishes: names, descriptions for the
// assistant and the JSON Schema of each tool's arguments.
#include "mcp/json_out.hpp"

namespace mcp {

// Built afresh on each call; the same on every call.
Json tools_definitions();

}  // namespace mcp
