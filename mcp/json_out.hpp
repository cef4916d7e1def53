#pragma once
// The server writes every object with its keys in ascending byte order; a std::map
// keyed by std::string gives exactly that order, so tool values are built as
// nlohmann::json (not the insertion-ordered vs::json::Value).
#include <string>

#include <nlohmann/json.hpp>

namespace mcp {

using Json = nlohmann::json;

// No spaces or line breaks; invalid UTF-8 inside strings is replaced, never thrown on.
std::string compact(const Json& value);
// Two-space indentation, "key": value, "{}" and "[]" for empty containers.
std::string pretty(const Json& value);

}  // namespace mcp
