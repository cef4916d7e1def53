#include <gio/gio.h>

#include "desktop/terminal_handoff.hpp"

namespace terminal_handoff {

vs::Status open_with_default_handler(const std::string& uri) {
  // GIO starts the handler registered for the scheme as a detached process; an unknown
  // scheme is an error here rather than a silent success.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no handler could be started for the link";
    if (error != nullptr) g_error_free(error);
    return vs::fail(message);
  }
  return {};
}

}  // namespace terminal_handoff
