#include <gio/gio.h>

#include "desktop/terminal_handoff.hpp"
#include "platform/app/glib_ptr.hpp"

namespace terminal_handoff {

vs::Status open_with_default_handler(const std::string& uri) {
  // GIO starts the handler registered for the scheme as a detached process; an unknown
  // scheme is an error here rather than a silent success.
  vs::app::GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return vs::fail(error.message_or("no handler could be started for the link"));
  }
  return {};
}

}  // namespace terminal_handoff
