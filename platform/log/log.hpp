#pragma once
// Logs are single lines on standard error, written whole so that threads never
// interleave within a line. There are no levels and no log files.
#include <fmt/format.h>
#include <string_view>

namespace vs::log {

void line(std::string_view text);

template <class... A>
void linef(fmt::format_string<A...> f, A&&... args) {
  line(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace vs::log
