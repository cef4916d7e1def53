/*
 * Supplies the real capture backend, with this process's id as the owner to look for, and the
 * overload that runs a capture with it.
 */
#include "desktop/screenshots.hpp"

#include <unistd.h>

namespace marketing_capture {

CaptureBackend system_capture_backend() {
  return CaptureBackend{&vs::app::capture::list_windows, &vs::app::capture::capture_window,
                        &vs::app::capture::write_png, static_cast<std::uint32_t>(getpid())};
}

vs::Result<std::string> capture_window_png_sync(std::string_view filename) {
  return capture_window_png_sync(filename, system_capture_backend());
}

}  // namespace marketing_capture
