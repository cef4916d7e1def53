#include "platform/log/log.hpp"

#include <unistd.h>

#include <string>

namespace vs::log {

void line(std::string_view text) {
  std::string buf(text);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {  // one write(2) per line keeps lines whole across threads
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vs::log
