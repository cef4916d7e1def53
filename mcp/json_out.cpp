/*
 * Serialises JSON values to text, either on one line or indented by two spaces.
 */
#include "mcp/json_out.hpp"

namespace mcp {

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace mcp
