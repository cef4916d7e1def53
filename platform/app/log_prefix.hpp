#pragma once
// The "[<program>] " that opens the framework's log lines. The builder sets it from the
// context's names before any window or worker logs; until then lines open with "[app] ".
#include <string>
#include <string_view>

namespace vs::app {

void set_log_program(std::string_view program);
std::string log_prefix();

}  // namespace vs::app
