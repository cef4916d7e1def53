#pragma once
// PNG screenshots of the program's own window and the completion marker, for the scripted
// screenshot run of the front end.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/facilities/window_capture.hpp"
#include "platform/error/error.hpp"

namespace marketing_capture {

inline constexpr std::string_view kBadName = "Screenshot filename must be a simple .png name";
inline constexpr std::string_view kMarkerName = ".marketing-capture-complete";

// VORN_MARKETING_OUT_DIR when set to UTF-8 text (unchanged, even empty), else
// <working directory>/tmp/demo/marketing.
std::filesystem::path marketing_output_dir();
// VORN_APP_WINDOW_TITLE when set to UTF-8 text (even empty), else "Vorn Sorvel".
std::string window_title_text();

// Not empty, no "/" or "\", no "..", ends with ".png" in any case.
bool is_simple_png_name(std::string_view trimmed_name);

// Where the windows come from and how the picture is written; the real one is xcb + libpng.
struct CaptureBackend {
  std::function<vs::Result<std::vector<vs::app::capture::WindowInfo>>()> list_windows;
  std::function<vs::Result<vs::app::capture::Image>(std::uint32_t)> capture_window;
  std::function<vs::Status(const std::filesystem::path&, const vs::app::capture::Image&)> write_png;
  // This program's process id: a window another process owns is never captured.
  std::uint32_t own_pid = 0;
};
CaptureBackend system_capture_backend();

// Blocking: finds this program's first window whose title contains the title text (a window
// that names no owner only when none of ours does), captures it and writes
// <capture folder>/<name>. Returns the written path.
vs::Result<std::string> capture_window_png_sync(std::string_view filename, const CaptureBackend& backend);
vs::Result<std::string> capture_window_png_sync(std::string_view filename);

// Writes "ok" to the marker file in the capture folder; returns its path.
vs::Result<std::string> dev_write_marketing_capture_complete();

}  // namespace marketing_capture
