#pragma once
// Window enumeration and capture on the X11 display (xcb), and PNG encoding (libpng).
// No X or PNG headers here: Xlib's macros must stay out of the rest of the program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.hpp"

namespace vs::app::capture {

struct WindowInfo {
  std::uint32_t id = 0;
  std::string title;
  // _NET_WM_PID: the process that owns the window, when it says.
  std::optional<std::uint32_t> pid;
};

// 8-bit RGBA, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The viewable windows that carry a title, in stacking order (bottom first), children
// after their parents. Opens its own connection to DISPLAY.
Result<std::vector<WindowInfo>> list_windows();
// What the screen shows of the window now (the part inside the screen).
Result<Image> capture_window(std::uint32_t id);
// Creates or replaces `path`.
Status write_png(const std::filesystem::path& path, const Image& image);

}  // namespace vs::app::capture
